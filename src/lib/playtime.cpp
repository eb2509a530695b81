#include "lib/playtime.hpp"

#include <mutex>
#include <string>
#include <vector>

#include "api/launcher.hpp"

namespace quilmor::lib {

namespace {

struct Report {
    std::string slug;
    std::string game_id;
    uint64_t seconds = 0;
};

}  // namespace

void sync_playtime(store::Store& store, const api::HttpOptions& options) {
    if (!store.token()) return;

    std::vector<Report> reports;
    store.installed_with([&](store::InstalledMap& map) {
        for (const auto& [slug, record] : map) {
            if (record.pending_playtime > 0) reports.push_back({slug, record.game_id, record.pending_playtime});
        }
    });

    for (const auto& report : reports) {
        api::Json body = api::Json::object();
        body["gameId"] = report.game_id;
        body["seconds"] = report.seconds;
        const auto answer = api::launcher_request(store, "POST", "/api/launcher/playtime", body, options);
        // 404: the store does not know the game; its seconds can never be
        // reported, so they are dropped. Anything else waits for a later run.
        if (answer.status != 200 && answer.status != 404) continue;
        // Subtract rather than zero: a game run that ended while this report
        // was under way has added seconds of its own.
        store.installed_update(report.slug, [&](store::Installed& record) {
            record.pending_playtime =
                record.pending_playtime > report.seconds ? record.pending_playtime - report.seconds : 0;
        });
    }
    store.save_installed();
}

void start_playtime_sync(App& app) {
    PlaytimeSyncState& state = app.playtime_sync;
    {
        std::lock_guard guard(state.lock);
        if (state.running) {
            state.again = true;
            return;
        }
        state.running = true;
    }
    app.runtime.spawn([&state, &app] {
        for (;;) {
            try {
                sync_playtime(app.store, api::default_http_options());
            } catch (...) {
                // A failed run leaves the seconds pending; the chain must end
                // cleanly all the same, or no later run could start.
            }
            std::lock_guard guard(state.lock);
            if (state.again) {
                state.again = false;
                continue;
            }
            state.running = false;
            state.idle.notify_all();
            return;
        }
    });
}

void wait_playtime_sync_idle(App& app) {
    PlaytimeSyncState& state = app.playtime_sync;
    std::unique_lock guard(state.lock);
    state.idle.wait(guard, [&] { return !state.running; });
}

}  // namespace quilmor::lib

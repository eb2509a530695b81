#include "lib/playtime.hpp"

#include <condition_variable>
#include <map>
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

// Whether a run is under way for an App, and whether another was asked for
// meanwhile. An entry exists only while runs are going on.
struct SyncState {
    bool again = false;
};

std::condition_variable& sync_idle() {
    static std::condition_variable idle;
    return idle;
}

std::mutex& sync_lock() {
    static std::mutex lock;
    return lock;
}

std::map<const App*, SyncState>& sync_states() {
    static std::map<const App*, SyncState> states;
    return states;
}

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
    {
        std::lock_guard guard(sync_lock());
        auto [it, fresh] = sync_states().try_emplace(&app);
        if (!fresh) {
            it->second.again = true;
            return;
        }
    }
    app.runtime.spawn([&app] {
        for (;;) {
            try {
                sync_playtime(app.store, api::default_http_options());
            } catch (...) {
                // A failed run leaves the seconds pending; the chain must end
                // cleanly all the same, or no later run could start.
            }
            std::lock_guard guard(sync_lock());
            auto it = sync_states().find(&app);
            if (it->second.again) {
                it->second.again = false;
                continue;
            }
            sync_states().erase(it);
            sync_idle().notify_all();
            return;
        }
    });
}

void wait_playtime_sync_idle(const App& app) {
    std::unique_lock guard(sync_lock());
    sync_idle().wait(guard, [&] { return !sync_states().contains(&app); });
}

}  // namespace quilmor::lib

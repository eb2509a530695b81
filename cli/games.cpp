/*
 * Starts, removes and measures installed games by running commands through Context::call and
 * turning their JSON answers into text and exit codes. Playing takes two steps: the launch call
 * starts the game, and its end arrives as a game-state event that the listener hands to the
 * waiting thread under a lock. Whether a running launcher took the call decides if there is
 * anything to wait for and who tells of pending playtime.
 */
#include "cli/games.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>

#include "lib/playtime.hpp"
#include "lib/wine.hpp"
#include "store/json_read.hpp"

namespace quilmor::cli {

namespace {

using Json = nlohmann::ordered_json;

// The smallest unit is cut off, not rounded: 59 gives "59 s", 125 gives "2 min 5 s", and 3725
// gives "1 h 2 min" without its last 5 s.
std::string format_length(uint64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string((seconds % 3600) / 60) + " min";
}

std::string pending_line(uint64_t seconds) {
    return std::to_string(seconds) + " s of playtime " + (seconds == 1 ? "is" : "are") + " waiting to be reported";
}

// The game's exit status as a shell reports one: a game ended by signal N
// (a negative exit code) exits as 128 + N does.
int exit_status_of(const Json& end) {
    // An exit code that is not an integer, such as null, counts as success.
    if (!end["exitCode"].is_number_integer()) return 0;
    const int code = end["exitCode"].get<int>();
    // -9 becomes 137. Other codes keep their low eight bits, which is what a parent process gets
    // to see: 259 becomes 3.
    return code < 0 ? 128 + (-code) : code & 0xff;
}

int play(Context& ctx, const std::vector<std::string>& args) {
    std::vector<std::string> rest;
    bool wait = false;
    for (const auto& a : args) {
        if (a == "--wait") {
            wait = true;
        } else {
            rest.push_back(a);
        }
    }
    // --wait may stand before or after the slug. Any other word lands in `rest`, so a mistyped
    // option next to a slug makes two entries and ends here.
    if (rest.size() != 1) {
        std::cerr << "usage: quilmor-cli play SLUG [--wait]\n";
        return 2;
    }
    const std::string& slug = rest[0];
    std::mutex lock;
    std::condition_variable ended;
    std::optional<Json> end;
    // Listen before launching, so a game that ends at once is not missed.
    ctx.events.set_listener([&](std::string_view event, const std::string& payload) {
        if (event == "wine-state") {
            auto p = store::parse_strict(payload);
            if (p && p->is_object() && (*p)["slug"] == slug && (*p)["preparing"] == true) {
                std::cerr << "Preparing Wine for the first start…\n";
            }
            return;
        }
        if (event != "game-state") return;
        auto p = store::parse_strict(payload);
        // A missing key reads as null, which equals neither the slug nor false, so an incomplete
        // event is dropped like one for another game.
        if (!p || !p->is_object() || (*p)["slug"] != slug || (*p)["running"] != false) return;
        std::lock_guard guard(lock);
        end = *p;
        ended.notify_all();
    });
    // Called without holding `lock`: the end event may come before this returns, and the listener
    // needs the lock to store it.
    const auto answer = ctx.call("launch", Json{{"slug", slug}}.dump());
    if (!answer.ok) {
        std::cerr << answer.text << "\n";
        return 1;
    }
    // Through the launcher the game is the launcher's: it reports the time
    // played, so without --wait there is nothing left to wait for.
    const bool forwarded = ctx.launcher != nullptr;
    if (forwarded && !wait) {
        std::cerr << "Playing " << slug << " in the launcher\n";
        return 0;
    }
    std::cerr << "Playing " << slug << " – close the game to finish\n";
    {
        std::unique_lock guard(lock);
        // The condition is tested before sleeping, so a game that ended during the launch call is
        // seen at once although its notification has passed.
        ended.wait(guard, [&] { return end.has_value(); });
    }
    // The session's seconds are reported in the background; leaving before
    // that ends would keep them pending until the next start.
    lib::wait_playtime_sync_idle(ctx.app);
    const uint64_t seconds = (*end)["seconds"].get<uint64_t>();
    std::cout << "Played " << slug << " for " << format_length(seconds);
    // Shows the code as the event gave it: a game ended by signal 9 prints -9 here, while --wait
    // exits with 137.
    if ((*end)["exitCode"].is_number()) std::cout << " (exit code " << (*end)["exitCode"].get<int>() << ")";
    std::cout << "\n";
    if (const std::string failure = store::member_text_or_empty(*end, "message"); !failure.empty()) {
        std::cerr << failure << "\n";
    }
    // What waits to be reported is the launcher's to tell, when it runs the game.
    if (auto record = ctx.app.store.installed_get(slug); !forwarded && record && record->pending_playtime > 0) {
        std::cout << pending_line(record->pending_playtime) << "\n";
    }
    // Without --wait the status is 0 however the game ended; a failure then shows only in the
    // printed text.
    return wait ? exit_status_of(*end) : 0;
}

int uninstall(Context& ctx, const std::vector<std::string>& args) {
    // The flag is recognised only after the slug, and any other second word is refused before
    // anything is removed.
    const bool delete_saves = args.size() == 2 && args[1] == "--delete-saves";
    if (args.empty() || args.size() > 2 || (args.size() == 2 && !delete_saves)) {
        std::cerr << "usage: quilmor-cli uninstall SLUG [--delete-saves]\n";
        return 2;
    }
    // Fetched before the call, because the platform is needed afterwards, when the game's record
    // can no longer be counted on.
    const auto record = ctx.app.store.installed_get(args[0]);
    if (!record) {
        std::cerr << "Not installed\n";
        return 1;
    }
    const auto answer = ctx.call("uninstall", Json{{"slug", args[0]}, {"deleteSaves", delete_saves}}.dump());
    if (!answer.ok) {
        std::cerr << answer.text << "\n";
        return 1;
    }
    const auto result = store::parse_strict(answer.text);
    // A message in the answer takes the place of the lines below, and the exit status is still 0.
    if (result && result->is_object() && result->contains("message")) {
        std::cout << store::member_text_or_empty(*result, "message") << "\n";
        return 0;
    }
    std::cout << "Uninstalled " << args[0] << "\n";
    // Said, so that the user knows where the saves are and how to be rid of them.
    if (record->platform == lib::windows_platform) {
        const auto prefix = lib::prefix_root(ctx.app.store.data_dir(), args[0]);
        // The deletion is reported from the flag, but a kept folder is named only if it is found
        // on disk. The error_code form of exists keeps a failed look-up from throwing; the line is
        // then left out.
        if (delete_saves) {
            std::cout << "Deleted its Wine folder (saves) " << prefix.string() << "\n";
        } else if (std::error_code ec; std::filesystem::exists(prefix, ec)) {
            std::cout << "Kept its Wine folder (saves) " << prefix.string() << "; --delete-saves removes it\n";
        }
    }
    return 0;
}

int disk_usage(Context& ctx, const std::vector<std::string>& args) {
    const bool json = !args.empty() && args[0] == "--json";
    const auto answer = ctx.call("disk_usage", "{}");
    if (!answer.ok) {
        std::cerr << answer.text << "\n";
        return 1;
    }
    // Scripts get the command's answer as it came, with exact byte counts; the text form below
    // rounds them through human_bytes.
    if (json) {
        std::cout << answer.text << "\n";
        return 0;
    }
    const auto usage = Json::parse(answer.text);
    std::cout << "Library: " << usage["libraryDir"].get<std::string>() << "\n";
    for (const auto& g : usage["games"]) {
        std::cout << "  " << human_bytes(g["sizeBytes"].get<uint64_t>()) << "\t" << g["slug"].get<std::string>() << "\t"
                  << g["title"].get<std::string>() << "\n";
    }
    std::cout << "Games: " << human_bytes(usage["gamesBytes"].get<uint64_t>())
              << ", partial downloads: " << human_bytes(usage["downloadsBytes"].get<uint64_t>())
              << ", free: " << human_bytes(usage["freeBytes"].get<uint64_t>()) << " of "
              << human_bytes(usage["diskBytes"].get<uint64_t>()) << "\n";
    return 0;
}

}  // namespace

std::vector<Subcommand> game_subcommands() {
    // play and uninstall leave reads_only unset, which marks them as writing; du can run beside
    // the launcher without the data folder's lock.
    return {
        {"play",
         "play SLUG [--wait]     start an installed game, wait for it to end, report its playtime (--wait: exit "
         "with the game's exit code)",
         play},
        {"uninstall", "uninstall SLUG [--delete-saves]  remove an installed game (and a Windows game's Wine folder)",
         uninstall},
        {"du", "du [--json]            disk usage of the library", disk_usage, always_reads_only},
    };
}

}  // namespace quilmor::cli

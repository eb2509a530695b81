// Whole install jobs through the real command table, against a store and
// build host on the loopback interface.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "install/dir_size.hpp"
#include "install/downloads.hpp"
#include "install/install_fixtures.hpp"
#include "install/jobs.hpp"
#include "install/paths.hpp"
#include "install/run_install.hpp"
#include "install/streamed_unpack.hpp"
#include "store/json_read.hpp"
#include "support/loopback_server.hpp"
#include "support/polling.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using namespace quilmor::test;
using Json = nlohmann::ordered_json;
using Type = ArchiveEntry::Type;

namespace {

// The slug names the game's folder in the library, the prefix of its partial files and the `slug`
// member of its events. Expected values below spell it out again, for example
// "space-rocks/.quilmor" and "library/.space-rocks.staging", so a new slug has to be changed there
// as well.
constexpr const char* flow_slug = "space-rocks";

// Random bytes hardly compress, so the archive is a little over 800,000 bytes long and the gates
// and drops at 100,000 and 300,000 bytes fall inside the download. Tests call random_bytes again
// with the same arguments to check unpacked files, so the size and second argument must stay in
// step with theirs. Two entries are executable, which makes the recorded exe a real choice.
const std::string flow_zip = make_archive(
    ArchiveFormat::ZipDeflate,
    {file_entry("Space_Rocks.x86_64", random_bytes(300000, 1), 0755), file_entry("Launcher.x86_64", "#!", 0755),
     file_entry("data/level.pak", random_bytes(500000, 2)), dir_entry("docs/")});

// Members are destroyed in reverse: the back end (and its jobs) before the
// host they talk to, the environment last.
struct Flow {
    EnvGuard env;
    BuildHost host;
    TestApp t;

    // The body runs once env, host and t are built, so the back end must read QUILMOR_API later
    // than its own construction. Tests lean on this again when they point the variable at a closed
    // port between two installs. The archive name goes into the manifest only; the caller has to
    // pass build bytes that match it.
    explicit Flow(std::string build = flow_zip, const std::string& archive = "zip") : host(std::move(build)) {
        env.set("QUILMOR_API", host.base_url());
        // Cleared so that a value set in the surrounding shell cannot leak into the back end under
        // test.
        env.unset("QUILMOR_DL_THROTTLE");
        host.set_manifest(flow_slug, host.manifest_for(archive));
    }

    // Only computes the path; the file need not exist. The build id is part of the name, so two
    // builds of one game have separate partial files.
    fs::path part(const std::string& build_id = BuildHost::test_build_id) const {
        return install::part_path(t.library_dir, flow_slug, build_id);
    }
    fs::path game() const { return t.library_dir / flow_slug; }

    // The answer "null" says only that the command was accepted. The outcome arrives later as
    // events, so callers go on to wait_final. A failed ASSERT here leaves this helper, not the
    // test that called it.
    void install(const std::string& slug = flow_slug, const Json& meta = nullptr) {
        Json args = Json::object();
        args["slug"] = slug;
        args["meta"] = meta;
        const auto a = t.call("install", args.dump());
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.text, "null");
    }

    // The slug is pasted into the JSON unescaped, so it must hold no quote or backslash.
    void command(const std::string& name, const std::string& slug = flow_slug) {
        const auto a = t.call(name, R"({"slug":")" + slug + R"("})");
        ASSERT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.text, "null");
    }

    // Rebuilt from the whole event log on each call, in the order the events were sent, so it can
    // be polled while a job runs. Events of other names are passed over before their payload is
    // parsed.
    std::vector<Json> progress(const std::string& slug = flow_slug) const {
        std::vector<Json> out;
        for (const auto& e : t.events.all()) {
            if (e.name != "install-progress") continue;
            Json p = Json::parse(e.payload);
            if (p["slug"] == slug) out.push_back(std::move(p));
        }
        return out;
    }

    // Keeps the order and indexes of progress(), so once the job has ended a position found here
    // can be used to look up the full event there.
    std::vector<std::string> phases(const std::string& slug = flow_slug) const {
        std::vector<std::string> out;
        for (const auto& p : progress(slug)) out.push_back(p["phase"]);
        return out;
    }

    // Paused counts as final because the job ends there: going on is a new install with its own
    // "queued" and its own final event.
    static bool is_final(const std::string& phase) {
        return phase == "done" || phase == "error" || phase == "paused" || phase == "cancelled";
    }

    // Waits for the `n`th final event of the slug, then for its job to leave the table.
    Json wait_final(const std::string& slug = flow_slug, size_t n = 1) {
        // Stays JSON null if the wait times out. The EXPECT below marks the test as failed but
        // does not stop it, so the caller's checks then run on that null.
        Json last;
        const bool seen = wait_until([&] {
            // Counts from the start of the log, not from the last call. For a run that ends in
            // "error" followed by one that ends in "done", the second is asked for with n = 2; n =
            // 1 would return the old error at once.
            size_t finals = 0;
            for (const auto& p : progress(slug)) {
                if (is_final(p["phase"]) && ++finals == n) {
                    last = p;
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(seen) << "no final event for " << slug;
        // The final event goes out while the job is still in the table, and an install for a slug
        // whose job is running starts nothing. Without this wait, a test that installs again
        // straight away could have its second call ignored.
        EXPECT_TRUE(wait_until([&] { return !t.app->jobs.state(slug); }));
        return last;
    }

    // The error_code overload is needed because the file may not exist yet while this is polled;
    // the other overload would throw. Asking for the exact size lets a test know that everything
    // sent before a gate has reached the disk.
    bool part_has(uint64_t size) const {
        std::error_code ec;
        return fs::file_size(part(), ec) == size && !ec;
    }

    Json installed_list() { return Json::parse(t.call("installed_list").text); }
};

// Compared byte for byte with the job's message, typographic apostrophes and full path included.
std::string taken_text(const fs::path& game) {
    return "Can’t install into " + game.string() +
           ": a folder of that name is already there and Quilmor didn’t create it";
}

// Every entry below `root`, links not followed: its kind, and a file's bytes
// or a link's target. Two equal snapshots mean nothing there was touched.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // A sorted map, so the order in which the directory is read does not affect the comparison of
    // two snapshots.
    std::map<std::string, std::string> out;
    // The iterator does not descend into linked folders by default. It throws if `root` does not
    // exist, so callers create the folder first.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        // Must come before the folder test: is_directory() follows links, and a link to a folder
        // would be noted as a plain "folder" without its target.
        if (it->is_symlink()) {
            out[rel] = "link to " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[rel] = "folder";
        } else {
            out[rel] = "file, SHA-256 " + sha256_hex(read_file(it->path()));
        }
    }
    return out;
}

}  // namespace

TEST(InstallJob, InstallsTheGameWithItsEventsInOrderAndRecordsIt) {
    Flow f;
    BuildHost::Faults slow;
    // About 800,000 bytes in pieces of 65,536 make 13 pieces, and 13 delays of 25 ms come to
    // roughly 325 ms. That is long enough for at least one "downloading" event; at full speed the
    // loopback download could finish without any.
    slow.piece = 64 * 1024;
    slow.piece_delay = std::chrono::milliseconds(25);
    f.host.set_faults(slow);
    f.t.store->set_token("qlt_secret");
    // The art and glyph must reach the record, but the title must not: the record takes its title
    // from the manifest, and "ignored" would show up below if it did not.
    const Json meta = Json::parse(R"J({"coverUrl":"https://cdn/c.png","coverGradient":"linear-gradient(#000,#fff)",
                                       "glyph":"★","title":"ignored"})J");
    // Taken before the install and again after its end, in whole seconds, so the bounds on
    // installed_at include both ends; a quick install can have all three equal.
    const auto before = static_cast<uint64_t>(std::time(nullptr));
    f.install(flow_slug, meta);
    const Json last = f.wait_final();
    const auto after = static_cast<uint64_t>(std::time(nullptr));
    ASSERT_EQ(last["phase"], "done") << last.dump();

    // queued, downloading..., verifying, extracting, done.
    const auto events = f.progress();
    const auto phases = f.phases();
    ASSERT_GE(phases.size(), 5u);
    EXPECT_EQ(phases.front(), "queued");
    // Starts past "queued" and stops at the first phase that is not "downloading". With three
    // progress events it ends at 4, and what remains from there must be exactly the three closing
    // phases.
    size_t i = 1;
    while (i < phases.size() && phases[i] == "downloading") ++i;
    EXPECT_GE(i, 2u) << "a download of a third of a second reports its progress";
    EXPECT_EQ(std::vector<std::string>(phases.begin() + static_cast<long>(i), phases.end()),
              (std::vector<std::string>{"verifying", "extracting", "done"}));
    // Compared as text, so the order of the members counts too. The total is still 0 here because
    // "queued" goes out before the size of the build is known.
    EXPECT_EQ(events.front().dump(),
              R"({"slug":"space-rocks","phase":"queued","received":0,"total":0,"bytesPerSec":0,"message":""})");
    for (const char* phase : {"verifying", "extracting", "done"}) {
        const Json& e = events[static_cast<size_t>(std::find(phases.begin(), phases.end(), phase) - phases.begin())];
        EXPECT_EQ(e["received"], flow_zip.size()) << phase;
        EXPECT_EQ(e["total"], flow_zip.size()) << phase;
        EXPECT_EQ(e["bytesPerSec"], 0u) << phase;
    }

    // The folder: the build as packed, plus our marker; nothing left over.
    EXPECT_EQ(tree(f.game()), (std::vector<std::string>{".quilmor", "Launcher.x86_64", "Space_Rocks.x86_64", "data",
                                                        "data/level.pak", "docs"}));
    // The marker names the build, which start-up compares with the record.
    EXPECT_EQ(read_file(f.game() / ".quilmor"),
              std::string("installed by the Quilmor app\nbuild ") + BuildHost::test_build_id + "\n");
    EXPECT_EQ(tree(f.t.library_dir),
              (std::vector<std::string>{".quilmor-downloads", "space-rocks", "space-rocks/.quilmor",
                                        "space-rocks/Launcher.x86_64", "space-rocks/Space_Rocks.x86_64",
                                        "space-rocks/data", "space-rocks/data/level.pak", "space-rocks/docs"}));

    const auto record = f.t.store->installed_get(flow_slug);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->game_id, "g-1");
    EXPECT_EQ(record->slug, flow_slug);
    EXPECT_EQ(record->title, "Space Rocks");
    EXPECT_EQ(record->version, "1.2.0");
    EXPECT_EQ(record->build_id, BuildHost::test_build_id);
    EXPECT_EQ(record->platform, "LINUX");
    EXPECT_EQ(record->dir, f.game().string());
    EXPECT_EQ(record->exe, "Space_Rocks.x86_64");
    // Measured again on the finished folder, so the recorded size has to include the marker file
    // and not just the build's own files.
    EXPECT_EQ(record->size_bytes, install::dir_size(f.game()));
    EXPECT_GE(record->installed_at, before);
    EXPECT_LE(record->installed_at, after);
    EXPECT_EQ(record->playtime_seconds, 0u);
    EXPECT_EQ(record->cover_url, "https://cdn/c.png");
    EXPECT_EQ(record->cover_gradient, "linear-gradient(#000,#fff)");
    EXPECT_EQ(record->glyph, "★");
    // The job has left the table by now, so the record must already be on disk and not only in
    // memory.
    EXPECT_EQ(read_file(f.t.data_dir / "installed.json"), store::serialize_installed(f.t.store->installed()));
    EXPECT_EQ(f.installed_list()["paused"], Json::array());

    // The store is asked for this platform's build, with the token; the
    // build host gets no token and no client name.
    const auto seen = f.host.seen();
    // One manifest request and one build request, in the order of arrival; the indexes below
    // depend on that. A retry or a second lookup would show up as a third entry.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/api/launcher/games/space-rocks/manifest");
    EXPECT_EQ(seen[0].platform, "LINUX");
    EXPECT_EQ(seen[0].authorization, "Bearer qlt_secret");
    EXPECT_EQ(seen[1].authorization, "");
    EXPECT_EQ(seen[1].user_agent, "");
}

TEST(InstallJob, ReinstallingReplacesTheFolderAndTheRecordButKeepsThePlayTime) {
    Flow f;
    // There is no marker in this folder. What makes it ours is only the record put below, whose
    // dir names it; without that record the install would be refused as in the test after this
    // one.
    write_file(f.game() / "old-version.txt", "v1");
    store::Installed old;
    old.slug = flow_slug;
    old.dir = f.game().string();
    old.title = "Old title";
    old.exe = "old.sh";
    // These three values belong to the player and not to the build, so they must pass unchanged
    // into the new record, while title, exe and look are replaced.
    old.playtime_seconds = 3600;
    old.last_played_at = 1700000000;
    old.pending_playtime = 42;
    old.cover_url = "https://old/cover.png";
    old.glyph = "x";
    f.t.store->installed_put(old);

    f.install();
    ASSERT_EQ(f.wait_final()["phase"], "done");
    // Installed before file lists were kept: what the new build does not
    // ship may be the game's, and is kept.
    EXPECT_EQ(read_file(f.game() / "old-version.txt"), "v1");
    const auto record = f.t.store->installed_get(flow_slug);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->playtime_seconds, 3600u);
    EXPECT_EQ(record->last_played_at, 1700000000u);
    EXPECT_EQ(record->pending_playtime, 42u);
    EXPECT_EQ(record->title, "Space Rocks");
    EXPECT_EQ(record->exe, "Space_Rocks.x86_64");
    // meta was null: every look member reads as absent.
    EXPECT_EQ(record->cover_url, std::nullopt);
    EXPECT_EQ(record->glyph, "");
}

// A library may be the user's home folder: whatever stands at the game's
// place and is not ours is theirs, and an install must not cost them a byte
// of it, nor fetch a build it could not put anywhere.
TEST(InstallJob, AGamesPlaceTakenByAnythingNotOursIsRefusedBeforeTheDownload) {
    // `arrange` puts something at the game's place before the install. `outside` is a folder
    // beyond the library that holds a marker with our text, so the link cases would pass as ours
    // if links were followed.
    struct Case {
        const char* what;
        std::function<void(Flow&, const fs::path& game, const fs::path& outside)> arrange;
    };
    const Case cases[] = {
        {"the user's folder",
         [](Flow&, const fs::path& game, const fs::path&) { write_file(game / "save.dat", "three years of play"); }},
        {"an empty folder", [](Flow&, const fs::path& game, const fs::path&) { fs::create_directories(game); }},
        {"a folder our record of the game does not name",
         [](Flow& f, const fs::path& game, const fs::path&) {
             write_file(game / "save.dat", "mine");
             // The slug has a record, but its dir points into another library. Knowing the game is
             // not enough; the record has to name this very folder.
             store::Installed elsewhere;
             elsewhere.slug = flow_slug;
             elsewhere.dir = (f.t.sandbox / "old-library" / flow_slug).string();
             f.t.store->installed_put(elsewhere);
         }},
        {"a folder whose marker is only a link",
         [](Flow&, const fs::path& game, const fs::path& outside) {
             // The link leads to a marker with the right text, so a check that merely opens and
             // reads `.quilmor` would accept the folder. The marker has to be a file of its own.
             write_file(game / "save.dat", "mine");
             fs::create_symlink(outside / ".quilmor", game / ".quilmor");
         }},
        {"a file", [](Flow&, const fs::path& game, const fs::path&) { write_file(game, "notes"); }},
        {"a link to a folder of ours",
         [](Flow&, const fs::path& game, const fs::path& outside) { fs::create_directory_symlink(outside, game); }},
        {"a link to nothing",
         [](Flow&, const fs::path& game, const fs::path& outside) { fs::create_symlink(outside / "gone", game); }},
    };
    for (const auto& c : cases) {
        // A new environment for each case: a record, event or folder left by one case would
        // otherwise decide the next.
        Flow f;
        const fs::path outside = f.t.sandbox / "outside";
        write_file(outside / ".quilmor", "installed by the Quilmor app\n");
        write_file(outside / "keep.txt", "keep");
        // The link cases need the parent folder to exist, and snapshot() throws on a library that
        // is not there.
        fs::create_directories(f.t.library_dir);
        c.arrange(f, f.game(), outside);
        // Taken after `arrange` and before the install, so any difference later is the install's
        // doing.
        const auto library_before = snapshot(f.t.library_dir);
        const auto outside_before = snapshot(outside);
        // Turns the record into text so that "no record" can be compared in the same way as an
        // existing one; a refused install must neither add nor alter a record.
        const auto record = [&] {
            const auto r = f.t.store->installed_get(flow_slug);
            return r ? store::installed_to_json(*r).dump() : std::string("no record");
        };
        const std::string record_before = record();

        f.install();
        const Json last = f.wait_final();

        EXPECT_EQ(last["phase"], "error") << c.what;
        EXPECT_EQ(last["message"], taken_text(f.game())) << c.what;
        // The exact list also rules out "downloading": the place is checked before a byte is
        // fetched.
        EXPECT_EQ(f.phases(), (std::vector<std::string>{"queued", "error"})) << c.what;
        EXPECT_TRUE(f.host.build_requests().empty()) << c.what;
        // Equality here also means that no downloads folder or staging folder was created for the
        // refused job.
        EXPECT_EQ(snapshot(f.t.library_dir), library_before) << c.what;
        EXPECT_EQ(snapshot(outside), outside_before) << c.what;
        EXPECT_EQ(record(), record_before) << c.what;
    }
}

// The place is free when the job starts, so the early check passes. The test then occupies it
// while the host holds the download, which leaves only the check right before the swap to notice
// it.
TEST(InstallJob, AGamesPlaceTakenDuringTheDownloadIsRefusedAtTheSwap) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& game)> take;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& game) { write_file(game / "save.dat", "made while we downloaded"); }},
        {"a file", [](const fs::path& game) { write_file(game, "made while we downloaded"); }},
    };
    for (const auto& c : cases) {
        Flow f;
        BuildHost::Faults gate;
        // The host sends 300,000 bytes and then holds the rest until open_gate(), which gives the
        // test a fixed point in the middle of the download to act at.
        gate.gate_at = 300000;
        f.host.set_faults(gate);
        f.install();
        // Kept in a variable and asserted only after the gate is open. A failed ASSERT returns at
        // once, and with the gate still shut the job would be waiting for data while Flow is being
        // destroyed.
        const bool held = wait_until([&] { return f.part_has(300000); });
        c.take(f.game());
        // Taken while the download is held, so it contains both the user's new entry and our
        // partial file.
        const auto library_before = snapshot(f.t.library_dir);
        f.host.open_gate();
        ASSERT_TRUE(held) << c.what;
        const Json last = f.wait_final();

        EXPECT_EQ(last["phase"], "error") << c.what;
        EXPECT_EQ(last["message"], taken_text(f.game())) << c.what;
        const auto phases = f.phases();
        // The last phase is the error. "extracting" just before it shows that the refusal came
        // after the download and its verification.
        EXPECT_EQ(phases[phases.size() - 2], "extracting") << c.what;
        // The user's thing as it was; of ours, the empty downloads folder.
        auto expected = library_before;
        // The keys are paths relative to the library, so the partial file is listed as
        // ".quilmor-downloads/" plus its file name. Only that key goes; the folder's own key stays
        // in the expected state.
        expected.erase(fs::path(".quilmor-downloads").append(f.part().filename().string()).string());
        EXPECT_EQ(snapshot(f.t.library_dir), expected) << c.what;
        EXPECT_FALSE(f.t.store->installed_get(flow_slug)) << c.what;
        EXPECT_EQ(f.host.build_requests().size(), 1u) << c.what;
    }
}

TEST(InstallJob, AGamesFolderOfOursIsReplaced) {
    struct Case {
        const char* what;
        std::function<void(Flow&)> arrange;
    };
    const Case cases[] = {
        {"our marker inside", [](Flow& f) { write_file(f.game() / ".quilmor", "installed by the Quilmor app\n"); }},
        {"named by our record",
         [](Flow& f) {
             // No marker is written here or in the next case, so the record's dir alone has to
             // prove that the folder is ours.
             store::Installed old;
             old.slug = flow_slug;
             old.dir = f.game().string();
             f.t.store->installed_put(old);
         }},
        {"named by our record with a trailing separator",
         [](Flow& f) {
             store::Installed old;
             old.slug = flow_slug;
             // As fs::path values, "x/" and "x" are not equal, since the first ends in an empty
             // element. A plain comparison would take our own folder for a stranger's.
             old.dir = f.game().string() + "/";
             f.t.store->installed_put(old);
         }},
    };
    for (const auto& c : cases) {
        Flow f;
        write_file(f.game() / "old-version.txt", "v1");
        c.arrange(f);
        f.install();
        ASSERT_EQ(f.wait_final()["phase"], "done") << c.what;
        // A file the build does not ship, with no list to say whose it is, stays.
        EXPECT_EQ(tree(f.game()), (std::vector<std::string>{".quilmor", "Launcher.x86_64", "Space_Rocks.x86_64", "data",
                                                            "data/level.pak", "docs", "old-version.txt"}))
            << c.what;
        // For the last case this also shows that the new record is written without the trailing
        // separator.
        EXPECT_EQ(f.t.store->installed_get(flow_slug)->dir, f.game().string()) << c.what;
    }
}

TEST(InstallJob, ManifestAndIdentifierFailuresEndTheJobBeforeAnyFileIsTouched) {
    struct Case {
        const char* what;
        // Changes the store's answer or address after Flow has set up a working one. The slug
        // cases change nothing here, because the bad name itself is the input.
        std::function<void(Flow&)> arrange;
        std::string slug;
        // An error member in the store's reply is passed on word for word, even when it is empty.
        // Only a reply without that member gets the fallback text.
        std::string message;
    };
    const Case cases[] = {
        {"store unreachable",
         [](Flow& f) { f.env.set("QUILMOR_API", "http://127.0.0.1:" + std::to_string(closed_port())); }, flow_slug,
         "You’re offline – connect to the internet to install games."},
        {"404 without an error member", [](Flow& f) { f.host.set_manifest(flow_slug, Json::object(), 404); }, flow_slug,
         "Could not get the download"},
        {"an empty error member", [](Flow& f) { f.host.set_manifest(flow_slug, Json::parse(R"({"error":""})"), 403); },
         flow_slug, ""},
        {"the store's own words",
         [](Flow& f) { f.host.set_manifest(flow_slug, Json::parse(R"({"error":"You don’t own this game"})"), 403); },
         flow_slug, "You don’t own this game"},
        {"a build id that climbs out",
         [](Flow& f) {
             // The build id becomes part of the partial file's name, so "../../../outside" would
             // lead out of the downloads folder if it were joined to the path unchecked.
             Json m = f.host.manifest_for("zip", "../../../outside");
             f.host.set_manifest(flow_slug, m);
         },
         flow_slug, "Invalid game identifier"},
        {"a slug that climbs out", [](Flow&) {}, "../escape", "Invalid game identifier"},
        {"a slug that is the downloads folder", [](Flow&) {}, ".quilmor-downloads", "Invalid game identifier"},
    };
    for (const auto& c : cases) {
        Flow f;
        c.arrange(f);
        f.install(c.slug);
        const Json last = f.wait_final(c.slug);
        EXPECT_EQ(last["phase"], "error") << c.what;
        EXPECT_EQ(last["message"], c.message) << c.what;
        EXPECT_EQ(last["received"], 0u) << c.what;
        // Not even the library folder may exist, so the manifest and the identifiers have to be
        // dealt with before any directory is created.
        EXPECT_FALSE(fs::exists(f.t.library_dir)) << c.what;
        EXPECT_TRUE(f.host.build_requests().empty()) << c.what;
        EXPECT_EQ(f.phases(c.slug), (std::vector<std::string>{"queued", "error"})) << c.what;
    }
}

TEST(InstallJob, AManifestFromTheOfflineCacheIsNotEnough) {
    Flow f;
    f.install();
    ASSERT_EQ(f.wait_final()["phase"], "done");
    // The first install has already fetched this manifest successfully. With the store out of
    // reach, the second must still fail as offline and not go ahead with what was fetched earlier.
    f.env.set("QUILMOR_API", "http://127.0.0.1:" + std::to_string(closed_port()));
    f.install();
    const Json last = f.wait_final(flow_slug, 2);
    EXPECT_EQ(last["message"], "You’re offline – connect to the internet to install games.");
}

TEST(InstallJob, ALostConnectionKeepsTheBytesAndTheNextInstallResumesFromThem) {
    Flow f;
    BuildHost::Faults drop;
    // The host breaks the connection off after 300,000 bytes, without being asked to by the
    // client.
    drop.drop_after = 300000;
    f.host.set_faults(drop);
    f.install();
    const Json failed = f.wait_final();
    ASSERT_EQ(failed["phase"], "error");
    // Only the beginning is compared, because the text after it describes the particular
    // connection failure.
    EXPECT_TRUE(failed["message"].get<std::string>().starts_with("Connection lost: ")) << failed.dump();
    EXPECT_TRUE(f.part_has(300000));
    // The job ended in "error", yet its download is listed under "paused": the list covers partial
    // downloads that can be resumed, whatever stopped them, and gives the bytes held so far.
    EXPECT_EQ(f.installed_list()["paused"], Json::parse(R"([{"slug":"space-rocks","received":300000}])"));

    // Without this the host would break off the second download as well.
    f.host.set_faults({});
    f.install();
    ASSERT_EQ(f.wait_final(flow_slug, 2)["phase"], "done");
    // back() is the second run's request. It starts at byte 300,000, counted from zero, which is
    // the first byte not yet held.
    EXPECT_EQ(f.host.build_requests().back().range, "bytes=300000-");
    // level.pak is packed after the larger part of the seam's surroundings, so a rest joined at
    // the wrong offset would show in its bytes.
    EXPECT_TRUE(same_bytes(read_file(f.game() / "data/level.pak"), random_bytes(500000, 2)));
    EXPECT_FALSE(fs::exists(f.part()));
}

// The title and art an install was started with outlive the run: a download
// that failed is listed as its game at the next start, not as its slug. The
// look goes with the download, when the game is installed or the download
// cancelled; a resume that knows only the slug does not wipe it.
TEST(InstallJob, ADownloadKeepsItsLookUntilItIsInstalledOrCancelled) {
    // Both rounds fail twice in the same way and differ only in how the download ends.
    for (const bool cancel : {false, true}) {
        Flow f;
        BuildHost::Faults drop;
        drop.drop_after = 300000;
        f.host.set_faults(drop);
        const Json look = Json::parse(R"J({"title":"Space Rocks","coverUrl":"https://cdn/c.png",
                                          "coverGradient":"linear-gradient(#000,#fff)","glyph":"★"})J");
        f.install(flow_slug, look);
        ASSERT_EQ(f.wait_final()["phase"], "error");
        Json listed = Json::parse(R"([{"slug":"space-rocks","received":300000}])");
        // Adds the look's members after slug and received. ordered_json takes member order into
        // account when comparing, so the list has to give them in this same order.
        for (auto& [key, value] : look.items()) listed[0][key] = value;
        EXPECT_EQ(f.installed_list()["paused"], listed);

        BuildHost::Faults down;
        down.status = 503;
        // The request fails before any build data is sent, so the second run ends without adding
        // to the partial file or finishing the game.
        f.host.set_faults(down);
        // This is a look with nothing of value in it: the title is merely the slug, the cover is
        // null, the gradient is empty and the glyph is a general one. It must not replace the look
        // stored by the first run.
        f.install(flow_slug, Json::parse(R"({"title":"space-rocks","coverUrl":null,"coverGradient":"","glyph":"🎮"})"));
        ASSERT_EQ(f.wait_final(flow_slug, 2)["message"], "Download failed: HTTP 503");
        EXPECT_EQ(f.installed_list()["paused"][0]["title"], "Space Rocks") << "the slug alone keeps the look";
        EXPECT_EQ(f.installed_list()["paused"][0]["coverUrl"], "https://cdn/c.png");

        // The look is kept in a file of its own, so it has to be removed separately from the
        // partial file.
        const fs::path kept = install::look_path(f.t.library_dir, flow_slug);
        ASSERT_TRUE(fs::exists(kept));
        if (cancel) {
            // The failed job has already left the table, so this goes through the cancel path for
            // a game with no running job. Its event is the third final one, after the two errors.
            f.command("install_cancel");
            EXPECT_EQ(f.wait_final(flow_slug, 3)["phase"], "cancelled");
        } else {
            f.host.set_faults({});
            f.install(flow_slug, look);
            ASSERT_EQ(f.wait_final(flow_slug, 3)["phase"], "done");
        }
        EXPECT_FALSE(fs::exists(kept)) << (cancel ? "cancelled" : "installed");
        EXPECT_EQ(f.installed_list()["paused"], Json::array());
    }
}

TEST(InstallJob, PauseKeepsThePartialFileAndInstallResumesIt) {
    Flow f;
    BuildHost::Faults gate;
    gate.gate_at = 300000;
    f.host.set_faults(gate);
    f.install();
    const bool held = wait_until([&] { return f.part_has(300000); });
    // Sent while the gate is shut, so the job is waiting for data and cannot have moved past
    // 300,000 bytes when the pause is requested.
    f.command("install_pause");
    f.host.open_gate();
    ASSERT_TRUE(held);
    const Json paused = f.wait_final();
    ASSERT_EQ(paused["phase"], "paused");
    // Data that arrives after the gate opens is not counted or written any more: the event, the
    // file and the list below all have to agree on the same 300,000.
    EXPECT_EQ(paused["received"], 300000u);
    EXPECT_EQ(paused["total"], flow_zip.size());
    EXPECT_TRUE(f.part_has(300000));
    EXPECT_EQ(f.installed_list()["paused"], Json::parse(R"([{"slug":"space-rocks","received":300000}])"));

    f.host.set_faults({});
    f.install();
    ASSERT_EQ(f.wait_final(flow_slug, 2)["phase"], "done");
    EXPECT_EQ(f.host.build_requests().back().range, "bytes=300000-");
}

TEST(InstallJob, CancellingARunningJobSendsOneCancelledAndDeletesTheFile) {
    Flow f;
    BuildHost::Faults gate;
    gate.gate_at = 300000;
    f.host.set_faults(gate);
    f.install();
    const bool held = wait_until([&] { return f.part_has(300000); });
    f.command("install_cancel");
    f.host.open_gate();
    ASSERT_TRUE(held);
    EXPECT_EQ(f.wait_final()["phase"], "cancelled");
    const auto phases = f.phases();
    // With a job running, the command leaves the event to the job. If both reported it, the count
    // would be 2.
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "cancelled"), 1);
    EXPECT_FALSE(fs::exists(f.part()));
    EXPECT_FALSE(fs::exists(f.game()));
}

TEST(InstallJob, CancelWithoutAJobClearsOnlyThatGamesPartialFiles) {
    Flow f;
    const fs::path dl = f.t.library_dir / ".quilmor-downloads";
    // A partial file is named by slug, a dash, then the build id with its five dash-separated
    // groups. "my-game-extra-..." also begins with "my-game-", but six groups follow that prefix,
    // so it belongs to another game. Matching by prefix alone would delete it.
    write_file(dl / "my-game-0a1b2c3d-1111-2222-3333-444455556666.part", "mine");
    write_file(dl / "my-game-0a1b2c3d-1111-2222-3333-777777777777.part", "mine too");
    write_file(dl / "my-game-extra-0a1b2c3d-1111-2222-3333-444455556666.part", "not mine");
    write_file(dl / "demo-1.part", "too few pieces");
    f.command("install_cancel", "my-game");
    EXPECT_EQ(tree(dl),
              (std::vector<std::string>{"demo-1.part", "my-game-extra-0a1b2c3d-1111-2222-3333-444455556666.part"}));
    // Read without waiting: when there is no job, the command itself deletes the files and sends
    // the event before it answers.
    EXPECT_EQ(f.progress("my-game").back().dump(),
              R"({"slug":"my-game","phase":"cancelled","received":0,"total":0,"bytesPerSec":0,"message":""})");

    // A cancel for an unknown game still reports "cancelled", whereas a pause for it sends
    // nothing, which is why the list below stays at one entry.
    f.command("install_cancel", "never-started");
    EXPECT_EQ(f.phases("never-started"), std::vector<std::string>{"cancelled"});
    f.command("install_pause", "never-started");
    EXPECT_EQ(f.phases("never-started"), std::vector<std::string>{"cancelled"});
}

TEST(InstallJob, InstallingTwiceWhileTheFirstRunsStartsOneJob) {
    Flow f;
    BuildHost::Faults gate;
    gate.gate_at = 100000;
    f.host.set_faults(gate);
    f.install();
    // The second call comes right after the first, the third once the download is under way. Both
    // must answer "null" like an accepted install and yet start nothing.
    f.install();
    const bool held = wait_until([&] { return f.part_has(100000); });
    f.install();
    f.host.open_gate();
    ASSERT_TRUE(held);
    ASSERT_EQ(f.wait_final()["phase"], "done");
    const auto phases = f.phases();
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "queued"), 1);
    EXPECT_EQ(f.host.build_requests().size(), 1u);
}

// Unlike a repeated install during a normal run, one that follows a pause request must not be
// dropped. It has to queue behind the old job, because both would write to the same partial file.
TEST(InstallJob, AJobStartedWhileAPausedOneWindsDownWaitsForItsFile) {
    Flow f;
    BuildHost::Faults gate;
    gate.gate_at = 300000;
    f.host.set_faults(gate);
    f.install();
    const bool held = wait_until([&] { return f.part_has(300000); });
    f.command("install_pause");
    // The first job is still waiting for data; its pause is not seen yet.
    f.install();
    // Gives a second job that does not wait enough time to ask for its manifest, which the count
    // below would reveal.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // All requests less the build requests leaves the manifest requests. It is 1 while only the
    // first job has started. It must be read before the gate opens, since the second job then
    // rightly asks for its own.
    const size_t manifests_meanwhile = f.host.seen().size() - f.host.build_requests().size();
    // Must come before open_gate(): once the first job lets go, the second sends its build
    // request, and that request must not meet a gate.
    f.host.set_faults({});
    f.host.open_gate();
    ASSERT_TRUE(held);
    ASSERT_EQ(f.wait_final(flow_slug, 2)["phase"], "done");
    EXPECT_EQ(manifests_meanwhile, 1u) << "the second job must not start before the first lets go";
    const auto phases = f.phases();
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "queued"), 2);
    // The first job has to finish its pause before the second can install the game.
    EXPECT_LT(std::find(phases.begin(), phases.end(), "paused"), std::find(phases.begin(), phases.end(), "done"));
    EXPECT_EQ(f.host.build_requests().back().range, "bytes=300000-");
    EXPECT_TRUE(same_bytes(read_file(f.game() / "data/level.pak"), random_bytes(500000, 2)));
}

TEST(InstallJob, APauseDuringVerificationHasNoEffect) {
    Flow f;
    // A table of the test's own, so that the job can be given the sink below. wait_final() looks
    // only at the app's table, where this job never appears, hence the separate wait on `jobs`
    // further down.
    install::Jobs jobs;
    // Asks for a pause the moment "verifying" goes out, from the job's own thread.
    struct PauseOnVerify final : os::EventSink {
        install::Jobs& jobs;
        os::EventSink& next;
        PauseOnVerify(install::Jobs& j, os::EventSink& n) : jobs(j), next(n) {}
        void emit(std::string_view event, const std::string& payload) override {
            // The text search relies on the payload being JSON without spaces. The pause is
            // requested before the event is passed on, so it is already in place when the job
            // continues, and the job must still end in "done".
            if (payload.find(R"("phase":"verifying")") != std::string::npos) install::install_pause(jobs, flow_slug);
            next.emit(event, payload);
        }
    } sink(jobs, f.t.events);
    install::InstallContext ctx{*f.t.store, sink, f.t.runtime};
    install::install(jobs, ctx, flow_slug, nullptr);
    EXPECT_EQ(f.wait_final()["phase"], "done");
    EXPECT_TRUE(wait_until([&] { return !jobs.state(flow_slug); }));
    // The job's task still lets go of its lane after it left the table; it
    // must be done with `jobs` and `sink` before they go.
    f.t.runtime.shutdown();
}

TEST(InstallJob, ALibraryChangedAfterTheFirstInstallGetsTheNextBuild) {
    Flow f;
    f.install();
    ASSERT_EQ(f.wait_final()["phase"], "done");
    const fs::path first = f.game();
    // Read, changed and put back as a whole, so the other settings keep their values.
    auto settings = f.t.store->settings();
    settings.library_dir = (f.t.sandbox / "new-library").string();
    f.t.store->replace_settings(settings);
    f.install();
    ASSERT_EQ(f.wait_final(flow_slug, 2)["phase"], "done");
    const fs::path second = f.t.sandbox / "new-library" / flow_slug;
    EXPECT_TRUE(fs::exists(second / "Space_Rocks.x86_64"));
    // The old copy stays on disk although the record no longer names it; moving the library is not
    // a reason to delete the earlier folder.
    EXPECT_TRUE(fs::exists(first / "Space_Rocks.x86_64"));
    EXPECT_EQ(f.t.store->installed_get(flow_slug)->dir, second.string());
}

TEST(InstallJob, ASingleFileBuildAndATarGzBuildInstallToo) {
    {
        Flow f("#!/bin/sh\necho hi\n", "AppImage");
        Json m = f.host.manifest_for("AppImage");
        // Only the last part of this name may be used: the file has to land directly in the game's
        // folder, with no "builds" folder around it.
        m["fileName"] = "builds/Space-Rocks.AppImage";
        f.host.set_manifest(flow_slug, m);
        f.install();
        ASSERT_EQ(f.wait_final()["phase"], "done");
        EXPECT_EQ(tree(f.game()), (std::vector<std::string>{".quilmor", "Space-Rocks.AppImage"}));
        EXPECT_EQ(f.t.store->installed_get(flow_slug)->exe, "Space-Rocks.AppImage");
        EXPECT_EQ(f.t.store->installed_get(flow_slug)->size_bytes, install::dir_size(f.game()));
    }
    {
        // A link and an empty folder take no room of the files'.
        const std::string tgz =
            make_archive(ArchiveFormat::TarGz,
                         {file_entry("SpaceRocks/bin/game.x86_64", "elf", 0755),
                          file_entry("SpaceRocks/bin/UnityCrashHandler64.x86_64", "no", 0755),
                          link_entry(ArchiveEntry::Type::Symlink, "SpaceRocks/start.x86_64", "bin/game.x86_64"),
                          dir_entry("SpaceRocks/saves/")});
        Flow f(tgz, "tar.gz");
        Json m = f.host.manifest_for("tar.gz");
        // The hint leaves out the archive's top folder "SpaceRocks". The crash handler next to the
        // game is executable too, so the hint decides which one is recorded.
        m["launch"] = "bin/game.x86_64";
        f.host.set_manifest(flow_slug, m);
        f.install();
        ASSERT_EQ(f.wait_final()["phase"], "done");
        // The hint, found one level down under the archive's top folder.
        EXPECT_EQ(f.t.store->installed_get(flow_slug)->exe, "SpaceRocks/bin/game.x86_64");
        EXPECT_EQ(f.t.store->installed_get(flow_slug)->size_bytes, install::dir_size(f.game()));
        // That is 3 bytes for "elf", 2 for "no" and the length of the marker. The link and the
        // folders add nothing.
        EXPECT_EQ(install::dir_size(f.game()),
                  std::string("elf").size() + std::string("no").size() + read_file(f.game() / ".quilmor").size());
    }
}

TEST(InstallJob, AChecksumMismatchFailsAndDeletesTheDownload) {
    Flow f;
    Json m = f.host.manifest_for("zip");
    // A well-formed digest of the right length that does not belong to this build, so the job
    // fails on the comparison and not on the digest's form.
    m["sha256"] = std::string(64, 'a');
    f.host.set_manifest(flow_slug, m);
    f.install();
    const Json last = f.wait_final();
    EXPECT_EQ(last["message"], "Download was corrupted (SHA-256 mismatch) – please try again.");
    // Unlike after a lost connection, the bytes are not kept: resuming a complete but wrong file
    // could never make it match.
    EXPECT_FALSE(fs::exists(f.part()));
    EXPECT_FALSE(fs::exists(f.game()));
    EXPECT_FALSE(f.t.store->installed_get(flow_slug));
}

namespace {

// Writes `bytes` to `part` in steps, telling `follower` of each as the
// download's writer does.
void write_in_steps(const fs::path& part, std::string_view bytes, install::DownloadFollower& follower) {
    // Creates the file empty before begin(), so the follower has something to open at offset 0.
    write_file(part, "");
    follower.begin(part, 0);
    std::ofstream out(part, std::ios::binary);
    constexpr size_t step = 1000;
    for (size_t at = 0; at < bytes.size(); at += step) {
        const size_t n = std::min(step, bytes.size() - at);
        out.write(bytes.data() + at, static_cast<std::streamsize>(n));
        // The follower reads the file itself. Without the flush, grew() would announce bytes that
        // are still in the stream's buffer.
        out.flush();
        // Passes the total written so far, not the size of the step. For 2,500 bytes the calls are
        // 1000, 2000 and 2500; for empty input there are none.
        follower.grew(at + n);
    }
}

}  // namespace

// Archives that try to reach outside their folder, generated here from one
// table. Refused ones must leave the old game, its record and everything
// outside the staging folder as they were; skipped entries must simply not
// appear.
TEST(InstallArchive, HostileArchivesNeverReachOutsideTheStagingFolder) {
    TestApp t;
    const fs::path outside = t.sandbox / "outside";
    write_file(outside / "target.txt", "keep");
    // An absolute name inside the sandbox, so an entry that did escape would appear as abs.txt in
    // the listing of `outside`.
    const std::string abs_name = (outside / "abs.txt").string();
    const std::string zip_unsafe = "ZIP contains unsafe paths";
    const std::string tar_unsafe = "Archive contains unsafe paths";
    // Comes first in each archive, so a refusal is also tested with an acceptable entry ahead of
    // the bad one, and an accepted archive has at least one file to install.
    const auto ok = file_entry("ok.txt", "fine");

    struct Case {
        const char* what;
        ArchiveFormat format;
        std::vector<ArchiveEntry> entries;
        std::string refusal;  // empty: the archive installs, minus skipped entries
        std::vector<std::string> installed;
    };
    // Names that climb out, are absolute or carry a drive letter refuse the whole archive. Links,
    // pipes and devices are only skipped, and later entries are unpacked as if these had never
    // been there: with "sub/link" skipped, "sub/link/evil.txt" creates a real folder of that name
    // inside the game. The folder "dev" remains although its device does not.
    const Case cases[] = {
        {"zip ../x", ArchiveFormat::ZipDeflate, {ok, file_entry("../x", "bad")}, zip_unsafe, {}},
        {"zip a/../../x", ArchiveFormat::ZipDeflate, {ok, file_entry("a/../../x", "bad")}, zip_unsafe, {}},
        {"zip ..\\x", ArchiveFormat::ZipDeflate, {ok, file_entry("..\\x", "bad")}, zip_unsafe, {}},
        {"zip /abs", ArchiveFormat::ZipDeflate, {ok, file_entry(abs_name, "bad")}, zip_unsafe, {}},
        {"zip C:x", ArchiveFormat::ZipDeflate, {ok, file_entry("C:x", "bad")}, zip_unsafe, {}},
        {"zip C:/x", ArchiveFormat::ZipDeflate, {ok, file_entry("C:/x", "bad")}, zip_unsafe, {}},
        {"zip \\\\srv\\x", ArchiveFormat::ZipDeflate, {ok, file_entry("\\\\srv\\x", "bad")}, zip_unsafe, {}},
        {"tar ../x", ArchiveFormat::TarGz, {ok, file_entry("../x", "bad")}, tar_unsafe, {}},
        {"tar /abs", ArchiveFormat::TarGz, {ok, file_entry(abs_name, "bad")}, tar_unsafe, {}},
        {"tar C:/x", ArchiveFormat::TarGz, {ok, file_entry("C:/x", "bad")}, tar_unsafe, {}},
        {"zip duplicate name",
         ArchiveFormat::ZipDeflate,
         {ok, file_entry("a.txt", "1"), file_entry("a.txt", "2")},
         "",
         {"a.txt", "ok.txt"}},
        {"zip names differing in case",
         ArchiveFormat::ZipStore,
         {ok, file_entry("Game.bin", "1"), file_entry("game.BIN", "2")},
         "",
         {"Game.bin", "game.BIN", "ok.txt"}},
        {"tar folders differing in case",
         ArchiveFormat::TarGz,
         {ok, file_entry("Data/x", "1"), file_entry("data/y", "2")},
         "",
         {"Data", "Data/x", "data", "data/y", "ok.txt"}},
        {"tar a file where a folder goes",
         ArchiveFormat::TarGz,
         {ok, file_entry("a", "1"), file_entry("a/b", "2")},
         "",
         {"a", "a/b", "ok.txt"}},
        {"tar a folder where a file was",
         ArchiveFormat::TarGz,
         {ok, file_entry("a", "1"), dir_entry("a/")},
         "",
         {"a", "ok.txt"}},
        {"tar symlink out, then a file through it",
         ArchiveFormat::TarGz,
         {ok, link_entry(Type::Symlink, "sub/link", outside.string()), file_entry("sub/link/evil.txt", "bad")},
         "",
         {"ok.txt", "sub", "sub/link", "sub/link/evil.txt"}},
        {"tar relative symlink",
         ArchiveFormat::TarGz,
         {ok, link_entry(Type::Symlink, "up", "../../outside")},
         "",
         {"ok.txt"}},
        {"tar hard link to an outside file, then a file of that name",
         ArchiveFormat::TarGz,
         {ok, link_entry(Type::Hardlink, "hl", (outside / "target.txt").string()), file_entry("hl", "overwritten?")},
         "",
         {"hl", "ok.txt"}},
        {"tar fifo and device",
         ArchiveFormat::TarGz,
         {ok, special_entry(Type::Fifo, "pipe"), special_entry(Type::Chardev, "dev/null")},
         "",
         {"dev", "ok.txt"}},
        {"zip symlink",
         ArchiveFormat::ZipDeflate,
         {ok, link_entry(Type::Symlink, "link", outside.string())},
         "",
         {"ok.txt"}},
    };
    install::InstallContext ctx{*t.store, t.events, t.runtime};
    const fs::path game = t.library_dir / flow_slug;
    const fs::path staging = install::staging_dir(t.library_dir, flow_slug);
    const fs::path part = install::part_path(t.library_dir, flow_slug, BuildHost::test_build_id);
    // A tar.gz goes through both ways it is unpacked: from the whole file,
    // and while its file is being written, as during its download.
    struct Run {
        const Case* c;
        bool streamed;
    };
    std::vector<Run> runs;
    for (const auto& c : cases) {
        // Holds a pointer into `cases`, which outlives the runs.
        runs.push_back({&c, false});
        if (c.format == ArchiveFormat::TarGz) runs.push_back({&c, true});
    }
    for (const auto& [case_of_run, streamed] : runs) {
        const Case& c = *case_of_run;
        const std::string what = std::string(c.what) + (streamed ? " (streamed)" : "");
        // The runs share one TestApp, so the folders of the run before are cleared and the old
        // game and its record are set up again each time.
        fs::remove_all(game);
        fs::remove_all(staging);
        write_file(game / "old.txt", "v1");
        store::Installed old;
        old.slug = flow_slug;
        old.dir = game.string();
        old.title = "Old";
        t.store->installed_put(old);
        const std::string bytes = make_archive(c.format, c.entries);
        // Also done for a streamed run, where write_in_steps then empties the file and writes it
        // again piece by piece.
        write_file(part, bytes);
        install::BuildManifest manifest;
        manifest.archive = c.format == ArchiveFormat::TarGz ? "tar.gz" : "zip";
        manifest.build_id = BuildHost::test_build_id;
        manifest.title = "New";
        // Lists the whole sandbox except the staging folder, taken after the old game and the
        // partial file are in place. A refused archive must leave exactly this list.
        const auto before = tree(t.sandbox.path(), "library/.space-rocks.staging");

        // Created only for a streamed run and kept alive across put_in_place, which is given a
        // pointer to it. For the other runs that pointer is null and the archive is unpacked from
        // the finished file.
        std::optional<install::StreamedUnpack> unpack;
        if (streamed) {
            unpack.emplace(ctx.executor, staging, bytes.size());
            write_in_steps(part, bytes, *unpack);
        }

        const Status s = install::put_in_place(ctx, t.library_dir, flow_slug, nullptr, manifest,
                                               install::Downloaded{part, bytes.size(), std::nullopt}, bytes.size(),
                                               unpack ? &*unpack : nullptr);

        // This guards the hard link case above all: writing "hl" through a link to target.txt
        // would change the text here, although no new file would appear.
        EXPECT_EQ(read_file(outside / "target.txt"), "keep") << what;
        EXPECT_EQ(tree(outside), (std::vector<std::string>{"target.txt"})) << what;
        if (!c.refusal.empty()) {
            ASSERT_FALSE(s.ok()) << what;
            EXPECT_EQ(s.error(), c.refusal) << what;
            EXPECT_EQ(tree(t.sandbox.path(), "library/.space-rocks.staging"), before) << what;
            EXPECT_EQ(read_file(game / "old.txt"), "v1") << what;
            EXPECT_EQ(t.store->installed_get(flow_slug)->title, "Old") << what;
            // A refused archive is not treated like a wrong hash: the download itself stays where
            // it is.
            EXPECT_TRUE(fs::exists(part)) << what;
        } else {
            ASSERT_TRUE(s.ok()) << what << ": " << s.error();
            auto files = tree(game);
            // The marker and the old game's file are taken out first, so that the rest can be
            // compared with what the archive alone should have delivered.
            files.erase(std::remove(files.begin(), files.end(), ".quilmor"), files.end());
            // The old folder's file, with no list to say whose it is, is kept.
            files.erase(std::remove(files.begin(), files.end(), "old.txt"), files.end());
            EXPECT_EQ(read_file(game / "old.txt"), "v1") << what;
            EXPECT_EQ(files, c.installed) << what;
            // "sub/link" is in the expected list, and a name says nothing about its kind. This
            // shows that it is a real folder and not the archive's link.
            for (const auto& f : files) EXPECT_FALSE(fs::is_symlink(game / f)) << what << ": " << f;
            EXPECT_EQ(t.store->installed_get(flow_slug)->title, "New") << what;
        }
    }
}

namespace {

// A tar.gz whose gzip stream is about as long as its data, so a byte offset
// of the download falls in a known file.
const std::string game_tgz =
    make_archive(ArchiveFormat::TarGz, {file_entry("SpaceRocks/Space_Rocks.x86_64", random_bytes(300000, 1), 0755),
                                        file_entry("SpaceRocks/data/level.pak", random_bytes(500000, 2))});
// The first file's 300,000 bytes lie well before this point and the second's 500,000 run past it.
// At 600,000 the first file can therefore be complete in the staging folder while the second is
// still partial.
constexpr uint64_t mid_stream = 600000;

// The whole game as unpacked, byte for byte.
void expect_whole_game(const fs::path& game) {
    // Compared by content and not just by size, because a resumed stream could give files of the
    // right length with wrong bytes.
    EXPECT_TRUE(same_bytes(read_file(game / "SpaceRocks/Space_Rocks.x86_64"), random_bytes(300000, 1)));
    EXPECT_TRUE(same_bytes(read_file(game / "SpaceRocks/data/level.pak"), random_bytes(500000, 2)));
    EXPECT_EQ(tree(game), (std::vector<std::string>{".quilmor", "SpaceRocks", "SpaceRocks/Space_Rocks.x86_64",
                                                    "SpaceRocks/data", "SpaceRocks/data/level.pak"}));
}

}  // namespace

// Held in the middle of its download, a tar.gz is already partly unpacked;
// a hash that then does not match leaves nothing of it, as a mismatch does
// for a ZIP.
TEST(StreamedInstall, AMismatchingHashAfterAStreamedUnpackLeavesNoStagingFolder) {
    Flow f(game_tgz, "tar.gz");
    Json m = f.host.manifest_for("tar.gz");
    m["sha256"] = std::string(64, 'a');
    f.host.set_manifest(flow_slug, m);
    BuildHost::Faults gate;
    gate.gate_at = mid_stream;
    f.host.set_faults(gate);
    const fs::path staging = install::staging_dir(f.t.library_dir, flow_slug);
    f.install();
    // The gate holds back the rest of the archive, so a complete first file in the staging folder
    // can only come from unpacking during the download. Waiting for its full 300,000 bytes makes
    // sure there is something to clean up when the hash fails.
    const bool unpacking = wait_until([&] {
        std::error_code ec;
        return fs::file_size(staging / "SpaceRocks/Space_Rocks.x86_64", ec) == 300000 && !ec;
    });
    f.host.open_gate();
    ASSERT_TRUE(unpacking) << "the first file was not unpacked during the download";
    const Json last = f.wait_final();
    EXPECT_EQ(last["phase"], "error");
    EXPECT_EQ(last["message"], "Download was corrupted (SHA-256 mismatch) – please try again.");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(f.game()));
    // A file whose hash is wrong cannot be resumed into a right one: it goes,
    // as it does for a ZIP, and the next try downloads it afresh.
    EXPECT_FALSE(fs::exists(f.part()));
    EXPECT_FALSE(f.t.store->installed_get(flow_slug));
}

// A pause and a lost connection in the middle of the stream: the unpacked
// files go, the downloaded bytes stay, and Resume unpacks again from the
// file's first byte before it goes on with the rest.
TEST(StreamedInstall, APauseOrALostConnectionMidStreamThenResumeEndsByteExact) {
    for (const bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "pause" : "lost connection");
        Flow f(game_tgz, "tar.gz");
        const fs::path staging = install::staging_dir(f.t.library_dir, flow_slug);
        BuildHost::Faults fault;
        // A pause needs the connection held open while the command is sent. A drop ends the job
        // without help, so that round has nothing to wait for.
        if (pause) {
            fault.gate_at = mid_stream;
        } else {
            fault.drop_after = mid_stream;
        }
        f.host.set_faults(fault);
        f.install();
        if (pause) {
            const bool held = wait_until([&] {
                std::error_code ec;
                // Both conditions are needed: the bytes fix the point from which the download
                // resumes, and the complete first file shows that the pause strikes after
                // unpacking has begun.
                return f.part_has(mid_stream) &&
                       fs::file_size(staging / "SpaceRocks/Space_Rocks.x86_64", ec) == 300000 && !ec;
            });
            f.command("install_pause");
            f.host.open_gate();
            ASSERT_TRUE(held);
        }
        const Json stopped = f.wait_final();
        if (pause) {
            EXPECT_EQ(stopped["phase"], "paused");
        } else {
            EXPECT_EQ(stopped["phase"], "error");
            EXPECT_TRUE(stopped["message"].get<std::string>().starts_with("Connection lost: ")) << stopped.dump();
        }
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_FALSE(fs::exists(f.game()));
        // The partial file must be an exact prefix of the archive, since both the resumed download
        // and the renewed unpacking build on it.
        EXPECT_TRUE(same_bytes(read_file(f.part()), game_tgz.substr(0, mid_stream)));

        f.host.set_faults({});
        f.install();
        ASSERT_EQ(f.wait_final(flow_slug, 2)["phase"], "done");
        // Only the missing bytes are fetched again. The first 600,000 are unpacked a second time
        // from the file on disk, not from the network.
        EXPECT_EQ(f.host.build_requests().back().range, "bytes=" + std::to_string(mid_stream) + "-");
        expect_whole_game(f.game());
        EXPECT_FALSE(fs::exists(f.part()));
        EXPECT_FALSE(fs::exists(staging));
        // The unpacking went on under "downloading"; verifying and
        // extracting are the last steps before done.
        const auto phases = f.phases();
        ASSERT_GE(phases.size(), 3u);
        // The list holds the events of both runs, so only its last three are compared.
        EXPECT_EQ(std::vector<std::string>(phases.end() - 3, phases.end()),
                  (std::vector<std::string>{"verifying", "extracting", "done"}));
    }
}

TEST(StreamedInstall, ACancelMidStreamLeavesNeitherTheUnpackedFilesNorTheDownload) {
    Flow f(game_tgz, "tar.gz");
    const fs::path staging = install::staging_dir(f.t.library_dir, flow_slug);
    BuildHost::Faults gate;
    gate.gate_at = mid_stream;
    f.host.set_faults(gate);
    f.install();
    // The mere existence of the file is enough here; a cancel has to clear away a half-written
    // file as well as a complete one.
    const bool unpacking = wait_until([&] { return fs::exists(staging / "SpaceRocks/Space_Rocks.x86_64"); });
    f.command("install_cancel");
    f.host.open_gate();
    ASSERT_TRUE(unpacking);
    EXPECT_EQ(f.wait_final()["phase"], "cancelled");
    EXPECT_FALSE(fs::exists(staging));
    // This is the difference from a pause: the downloaded bytes go too, so nothing is left to
    // resume.
    EXPECT_FALSE(fs::exists(f.part()));
    EXPECT_FALSE(fs::exists(f.game()));
}

// quilmor-cli install, run as a real process against a loopback store.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "install/install_fixtures.hpp"
#include "install/paths.hpp"
#include "install/replace.hpp"
#include "support/loopback_server.hpp"
#include "support/polling.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using namespace quilmor::test;

namespace {

// Splits at line ends. A final newline makes no empty last element, so "queued\nerror\n" gives two
// entries. Empty text gives an empty vector, on which front() and back() must not be called.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Shared by the tests below and built once. Random bytes hardly deflate, so the zip stays far
// longer than the 100000 bytes at which the pause test holds the transfer.
const std::string game_zip = make_archive(ArchiveFormat::ZipDeflate, {file_entry("run.sh", "#!/bin/sh\n", 0755),
                                                                      file_entry("data.bin", random_bytes(400000))});

}  // namespace

TEST(CliInstall, InstallsAndPrintsEachPhaseInOrder) {
    Sandbox box;
    BuildHost host(game_zip);
    host.set_manifest("space-rocks", host.manifest_for("zip"));
    // The store address and both folders go in through the environment, so the command stays
    // inside the sandbox.
    const EnvChanges env = {{"QUILMOR_API", host.base_url()},
                            {"QUILMOR_DATA_DIR", (box / "data").string()},
                            {"QUILMOR_LIBRARY_DIR", (box / "library").string()}};
    const auto r = run_process({QUILMOR_CLI_PATH, "install", "space-rocks"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto out = lines(r.out);
    // Five is the count of lines that come whatever the speed: queued, verifying, extracting, done
    // and the closing sentence. The check also makes front() and begin() + 1 below valid.
    ASSERT_GE(out.size(), 5u) << r.out;
    const std::string n = std::to_string(game_zip.size());
    EXPECT_EQ(out.front(), "queued");
    // Any "downloading" lines sit between "queued" and "verifying".
    out.erase(
        std::remove_if(out.begin() + 1, out.end(), [](const std::string& l) { return l.starts_with("downloading "); }),
        out.end());
    // With the timing-dependent lines gone, the whole list is compared, so a phase that is
    // missing, repeated or out of order fails. Each phase after "queued" shows the full zip size
    // on both sides of the slash.
    EXPECT_EQ(out, (std::vector<std::string>{"queued", "verifying " + n + "/" + n + " bytes",
                                             "extracting " + n + "/" + n + " bytes", "done " + n + "/" + n + " bytes",
                                             "Installed space-rocks"}));
    EXPECT_TRUE(fs::exists(box / "library/space-rocks/run.sh"));
    // This looks for the text as it stands in the file, including the space after the colon, so it
    // also depends on how the record is laid out.
    EXPECT_NE(read_file(box / "data/installed.json").find(R"("exe": "run.sh")"), std::string::npos);
}

// The window sends the game's look with `install`; from the terminal the look
// comes from the game's details, and a store without them still installs.
TEST(CliInstall, RecordsTheGamesArtFromItsDetailsOrInstallsWithoutIt) {
    // "?" would end the path unencoded, so the details would not be found.
    const std::string slug = "tea?time";
    const nlohmann::ordered_json details = {{"slug", slug},
                                            {"title", "Tea Time"},
                                            {"coverUrl", "https://img.example/tea.png"},
                                            {"coverGradient", "linear-gradient(135deg,#112233,#445566)"},
                                            {"glyph", "T"}};
    // The cover is a JSON value because a game without details is recorded with null there, while
    // its gradient and glyph are empty strings.
    const struct {
        const char* name;
        int details_status;
        nlohmann::ordered_json cover_url;
        const char* gradient;
        const char* glyph;
    } cases[] = {
        {"details answered", 200, "https://img.example/tea.png", "linear-gradient(135deg,#112233,#445566)", "T"},
        {"details refused", 500, nullptr, "", ""},
    };
    // A new sandbox for each case keeps the installed list at one record, which is why at(0)
    // further down is the right one.
    for (const auto& c : cases) {
        Sandbox box;
        BuildHost host(game_zip);
        host.set_manifest(slug, host.manifest_for("zip"));
        host.set_details(slug, c.details_status == 200 ? details : nlohmann::ordered_json{{"error", "down"}},
                         c.details_status);
        const EnvChanges env = {{"QUILMOR_API", host.base_url()},
                                {"QUILMOR_DATA_DIR", (box / "data").string()},
                                {"QUILMOR_LIBRARY_DIR", (box / "library").string()}};
        const auto r = run_process({QUILMOR_CLI_PATH, "install", slug}, env);
        ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        const auto seen = host.seen();
        ASSERT_FALSE(seen.empty()) << c.name;
        // The details are the first thing asked for. The host sees the slug whole as tea?time;
        // sent unencoded, the path would end at "tea".
        EXPECT_EQ(seen.front().path, "/api/launcher/games/" + slug) << c.name;

        // A second process reads the list, so the look must have been saved under the data folder
        // and not just held by the installing process.
        const auto listed = run_process({QUILMOR_CLI_PATH, "call", "installed_list"}, env);
        ASSERT_EQ(listed.exit_code, 0) << c.name << ": " << listed.err;
        const auto record = nlohmann::ordered_json::parse(listed.out)["installed"].at(0);
        EXPECT_EQ(record["slug"], slug) << c.name;
        EXPECT_EQ(record["coverUrl"], c.cover_url) << c.name;
        EXPECT_EQ(record["coverGradient"], c.gradient) << c.name;
        EXPECT_EQ(record["glyph"], c.glyph) << c.name;
    }
}

// No manifest is set for this slug, so the job fails right after it is queued. The message goes to
// stderr alone; stdout carries just the phase names.
TEST(CliInstall, AFailedInstallPrintsTheMessageAndExitsNonZero) {
    Sandbox box;
    BuildHost host(game_zip);
    const auto r = run_process({QUILMOR_CLI_PATH, "install", "missing-game"},
                               {{"QUILMOR_API", host.base_url()},
                                {"QUILMOR_DATA_DIR", (box / "data").string()},
                                {"QUILMOR_LIBRARY_DIR", (box / "library").string()}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Game not found\n");
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"queued", "error"}));
}

TEST(CliInstall, CtrlCPausesAndKeepsThePartialFile) {
    Sandbox box;
    BuildHost host(game_zip);
    host.set_manifest("space-rocks", host.manifest_for("zip"));
    BuildHost::Faults gate;
    // The host sends 100000 bytes and then holds the rest until open_gate(), which gives the test
    // a fixed point in the middle of the transfer.
    gate.gate_at = 100000;
    host.set_faults(gate);

    ChildOptions options;
    options.env = {{"QUILMOR_API", host.base_url()},
                   {"QUILMOR_DATA_DIR", (box / "data").string()},
                   {"QUILMOR_LIBRARY_DIR", (box / "library").string()}};
    // Files take the output because the child runs on while the test watches the partial file;
    // they are read after it has ended.
    options.out = Output::to_file(box / "out.txt");
    options.err = Output::to_file(box / "err.txt");
    ChildProcess cli({QUILMOR_CLI_PATH, "install", "space-rocks"}, options);

    const fs::path part = install::part_path(box / "library", "space-rocks", BuildHost::test_build_id);
    // The file does not exist at first. With an error code, file_size then reports the failure
    // instead of throwing, and the poll simply goes on.
    const bool held = wait_until([&] {
        std::error_code ec;
        return fs::file_size(part, ec) == 100000 && !ec;
    });
    // The order matters: signal, wait, then open the gate. With the gate opened first, the
    // remaining 300000 bytes or so could arrive before the pause and the install would finish.
    cli.signal(SIGINT);
    // Let the pause request reach the job before more data does.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    host.open_gate();
    const auto exit_code = cli.wait(std::chrono::seconds(60));
    ASSERT_TRUE(held);
    // 130 is an exit of its own after SIGINT; a death by the signal would read -2.
    EXPECT_EQ(exit_code, 130);
    // The bytes released by the gate came after the pause request and must not have been added to
    // the file.
    EXPECT_EQ(fs::file_size(part), 100000u);
    EXPECT_NE(read_file(box / "err.txt").find("Paused"), std::string::npos) << read_file(box / "err.txt");
    EXPECT_EQ(lines(read_file(box / "out.txt")).back(), "paused 100000/" + std::to_string(game_zip.size()) + " bytes");
}

namespace {

// One build as the update tests need it: the archive to serve, what the game folder must hold
// afterwards, and the id that the record must name.
struct Version {
    std::string zip;
    std::vector<std::string> files;  // the folder's expected content
    std::string build_id;
};

// File names carry the tag, so files left from another version show up in the folder listing. The
// expected names also hold the "data" folder and ".quilmor", which the archive has no entry for:
// version("one", 30, ...) expects 33 names.
Version version(const std::string& tag, int count, const std::string& build_id) {
    std::vector<ArchiveEntry> entries = {file_entry("run.sh", "#!/bin/sh\necho " + tag + "\n", 0755)};
    std::vector<std::string> files = {".quilmor", "data", "run.sh"};
    for (int i = 0; i < count; ++i) {
        const std::string name = "data/" + tag + "-" + std::to_string(i) + ".bin";
        entries.push_back(file_entry(name, tag + random_bytes(2000)));
        files.push_back(name);
    }
    // Sorted as plain text, to be compared with tree() as a list: data/one-10.bin comes before
    // data/one-2.bin.
    std::sort(files.begin(), files.end());
    return {make_archive(ArchiveFormat::ZipDeflate, entries), files, build_id};
}

// Members are initialised in the order they are declared, and later ones use earlier ones: library
// needs box, game needs library, and host needs the zip of v1. Keep that order when adding
// members.
struct UpdateBox {
    Sandbox box;
    fs::path library = box / "library";
    fs::path game = library / "space-rocks";
    EnvChanges env;
    Version v1 = version("one", 30, "1111aaaa-0000-0000-0000-000000000001");
    Version v2 = version("two", 40, "2222bbbb-0000-0000-0000-000000000002");
    BuildHost host{v1.zip};

    UpdateBox() {
        // Filled in the body because the address is known only once the host exists.
        env = {{"QUILMOR_API", host.base_url()},
               {"QUILMOR_DATA_DIR", (box / "data").string()},
               {"QUILMOR_LIBRARY_DIR", library.string()}};
        host.set_manifest("space-rocks", host.manifest_for("zip", v1.build_id));
    }
    // The extra variables apply to this one run and win over the common ones. The crash setting
    // therefore does not reach the next command, which has to recover.
    ProcessResult cli(std::vector<std::string> args, EnvChanges extra = {}) const {
        args.insert(args.begin(), QUILMOR_CLI_PATH);
        EnvChanges all = env;
        for (const auto& [name, value] : extra) all[name] = value;
        return run_process(args, all);
    }
    void publish_v2() {
        // The bytes change before the manifest is made, since manifest_for is given no bytes and
        // describes the build the host holds. The new build id is what sets this release apart
        // from v1.
        host.set_build(v2.zip);
        host.set_manifest("space-rocks", host.manifest_for("zip", v2.build_id));
    }
    std::string recorded_build() const {
        const auto map = nlohmann::json::parse(read_file(box / "data/installed.json"));
        return map.at("space-rocks").at("buildId").get<std::string>();
    }
    // The folder holds one whole version and the record names it.
    void expect_whole(const Version& v) const {
        // Four things must agree: the files, the build id in the record, and the absence of both
        // the set-aside and the staging folder.
        EXPECT_EQ(tree(game), v.files);
        EXPECT_EQ(recorded_build(), v.build_id);
        EXPECT_FALSE(fs::exists(install::aside_dir(library, "space-rocks")));
        EXPECT_FALSE(fs::exists(install::staging_dir(library, "space-rocks")));
    }
};

}  // namespace

// The update is killed outright at each step of the replacement; the next
// start of any Quilmor process that may write finishes or undoes it.
TEST(CliInstall, AnUpdateKilledAtAnyStepLeavesOneWholeVersionAndAMatchingRecord) {
    struct Case {
        const char* step;
        bool new_kept;
    };
    // The saved record is the turning point. At "replace-new-in-place" the new files are already
    // there, but the record still names v1, so v1 comes back; once the record is saved, v2 stays.
    const Case cases[] = {{"replace-old-aside", false},
                          {"replace-new-in-place", false},
                          {"replace-record-saved", true},
                          {"replace-old-half-deleted", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        UpdateBox u;
        ASSERT_EQ(u.cli({"install", "space-rocks"}).exit_code, 0);
        u.expect_whole(u.v1);
        u.publish_v2();

        const auto killed = u.cli({"install", "space-rocks"}, {{"QUILMOR_TEST_CRASH_AT", c.step}});
        // A death by signal reads as the negative signal number, here -9. It proves that the named
        // step was reached; an update that ran through would give 0.
        ASSERT_EQ(killed.exit_code, -SIGKILL) << killed.err;
        // What the crash left: the hidden old folder is still there.
        EXPECT_TRUE(fs::exists(install::aside_dir(u.library, "space-rocks")));

        // A command that changes nothing here, but is one that may write.
        const auto next = u.cli({"call", "install_pause", R"({"slug":"space-rocks"})"});
        ASSERT_EQ(next.exit_code, 0) << next.err;
        u.expect_whole(c.new_kept ? u.v2 : u.v1);

        if (!c.new_kept) {
            // The download was kept: installing again only unpacks.
            const size_t sent = u.host.body_bytes_sent();
            // The host's count of sent body bytes was taken just before, so an equal count
            // afterwards means the build was not sent again.
            ASSERT_EQ(u.cli({"install", "space-rocks"}).exit_code, 0);
            u.expect_whole(u.v2);
            EXPECT_EQ(u.host.body_bytes_sent(), sent);
        }
    }
}

// The hidden name could, however unlikely, be the user's own folder in a
// library that is their home folder: it is never deleted or moved.
TEST(CliInstall, AFolderOfTheUsersUnderTheHiddenNameIsNeverTouched) {
    UpdateBox u;
    ASSERT_EQ(u.cli({"install", "space-rocks"}).exit_code, 0);
    // This is the very name the update wants for the old version. The folder is made after the
    // first install, so only the replacement meets it.
    const fs::path theirs = install::aside_dir(u.library, "space-rocks");
    fs::create_directories(theirs);
    write_file(theirs / "notes.txt", "mine");
    u.publish_v2();

    const auto r = u.cli({"install", "space-rocks"});
    EXPECT_EQ(r.exit_code, 1);
    // The name is taken, so the update stops with v1 still in place; the checks below confirm its
    // files, its record and the user's folder.
    EXPECT_EQ(r.err, "Could not replace the old version: File exists (os error 17)\n");
    EXPECT_EQ(tree(u.game), u.v1.files);
    EXPECT_EQ(u.recorded_build(), u.v1.build_id);
    EXPECT_EQ(read_file(theirs / "notes.txt"), "mine");
    EXPECT_EQ(tree(theirs), std::vector<std::string>{"notes.txt"});
}

// A slug that is not UTF-8 is refused before anything is asked: the job's
// events would name it otherwise, and the command would wait for ever.
TEST(CliInstall, ASlugThatIsNotUtf8IsRefusedAtOnce) {
    Sandbox box;
    BuildHost host(game_zip);
    const EnvChanges env = {{"QUILMOR_API", host.base_url()},
                            {"QUILMOR_DATA_DIR", (box / "data").string()},
                            {"QUILMOR_LIBRARY_DIR", (box / "library").string()}};
    // All three commands take a slug and must refuse it alike. The byte 0xff cannot occur in
    // UTF-8.
    for (const char* command : {"install", "verify", "repair"}) {
        const auto r = run_process({QUILMOR_CLI_PATH, command, "g\xff"}, env);
        EXPECT_NE(r.exit_code, 0) << command;
        EXPECT_EQ(r.err, "Invalid game identifier\n") << command;
    }
    EXPECT_TRUE(host.seen().empty());
}

// One SIGTERM pauses the install and ends the command; the partial file is kept.
TEST(CliInstall, OneTerminationPausesAndEndsTheCommand) {
    Sandbox box;
    // 3 MiB in pieces of 16 KiB are 192 pieces; at 20 ms each they take nearly four seconds, so a
    // signal after half a second lands mid-download. The bytes need not be a zip, as unpacking is
    // never reached.
    BuildHost host(random_bytes(3 << 20));
    BuildHost::Faults slow;
    slow.piece = 16 * 1024;
    slow.piece_delay = std::chrono::milliseconds(20);
    host.set_faults(slow);
    host.set_manifest("space-rocks", host.manifest_for("zip"));
    const EnvChanges env = {{"QUILMOR_API", host.base_url()},
                            {"QUILMOR_DATA_DIR", (box / "data").string()},
                            {"QUILMOR_LIBRARY_DIR", (box / "library").string()}};
    ChildOptions options;
    options.env = env;
    options.err = Output::pipe();
    ChildProcess cli({QUILMOR_CLI_PATH, "install", "space-rocks"}, options);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cli.signal(SIGTERM);
    // The deadline turns a command that does not end into a reported timeout.
    const auto r = cli.collect(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 130) << r.err;
    EXPECT_NE(r.err.find("Paused"), std::string::npos) << r.err;
    // How much had arrived depends on timing, so the test asks only that something was kept.
    EXPECT_FALSE(fs::is_empty(box / "library/.quilmor-downloads"));
}

/*
 * These tests send uninstall, open-folder and disk-usage calls to a test app and compare its
 * answers with what is left on disk and in the store. Each test first puts installation records in
 * the store, since the calls find a game's folder through its record. Uninstalling deletes a
 * folder only if it carries a marker file and is not the library, the home folder or something
 * above them. Disk usage measures the folders again and writes corrected sizes back to the
 * records. The last test checks the folder measurement by itself.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "install/dir_size.hpp"
#include "install/downloads.hpp"
#include "install/uninstall.hpp"
#include "os/gio_opener.hpp"
#include "support/sandbox.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using Json = nlohmann::ordered_json;

namespace {

// The folder is stored just as given, without tidying, so tests can plant records whose path
// contains `.` or `..`. The title follows from the slug, which the disk usage test relies on in
// its expected text.
store::Installed game(const std::string& slug, const fs::path& dir) {
    store::Installed r;
    r.slug = slug;
    r.title = "Title of " + slug;
    r.dir = dir.string();
    r.exe = "game.sh";
    return r;
}

}  // namespace

// Only a folder carrying our marker is deleted; any other keeps its files
// and the answer says so. The record goes either way.
TEST(Uninstall, FolderCasesAndTheRecordGoes) {
    // Link and Folder put something of the right name in place that is not a regular file; neither
    // counts as a marker.
    enum class Marker { None, File, Link, Folder };
    const struct {
        const char* name;
        const char* folder;
        bool in_library;
        Marker marker;
        bool exists;
        // Also true for a folder that was gone beforehand: the user gets the same plain answer as
        // after a deletion.
        bool deleted;
    } cases[] = {
        {"marked, outside the library", "my-game", false, Marker::File, true, true},
        {"marked, inside the library", "my-game", true, Marker::File, true, true},
        {"unmarked, outside the library", "my-game", false, Marker::None, true, false},
        {"unmarked, inside the library", "MyStuff", true, Marker::None, true, false},
        {"the downloads folder", ".quilmor-downloads", true, Marker::None, true, false},
        {"a marker that is a link", "my-game", true, Marker::Link, true, false},
        {"a marker that is a folder", "my-game", true, Marker::Folder, true, false},
        {"already gone", "my-game", true, Marker::None, false, true},
    };
    for (const auto& c : cases) {
        test::TestApp t;
        const fs::path dir = (c.in_library ? t.library_dir : t.sandbox / "elsewhere") / c.folder;
        if (c.exists) {
            // Gives a folder that is kept some contents, so the test can tell an untouched folder
            // from one that was emptied.
            test::write_file(dir / "data" / "level.bin", "1234");
            if (c.marker == Marker::File) test::write_file(dir / ".quilmor", "x");
            if (c.marker == Marker::Folder) fs::create_directories(dir / ".quilmor");
            if (c.marker == Marker::Link) {
                test::write_file(t.sandbox / "some-marker", "x");
                fs::create_symlink(t.sandbox / "some-marker", dir / ".quilmor");
            }
        }
        t.store->installed_put(game("my-game", dir));
        auto a = t.call("uninstall", R"({"slug":"my-game"})");
        EXPECT_TRUE(a.ok) << c.name << ": " << a.text;
        // The folder may remain only if it was there and was not to be deleted; for `already gone`
        // this comes to false.
        EXPECT_EQ(fs::exists(dir), c.exists && !c.deleted) << c.name;
        // A kept folder is still a successful answer, but it carries a message naming the folder.
        // In the other cases the answer is null.
        if (c.exists && !c.deleted) {
            EXPECT_EQ(test::read_file(dir / "data" / "level.bin"), "1234") << c.name;
            EXPECT_EQ(a.text, Json({{"message", install::kept_folder_text(dir.string())}}).dump()) << c.name;
        } else {
            EXPECT_EQ(a.text, "null") << c.name;
        }
        EXPECT_FALSE(t.store->installed_get("my-game")) << c.name;
        // Reads the file itself, so a record removed only in memory would fail here.
        EXPECT_EQ(test::read_file(t.data_dir / "installed.json"), "{}") << c.name;
    }
}

TEST(Uninstall, NeverDeletesTheLibraryItsAncestorsHomeOrRoot) {
    test::TestApp t;
    test::EnvGuard env;
    // Points the home folder into the sandbox, so that the test has a home it can mark and, if the
    // check failed, lose.
    env.set("HOME", (t.sandbox / "home").string());
    fs::create_directories(t.sandbox / "home");
    test::write_file(t.library_dir / "other-game" / "keep.txt", "precious");
    // The library and the home folder both get a marker; otherwise a missing marker could be the
    // reason they survive, and the path check would go untested.
    test::write_file(t.library_dir / ".quilmor", "a marker does not make the library deletable");
    test::write_file(t.sandbox / "home" / ".quilmor", "nor the home folder");
    // The same folders appear in several spellings: `.` and `other-game/..` both lead back to the
    // library, and the last entry climbs several levels above it. Comparing the paths as plain
    // text would miss these.
    const fs::path dangerous[] = {
        t.library_dir,
        t.library_dir / ".",
        t.library_dir / "other-game" / "..",
        t.sandbox.path(),
        t.sandbox / "home",
        "/",
        t.library_dir / ".." / ".." / ".." / ".." / ".." / ".." / "..",
    };
    for (const auto& dir : dangerous) {
        t.store->installed_put(game("bad", dir));
        auto a = t.call("uninstall", R"({"slug":"bad"})");
        // Refusing to delete the folder is not an error: the call succeeds and the record goes, so
        // a bad path does not leave an entry that can never be removed.
        EXPECT_TRUE(a.ok) << dir;
        EXPECT_FALSE(t.store->installed_get("bad")) << dir;
        EXPECT_EQ(test::read_file(t.library_dir / "other-game" / "keep.txt"), "precious") << dir;
        EXPECT_TRUE(fs::exists(t.sandbox / "home" / ".quilmor"));
    }
    // A dot-dot path that only looks as if it were inside the library.
    test::write_file(t.sandbox / "outside" / "keep.txt", "x");
    t.store->installed_put(game("sneaky", t.library_dir / ".." / "outside"));
    EXPECT_TRUE(t.call("uninstall", R"({"slug":"sneaky"})").ok);
    EXPECT_TRUE(fs::exists(t.sandbox / "outside" / "keep.txt"));
}

TEST(Uninstall, RefusedWhileRunningAndNothingToDoWithoutARecord) {
    test::TestApp t;
    const auto dir = t.library_dir / "busy";
    test::write_file(dir / "game.sh", "#!/bin/sh\n");
    t.store->installed_put(game("busy", dir));
    // The slug is reserved first and marked as started afterwards; uninstalling must then be
    // refused before files or record are touched.
    ASSERT_TRUE(t.app->running.reserve("busy"));
    t.app->running.started("busy", 1);
    auto a = t.call("uninstall", R"({"slug":"busy"})");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Close the game first.");
    EXPECT_TRUE(fs::exists(dir / "game.sh"));
    EXPECT_TRUE(t.store->installed_get("busy"));

    // Without a record the call succeeds and does nothing, so uninstalling a game a second time is
    // no error.
    auto none = t.call("uninstall", R"({"slug":"never-installed"})");
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.text, "null");
}

TEST(Uninstall, ADeletionFailureKeepsTheRecord) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may delete anything";
    test::TestApp t;
    const auto dir = t.library_dir / "locked";
    test::write_file(dir / "inner" / "file", "x");
    // Without the marker the folder would simply be kept and the call would succeed, never
    // reaching the deletion that has to fail.
    test::write_file(dir / ".quilmor", "installed by the Quilmor app\n");
    // Removing a file needs write permission on the folder that holds it. Read and execute still
    // let `inner` be listed, so the failure comes at the deletion of `file`.
    fs::permissions(dir / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    t.store->installed_put(game("locked", dir));
    auto a = t.call("uninstall", R"({"slug":"locked"})");
    EXPECT_FALSE(a.ok);
    // Tests only that the text starts this way, since the rest depends on the system's error.
    EXPECT_EQ(a.text.rfind("Could not delete files: ", 0), 0u) << a.text;
    // The record has to stay, because a later attempt finds the folder through it.
    EXPECT_TRUE(t.store->installed_get("locked"));
}

TEST(OpenFolder, OpensTheLibraryOrAGameAndPassesOnTheOpenersReason) {
    test::TestApp t;
    fs::create_directories(t.library_dir / "g");
    t.store->installed_put(game("g", t.library_dir / "g"));
    // Deleted by hand since it was installed.
    t.store->installed_put(game("gone", t.library_dir / "gone"));
    const struct {
        const char* args;
        std::string answer;  // empty: opened
    } cases[] = {
        {"{}", ""},
        {R"({"slug":"g"})", ""},
        {R"({"slug":"nope"})", "Not installed"},
        {R"({"slug":"gone"})",
         "Could not open " + (t.library_dir / "gone").string() + ": No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        const auto a = t.call("open_folder", c.args);
        EXPECT_EQ(a.ok, c.answer.empty()) << c.args;
        EXPECT_EQ(a.text, c.answer.empty() ? "null" : c.answer) << c.args;
    }
    // Exactly two paths, in call order: the cases that fail must not reach the opener as opened
    // folders.
    EXPECT_EQ(t.opener.opened(), (std::vector<std::string>{t.library_dir.string(), (t.library_dir / "g").string()}));
}

TEST(OpenFolder, TheDesktopsOpenerReportsAMissingFolderInTheSystemsWords) {
    test::TestApp t;
    // No applications and no portal: whatever GIO does, it can start nothing.
    t.env.set("XDG_DATA_HOME", (t.sandbox / "share").string());
    // Neither variable leads to an existing folder, so GIO finds no installed application entries
    // through them.
    t.env.set("XDG_DATA_DIRS", (t.sandbox / "share").string());
    t.env.unset("GTK_USE_PORTAL");
    const fs::path gone = t.library_dir / "gone";
    os::GioOpener gio;
    const Status opened = gio.open_path(gone);
    // Stops the test here on success, because the error text is read next.
    ASSERT_FALSE(opened.ok());
    // GLib's own words (translated where a runner sets a language): they name the path.
    EXPECT_NE(opened.error().find(gone.string()), std::string::npos) << opened.error();
}

TEST(DiskUsage, MeasuresNowCorrectsStaleSizesAndSortsKeys) {
    test::TestApp t;
    const auto dir = t.library_dir / "g";
    test::write_file(dir / "a.bin", std::string(1000, 'a'));
    auto record = game("g", dir);
    record.size_bytes = 1000;
    t.store->installed_put(record);
    // Puts the size of 1000 on disk before the folder grows, so the last check can tell that the
    // disk usage call itself saved the new one.
    t.store->save_installed();
    // Added by hand after installation, plus a link that must not be followed.
    test::write_file(dir / "saves" / "slot1", std::string(24, 's'));
    test::write_file(t.sandbox / "big-elsewhere", std::string(5000, 'x'));
    fs::create_symlink(t.sandbox / "big-elsewhere", dir / "link");
    test::write_file(t.library_dir / ".quilmor-downloads" / "x-1-2-3-4-5.part", std::string(77, 'p'));
    // This description belongs to a download, but the total below stays at the 77 bytes of the
    // partial file, so it is not counted.
    test::write_file(install::look_path(t.library_dir, "x"), R"({"title":"X"})");

    auto a = t.call("disk_usage");
    ASSERT_TRUE(a.ok);
    auto usage = Json::parse(a.text);
    std::vector<std::string> keys;
    for (auto it = usage.begin(); it != usage.end(); ++it) keys.push_back(it.key());
    // The parsed type keeps keys in the order of the text. A sorting JSON type would make this
    // check pass whatever order was sent.
    EXPECT_EQ(keys, (std::vector<std::string>{"diskBytes", "downloadsBytes", "freeBytes", "games", "gamesBytes",
                                              "libraryDir"}));
    // 1000 bytes from a.bin and 24 from the save make 1024; the 5000 bytes behind the link are
    // left out.
    EXPECT_EQ(usage["games"][0].dump(),
              R"({"dir":")" + dir.string() + R"(","sizeBytes":1024,"slug":"g","title":"Title of g"})");
    EXPECT_EQ(usage["gamesBytes"], 1024u);
    EXPECT_EQ(usage["downloadsBytes"], 77u);
    // The real size depends on the machine, so only a value above zero can be expected.
    EXPECT_GT(usage["diskBytes"].get<uint64_t>(), 0u);
    EXPECT_EQ(t.store->installed_get("g")->size_bytes, 1024u);
    EXPECT_NE(test::read_file(t.data_dir / "installed.json").find("\"sizeBytes\": 1024"), std::string::npos);
}

TEST(DiskUsage, MissingLibraryReportsItsParentsVolumeAndNothingAtAllGivesZero) {
    test::TestApp t;
    auto usage = Json::parse(t.call("disk_usage").text);  // the library folder does not exist yet
    EXPECT_GT(usage["diskBytes"].get<uint64_t>(), 0u);
    EXPECT_EQ(usage["games"].size(), 0u);

    // Here the parent folder is missing too, unlike above, so there is no volume to ask and both
    // figures are 0 instead of an error.
    const auto nowhere = (t.sandbox / "a" / "b" / "c").string();
    // The settings are replaced as a whole, so they are copied first and only the library folder
    // is changed.
    store::Settings s = t.store->settings();
    s.library_dir = nowhere;
    t.store->replace_settings(s);
    auto none = Json::parse(t.call("disk_usage").text);
    EXPECT_EQ(none["freeBytes"], 0u);
    EXPECT_EQ(none["diskBytes"], 0u);
    EXPECT_EQ(none["libraryDir"], nowhere);
}

TEST(DirSize, CountsEveryRegularFileBelowAndNeverFollowsALink) {
    test::Sandbox box;
    const fs::path game = box / "game";
    test::write_file(game / "a.bin", std::string(1000, 'a'));
    test::write_file(game / "data/deep/b.bin", std::string(234, 'b'));
    test::write_file(game / ".hidden", "xyz");
    fs::create_directories(game / "empty");
    test::write_file(box / "outside/big.bin", std::string(100000, 'c'));
    fs::create_symlink(box / "outside/big.bin", game / "link-to-file");
    fs::create_directory_symlink(box / "outside", game / "link-to-folder");
    ::mkfifo((game / "pipe").c_str(), 0600);

    // The hidden file counts with its 3 bytes, giving 1237 in all. The empty folder, the pipe and
    // the 100000 bytes behind the two links add nothing.
    EXPECT_EQ(install::dir_size(game), 1000u + 234u + 3u);
    EXPECT_EQ(install::dir_size(game / "data"), 234u);
    // A missing folder measures as 0 and needs no check by the caller beforehand.
    EXPECT_EQ(install::dir_size(box / "missing"), 0u);
    EXPECT_EQ(install::dir_size(game / "a.bin"), 0u) << "a file is not a folder";
}

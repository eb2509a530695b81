// The game's own files through updates, and verify and repair, run as the
// real quilmor-cli against a loopback store and build host.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "install/extract.hpp"
#include "install/file_list.hpp"
#include "install/install_fixtures.hpp"
#include "install/paths.hpp"
#include "install/replace.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using namespace quilmor::test;

namespace {

constexpr const char* slug = "moth-garden";
constexpr const char* build_one = "1111aaaa-0000-0000-0000-000000000001";
constexpr const char* build_two = "2222bbbb-0000-0000-0000-000000000002";

std::string big(const std::string& tag, size_t n) { return tag + random_bytes(n); }

// Two builds of one game: the second changes the executable and the default
// settings, drops a file and adds one.
const std::vector<ArchiveEntry> v1_entries = {
    file_entry("run.sh", "#!/bin/sh\necho one\n", 0755),
    file_entry("user.cfg", "volume=5\n"),
    file_entry("data/level1.bin", big("one", 300000)),
    file_entry("data/old.bin", big("old", 1000)),
    dir_entry("saves/"),
    link_entry(ArchiveEntry::Type::Symlink, "start", "run.sh"),
};
const std::vector<ArchiveEntry> v2_entries = {
    file_entry("run.sh", "#!/bin/sh\necho two\n", 0755),
    file_entry("user.cfg", "volume=7\n"),
    file_entry("data/level1.bin", big("two", 300000)),
    file_entry("data/level2.bin", big("new", 200000)),
    file_entry("settings.ini", "build default\n"),
    dir_entry("saves/"),
    link_entry(ArchiveEntry::Type::Symlink, "start", "run.sh"),
};

struct Game {
    Sandbox box;
    fs::path data = box / "data";
    fs::path library = box / "library";
    fs::path dir = library / slug;
    std::string v1 = make_archive(ArchiveFormat::ZipDeflate, v1_entries);
    std::string v2 = make_archive(ArchiveFormat::ZipDeflate, v2_entries);
    BuildHost host{v1};
    EnvChanges env;
    // A command line that runs the CLI as another user (empty: as we are).
    std::vector<std::string> run_as;

    explicit Game(const std::string& archive = "zip") {
        if (archive == "tar.gz") {
            v1 = make_archive(ArchiveFormat::TarGz, v1_entries);
            v2 = make_archive(ArchiveFormat::TarGz, v2_entries);
            host.set_build(v1);
        }
        m_archive = archive;
        env = {{"QUILMOR_API", host.base_url()},
               {"QUILMOR_DATA_DIR", data.string()},
               {"QUILMOR_LIBRARY_DIR", library.string()}};
        host.set_manifest(slug, host.manifest_for(archive, build_one));
    }
    ProcessResult cli(std::vector<std::string> args, EnvChanges extra = {}) const {
        args.insert(args.begin(), QUILMOR_CLI_PATH);
        args.insert(args.begin(), run_as.begin(), run_as.end());
        EnvChanges all = env;
        for (const auto& [name, value] : extra) all[name] = value;
        return run_process(args, all);
    }
    void publish_v2() {
        host.set_build(v2);
        host.set_manifest(slug, host.manifest_for(m_archive, build_two));
    }
    std::string recorded_build() const {
        const auto map = nlohmann::json::parse(read_file(data / "installed.json"));
        return map.at(slug).at("buildId").get<std::string>();
    }
    // What the game makes after its first start.
    void play_and_save() const {
        fs::create_directories(dir / "saves");
        write_file(dir / "saves/slot1.sav", "forty hours");
        write_file(dir / "screenshot.png", "png");
        fs::create_directories(dir / "mods/empty");
    }

  private:
    std::string m_archive;
};

bool lines_equal(const std::string& text, std::vector<std::string> expected) {
    std::vector<std::string> got;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("verifying ") && !line.starts_with("repairing ") && !line.starts_with("downloading ") &&
            !line.starts_with("extracting ")) {
            got.push_back(line);
        }
    }
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    return got == expected;
}

}  // namespace

TEST(GameFiles, TheInstallRecordsEveryFileFolderAndLinkWithItsDigest) {
    Game g;
    ASSERT_EQ(g.cli({"install", slug}).exit_code, 0);
    const auto list = install::load_file_list(g.data, slug, build_one);
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> paths;
    for (const auto& e : list->entries) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"data", "data/level1.bin", "data/old.bin", "run.sh", "saves", "start",
                                               "user.cfg"}));
    const install::ListedEntry* run = list->find("run.sh");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->mode, 0755u);
    EXPECT_EQ(run->size, read_file(g.dir / "run.sh").size());
    const install::ListedEntry* level = list->find("data/level1.bin");
    ASSERT_NE(level, nullptr);
    // The digest computed while unpacking is the file's.
    const auto r = run_process({"/usr/bin/sha256sum", (g.dir / "data/level1.bin").string()});
    EXPECT_EQ(level->sha256, r.out.substr(0, 64));
    EXPECT_EQ(list->find("start")->target, "run.sh");
    // The registry keeps no file list; uninstall takes the list along.
    EXPECT_EQ(read_file(g.data / "installed.json").find("level1.bin"), std::string::npos);
    ASSERT_EQ(g.cli({"call", "uninstall", R"({"slug":"moth-garden"})"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(install::file_lists_dir(g.data, slug)));
}

// What an update does with each kind of file in the old folder.
TEST(GameFiles, AnUpdateKeepsWhatTheGameMadeAndReplacesWhatTheBuildShipped) {
    struct Case {
        const char* name;
        const char* archive;
        bool drop_list;
    };
    for (const Case& c : {Case{"zip", "zip", false}, Case{"tar.gz", "tar.gz", false}, Case{"no list", "zip", true}}) {
        SCOPED_TRACE(c.name);
        Game g(c.archive);
        ASSERT_EQ(g.cli({"install", slug}).exit_code, 0);
        g.play_and_save();
        // The user changes a setting the build shipped, and the game writes
        // a settings file the next build will ship too.
        write_file(g.dir / "user.cfg", "volume=1\n");
        write_file(g.dir / "settings.ini", "mine\n");
        if (c.drop_list) fs::remove_all(install::file_lists_dir(g.data, slug));
        g.publish_v2();
        const auto r = g.cli({"install", slug});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(g.recorded_build(), build_two);

        // The game's own files, at the same paths.
        EXPECT_EQ(read_file(g.dir / "saves/slot1.sav"), "forty hours");
        EXPECT_EQ(read_file(g.dir / "screenshot.png"), "png");
        EXPECT_TRUE(fs::is_directory(g.dir / "mods/empty"));
        // A file the game made where the new build ships one: the game's
        // wins; without a list nothing says it was the game's.
        EXPECT_EQ(read_file(g.dir / "settings.ini"), c.drop_list ? "build default\n" : "mine\n");
        // The build's own files are the new build's: a changed one too.
        EXPECT_EQ(read_file(g.dir / "run.sh"), "#!/bin/sh\necho two\n");
        EXPECT_EQ(read_file(g.dir / "user.cfg"), "volume=7\n");
        EXPECT_TRUE(fs::exists(g.dir / "data/level2.bin"));
        if (c.drop_list) {
            // Without a list nothing tells the old build's leftovers from
            // the game's files: it is kept.
            EXPECT_TRUE(fs::exists(g.dir / "data/old.bin"));
        } else {
            EXPECT_FALSE(fs::exists(g.dir / "data/old.bin"));
        }
        EXPECT_FALSE(fs::exists(install::aside_dir(g.library, slug)));

        // The new list leaves out the file the game's own displaced, so
        // verify never calls it damage and repair never writes over it.
        const auto list = install::load_file_list(g.data, slug, build_two);
        ASSERT_TRUE(list.has_value());
        EXPECT_EQ(list->find("settings.ini") == nullptr, !c.drop_list);
        EXPECT_NE(list->find("run.sh"), nullptr);
        EXPECT_FALSE(fs::exists(install::file_list_path(g.data, slug, build_one)));
        const auto v = g.cli({"verify", slug});
        EXPECT_EQ(v.exit_code, 0) << v.out << v.err;
    }
}

// A kill at each step of an update with files of the game's: the next start
// leaves one whole version and every one of them.
TEST(GameFiles, AnUpdateKilledAtAnyStepKeepsEveryFileOfTheGames) {
    struct Case {
        const char* step;
        bool new_kept;
    };
    const Case cases[] = {{"carry-first-kept", false},    {"carry-done", false},
                          {"replace-old-aside", false},   {"replace-new-in-place", false},
                          {"replace-record-saved", true}, {"replace-old-half-deleted", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Game g;
        ASSERT_EQ(g.cli({"install", slug}).exit_code, 0);
        g.play_and_save();
        g.publish_v2();
        const auto killed = g.cli({"install", slug}, {{"QUILMOR_TEST_CRASH_AT", c.step}});
        ASSERT_EQ(killed.exit_code, -SIGKILL) << killed.err;

        const auto next = g.cli({"call", "install_pause", R"({"slug":"moth-garden"})"});
        ASSERT_EQ(next.exit_code, 0) << next.err;
        EXPECT_EQ(g.recorded_build(), c.new_kept ? build_two : build_one);
        EXPECT_EQ(read_file(g.dir / "run.sh"), c.new_kept ? "#!/bin/sh\necho two\n" : "#!/bin/sh\necho one\n");
        EXPECT_EQ(read_file(g.dir / "saves/slot1.sav"), "forty hours");
        EXPECT_EQ(read_file(g.dir / "screenshot.png"), "png");
        EXPECT_TRUE(fs::is_directory(g.dir / "mods/empty"));
        EXPECT_FALSE(fs::exists(install::aside_dir(g.library, slug)));
        EXPECT_FALSE(fs::exists(install::staging_dir(g.library, slug)));
        // The version there checks whole against the list its record names.
        const auto v = g.cli({"verify", slug});
        EXPECT_EQ(v.exit_code, 0) << v.out << v.err;
        if (!c.new_kept) {
            ASSERT_EQ(g.cli({"install", slug}).exit_code, 0);
            EXPECT_EQ(read_file(g.dir / "saves/slot1.sav"), "forty hours");
            EXPECT_EQ(g.recorded_build(), build_two);
        }
    }
}

// A carry-over that cannot finish fails the update and changes nothing.
TEST(GameFiles, AnUpdateThatCannotKeepTheGamesFilesFailsAndLeavesTheOldVersion) {
    Game g;
    if (::geteuid() == 0) {
        // Root reads a folder whatever its permissions: the launcher runs
        // as an unprivileged user here, as it does for real.
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to drop root with";
        g.run_as = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        ASSERT_EQ(run_process({"/bin/chown", "-R", "65534:65534", g.box.path().string()}).exit_code, 0);
        ASSERT_EQ(::chmod(g.box.path().c_str(), 0755), 0);
    }
    ASSERT_EQ(g.cli({"install", slug}).exit_code, 0);
    g.play_and_save();
    if (!g.run_as.empty()) {
        ASSERT_EQ(run_process({"/bin/chown", "-R", "65534:65534", g.dir.string()}).exit_code, 0);
    }
    fs::permissions(g.dir / "mods", fs::perms::none);
    g.publish_v2();
    const auto r = g.cli({"install", slug});
    fs::permissions(g.dir / "mods", fs::perms::owner_all);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Could not keep the game’s own file mods"), std::string::npos) << r.err;
    EXPECT_EQ(g.recorded_build(), build_one);
    EXPECT_EQ(read_file(g.dir / "run.sh"), "#!/bin/sh\necho one\n");
    EXPECT_EQ(read_file(g.dir / "saves/slot1.sav"), "forty hours");
    EXPECT_FALSE(fs::exists(install::staging_dir(g.library, slug)));
}

namespace {

struct Damaging {
    const char* name;
    const char* path;
    const char* problem;
    void (*harm)(const fs::path& dir);
};

const Damaging damage_table[] = {
    {"flipped byte", "data/level1.bin", "changed",
     [](const fs::path& d) {
         std::string b = read_file(d / "data/level1.bin");
         b[1000] = static_cast<char>(b[1000] ^ 1);
         write_file(d / "data/level1.bin", b);
     }},
    {"truncated", "data/old.bin", "wrong size", [](const fs::path& d) { fs::resize_file(d / "data/old.bin", 10); }},
    {"deleted", "user.cfg", "missing", [](const fs::path& d) { fs::remove(d / "user.cfg"); }},
    {"exec bit lost", "run.sh", "mode changed",
     [](const fs::path& d) { fs::permissions(d / "run.sh", fs::perms::owner_exec, fs::perm_options::remove); }},
    {"replaced by a folder", "user.cfg", "wrong kind",
     [](const fs::path& d) {
         fs::remove(d / "user.cfg");
         fs::create_directory(d / "user.cfg");
     }},
    {"replaced by a link", "data/old.bin", "wrong kind",
     [](const fs::path& d) {
         fs::remove(d / "data/old.bin");
         fs::create_symlink("/etc/hostname", d / "data/old.bin");
     }},
};

}  // namespace

TEST(GameFiles, VerifyNamesExactlyTheDamageAndRepairMakesItByteExact) {
    for (const char* archive : {"zip", "tar.gz"}) {
        Game g(archive);
        ASSERT_EQ(g.cli({"install", slug}).exit_code, 0);
        g.play_and_save();
        const auto clean = g.cli({"verify", slug});
        ASSERT_EQ(clean.exit_code, 0) << clean.err;
        EXPECT_TRUE(lines_equal(clean.out, {"All 4 files are as installed"})) << clean.out;
        std::map<std::string, std::string> original;
        for (const char* p : {"run.sh", "user.cfg", "data/level1.bin", "data/old.bin"}) {
            original[p] = read_file(g.dir / p);
        }
        for (const Damaging& d : damage_table) {
            SCOPED_TRACE(std::string(archive) + ": " + d.name);
            d.harm(g.dir);
            const auto v = g.cli({"verify", slug});
            EXPECT_EQ(v.exit_code, 1);
            EXPECT_TRUE(lines_equal(v.out, {std::string(d.path) + ": " + d.problem,
                                            "1 file is damaged; run quilmor-cli repair moth-garden to repair it"}))
                << v.out;
            const size_t before = g.host.body_bytes_sent();
            const auto r = g.cli({"repair", slug});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_TRUE(lines_equal(r.out, {"Repaired 1 file"})) << r.out;
            for (const auto& [p, bytes] : original) EXPECT_TRUE(same_bytes(read_file(g.dir / p), bytes)) << p;
            EXPECT_EQ(fs::status(g.dir / "run.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
            // A zip's repair fetches the entry and the table of contents, not the build.
            if (std::string(archive) == "zip") {
                const size_t entry = std::string(d.problem) == "mode changed" ? 0 : original[d.path].size();
                EXPECT_LE(g.host.body_bytes_sent() - before, entry * 11 / 10 + 8192);
            }
            EXPECT_EQ(g.cli({"verify", slug}).exit_code, 0);
        }
        // The game's own files were never touched.
        EXPECT_EQ(read_file(g.dir / "saves/slot1.sav"), "forty hours");
        EXPECT_TRUE(fs::is_directory(g.dir / "mods/empty"));
        EXPECT_EQ(tree(g.dir).size(), 12u) << ::testing::PrintToString(tree(g.dir));
    }
}

// Whatever the server does wrong, the install is no worse and says why.
TEST(GameFiles, RepairAgainstHostileAnswersNeverMakesTheInstallWorse) {
    struct Case {
        const char* name;
        BuildHost::Faults faults;
        int exit_code;
        const char* message;
    };
    BuildHost::Faults wrong;
    BuildHost::Faults ignored;
    ignored.ignore_range = true;
    BuildHost::Faults refused;
    refused.status = 416;
    BuildHost::Faults dropped;
    dropped.drop_after = 100;
    const std::vector<Case> cases = {
        {"wrong bytes", wrong, 1, "The store sent damaged data for data/level1.bin; nothing was changed"},
        {"range ignored", ignored, 0, ""},
        {"416", refused, 1, "The store refused to send part of the build (HTTP 416)"},
        {"connection dropped", dropped, 1, "The connection to the store was lost while repairing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g;
        ASSERT_EQ(g.cli({"install", slug}).exit_code, 0);
        damage_table[0].harm(g.dir);
        fs::remove(g.dir / "user.cfg");
        const std::string damaged = read_file(g.dir / "data/level1.bin");
        BuildHost::Faults f = c.faults;
        if (std::string(c.name) == "wrong bytes") {
            // Same length and the same table of contents, other bytes in the entries.
            std::string other = g.v1;
            for (size_t i = 2000; i < other.size() / 2; i += 7) other[i] = static_cast<char>(other[i] ^ 0x55);
            f.wrong_bytes = other;
        }
        g.host.set_faults(f);
        const auto r = g.cli({"repair", slug});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        if (c.exit_code == 0) {
            EXPECT_EQ(g.cli({"verify", slug}).exit_code, 0);
            continue;
        }
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // No worse: the damaged file as it was, the missing one still missing,
        // nothing half-written beside them.
        EXPECT_TRUE(same_bytes(read_file(g.dir / "data/level1.bin"), damaged));
        EXPECT_FALSE(fs::exists(g.dir / "user.cfg"));
        for (const auto& p : tree(g.dir)) EXPECT_EQ(p.find("quilmor-repair"), std::string::npos) << p;
        g.host.set_faults({});
        ASSERT_EQ(g.cli({"repair", slug}).exit_code, 0);
        EXPECT_EQ(g.cli({"verify", slug}).exit_code, 0);
    }
}

TEST(GameFiles, RepairOffersTheUpdateWhenTheStoreServesAnotherBuild) {
    Game g;
    ASSERT_EQ(g.cli({"install", slug}).exit_code, 0);
    fs::remove(g.dir / "user.cfg");
    g.publish_v2();
    const auto r = g.cli({"repair", slug});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("has an update"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(g.dir / "user.cfg"));
}

TEST(GameFiles, UserFilesCountsOnlyWhatTheGameMade) {
    Game g;
    ASSERT_EQ(g.cli({"install", slug}).exit_code, 0);
    g.play_and_save();
    const auto r = g.cli({"call", "user_files", R"({"slug":"moth-garden"})"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j.at("count"), 2);
    EXPECT_EQ(j.at("bytes"), 14);
}

// The list says what is on disk: the digest of the entry that won where an
// archive names a path twice, names that are not UTF-8 byte for byte, and
// only the links that were made.
TEST(GameFiles, TheListDescribesWhatUnpackingLeftOnDisk) {
    Sandbox box;
    const std::string odd_name = std::string("caf\xe9.txt");
    const std::string bytes =
        make_archive(ArchiveFormat::TarGz, {file_entry("dup.txt", "first"), file_entry(odd_name, "latin-1 name"),
                                            file_entry("dup.txt", "second", 0755),
                                            link_entry(ArchiveEntry::Type::Symlink, "out", "../../etc/passwd"),
                                            link_entry(ArchiveEntry::Type::Symlink, "in", "dup.txt")});
    write_file(box / "build.tar.gz", bytes);
    install::FileList list;
    const Status s = install::extract_build(box / "build.tar.gz", box / "staging", "tar.gz", "", {}, &list);
    ASSERT_TRUE(s.ok()) << s.error();
    std::vector<std::string> paths;
    for (const auto& e : list.entries) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{odd_name, "dup.txt", "in"}));
    EXPECT_EQ(list.find("dup.txt")->sha256, sha256_hex("second"));
    EXPECT_EQ(list.find("dup.txt")->mode, 0755u);
    EXPECT_EQ(list.find(odd_name)->sha256, sha256_hex("latin-1 name"));

    // Written and read back unchanged; a list that is not ours reads as none.
    list.build_id = "b-1";
    const std::string text = install::file_list_json(list);
    const auto back = install::parse_file_list(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->entries, list.entries);
    for (const char* broken :
         {"", "[]", R"({"buildId":"b-1"})", R"({"buildId":"b-1","entries":[{"path":"a"}]})",
          R"({"buildId":"b-1","entries":[{"path":"a","kind":"file","size":1,"mode":420,"sha256":"xyz"}]})"}) {
        EXPECT_FALSE(install::parse_file_list(broken).has_value()) << broken;
    }
}

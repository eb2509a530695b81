// What the store and a crash can do to the library and the registry, run as
// the real quilmor-cli against a loopback store and build host.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "install/install_fixtures.hpp"
#include "install/paths.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using namespace quilmor::test;

namespace {

struct Library {
    Sandbox box;
    fs::path data = box / "data";
    fs::path library = box / "library";
    EnvChanges env;
    BuildHost host;

    explicit Library(std::string build) : host(std::move(build)) {
        env = {{"QUILMOR_API", host.base_url()},
               {"QUILMOR_DATA_DIR", data.string()},
               {"QUILMOR_LIBRARY_DIR", library.string()}};
    }
    ProcessResult cli(std::vector<std::string> args, EnvChanges extra = {}) const {
        args.insert(args.begin(), QUILMOR_CLI_PATH);
        EnvChanges all = env;
        for (const auto& [name, value] : extra) all[name] = value;
        return run_process(args, all);
    }
    nlohmann::json installed() const {
        const auto r = cli({"call", "installed_list"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return nlohmann::json::parse(r.out).at("installed");
    }
};

const std::string small_zip = make_archive(ArchiveFormat::ZipDeflate, {file_entry("run.sh", "#!/bin/sh\n", 0755)});

}  // namespace

// A title or an address of a megabyte from the store is cut or left out of
// the record: the registry stays small enough to read back, and every game
// in it stays listed.
TEST(HostileAnswers, OversizedTextsFromTheStoreNeverCostTheRegistry) {
    Library l(small_zip);
    l.host.set_manifest("first", l.host.manifest_for("zip"));
    ASSERT_EQ(l.cli({"install", "first"}).exit_code, 0);

    const std::string huge(1 << 20, 'T');
    auto manifest = l.host.manifest_for("zip");
    manifest["title"] = huge;
    manifest["version"] = huge;
    l.host.set_manifest("second", manifest);
    l.host.set_details(
        "second",
        {{"slug", "second"}, {"coverUrl", "https://img.example/" + huge}, {"coverGradient", huge}, {"glyph", huge}});
    const auto r = l.cli({"install", "second"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const auto list = l.installed();
    ASSERT_EQ(list.size(), 2u) << list.dump().substr(0, 300);
    for (const auto& g : list) {
        if (g["slug"] != "second") continue;
        EXPECT_EQ(g["title"].get<std::string>().size(), 1024u);
        EXPECT_EQ(g["version"].get<std::string>().size(), 256u);
        EXPECT_TRUE(g["coverUrl"].is_null());
        EXPECT_EQ(g["coverGradient"], "");
        EXPECT_LE(g["glyph"].get<std::string>().size(), 64u);
    }
    EXPECT_LT(fs::file_size(l.data / "installed.json"), 64u * 1024);
}

// A kill while a tar.gz unpacks as it downloads: whatever was unpacked was
// never checked against the build's hash, and the next start removes it.
TEST(HostileAnswers, AKillDuringAStreamedUnpackLeavesNoUncheckedFileAfterTheNextStart) {
    std::vector<ArchiveEntry> entries;
    entries.reserve(20);
    for (int i = 0; i < 20; ++i)
        entries.push_back(file_entry("data/" + std::to_string(i) + ".bin", random_bytes(50000)));
    Library l(make_archive(ArchiveFormat::TarGz, entries));
    l.host.set_manifest("streamed", l.host.manifest_for("tar.gz"));
    const auto killed = l.cli({"install", "streamed"}, {{"QUILMOR_TEST_CRASH_AT", "unpack-under-way"}});
    ASSERT_EQ(killed.exit_code, -SIGKILL) << killed.err;
    const fs::path staging = install::staging_dir(l.library, "streamed");
    ASSERT_TRUE(fs::exists(staging / "data")) << "the kill came before anything was unpacked";

    ASSERT_EQ(l.cli({"call", "install_pause", R"({"slug":"streamed"})"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(l.library / "streamed"));
    // The partial download stays for the next install, which completes.
    ASSERT_EQ(l.cli({"install", "streamed"}).exit_code, 0);
    EXPECT_TRUE(fs::exists(l.library / "streamed/data/19.bin"));
}

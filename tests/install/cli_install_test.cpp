// quilmor-cli install, run as a real process against a loopback store.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <thread>

#include "install/install_fixtures.hpp"
#include "install/paths.hpp"
#include "support/loopback_server.hpp"
#include "support/polling.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using namespace quilmor::test;

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

const std::string game_zip = make_archive(ArchiveFormat::ZipDeflate, {file_entry("run.sh", "#!/bin/sh\n", 0755),
                                                                      file_entry("data.bin", random_bytes(400000))});

}  // namespace

TEST(CliInstall, InstallsAndPrintsEachPhaseInOrder) {
    Sandbox box;
    BuildHost host(game_zip);
    host.set_manifest("space-rocks", host.manifest_for("zip"));
    const EnvChanges env = {{"QUILMOR_API", host.base_url()},
                            {"QUILMOR_DATA_DIR", (box / "data").string()},
                            {"QUILMOR_LIBRARY_DIR", (box / "library").string()}};
    const auto r = run_process({QUILMOR_CLI_PATH, "install", "space-rocks"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto out = lines(r.out);
    ASSERT_GE(out.size(), 5u) << r.out;
    const std::string n = std::to_string(game_zip.size());
    EXPECT_EQ(out.front(), "queued");
    // Any "downloading" lines sit between "queued" and "verifying".
    out.erase(
        std::remove_if(out.begin() + 1, out.end(), [](const std::string& l) { return l.starts_with("downloading "); }),
        out.end());
    EXPECT_EQ(out, (std::vector<std::string>{"queued", "verifying " + n + "/" + n + " bytes",
                                             "extracting " + n + "/" + n + " bytes", "done " + n + "/" + n + " bytes",
                                             "Installed space-rocks"}));
    EXPECT_TRUE(fs::exists(box / "library/space-rocks/run.sh"));
    EXPECT_NE(read_file(box / "data/installed.json").find(R"("exe": "run.sh")"), std::string::npos);
}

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
    gate.gate_at = 100000;
    host.set_faults(gate);

    ChildOptions options;
    options.env = {{"QUILMOR_API", host.base_url()},
                   {"QUILMOR_DATA_DIR", (box / "data").string()},
                   {"QUILMOR_LIBRARY_DIR", (box / "library").string()}};
    options.out = Output::to_file(box / "out.txt");
    options.err = Output::to_file(box / "err.txt");
    ChildProcess cli({QUILMOR_CLI_PATH, "install", "space-rocks"}, options);

    const fs::path part = install::part_path(box / "library", "space-rocks", BuildHost::test_build_id);
    const bool held = wait_until([&] {
        std::error_code ec;
        return fs::file_size(part, ec) == 100000 && !ec;
    });
    cli.signal(SIGINT);
    // Let the pause request reach the job before more data does.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    host.open_gate();
    const auto exit_code = cli.wait(std::chrono::seconds(60));
    ASSERT_TRUE(held);
    // 130 is an exit of its own after SIGINT; a death by the signal would read -2.
    EXPECT_EQ(exit_code, 130);
    EXPECT_EQ(fs::file_size(part), 100000u);
    EXPECT_NE(read_file(box / "err.txt").find("Paused"), std::string::npos) << read_file(box / "err.txt");
    EXPECT_EQ(lines(read_file(box / "out.txt")).back(), "paused 100000/" + std::to_string(game_zip.size()) + " bytes");
}

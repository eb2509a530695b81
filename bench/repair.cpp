// Repair benchmark: a game of about a gigabyte installed from a ZIP served
// locally, five files of about a mebibyte damaged, then
//   - bytes fetched by the repair against the damaged entries' compressed
//     size (goal: at most 1.1 times, plus the central directory),
//   - the repair's time against a whole reinstall of the same game (goal:
//     at most a tenth),
//   - verify's time against sha256sum over the same files, one run after the
//     other on a warm cache (goal: at most 0.6, as verify hashes on both cores).
//
// repair_bench [--size-mib N] [--rounds N] [--work DIR]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bench_builds.hpp"
#include "install/file_list.hpp"
#include "install/jobs.hpp"
#include "install/repair.hpp"
#include "lib/task_runtime.hpp"
#include "store/store.hpp"

using namespace quilmor;
using namespace quilmor::bench;

namespace {

constexpr const char* slug = "zip-game";
constexpr uint64_t warm_mib = 3072;

struct Options {
    uint64_t size_mib = 1024;
    int rounds = 3;
    fs::path work = fs::temp_directory_path() / "quilmor-bench-install";
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--size-mib") {
            o.size_mib = std::stoull(value);
        } else if (key == "--rounds") {
            o.rounds = std::stoi(value);
        } else if (key == "--work") {
            o.work = value;
        } else {
            throw std::runtime_error("unknown option " + key);
        }
    }
    return o;
}

// The installed game, with what the launcher keeps about it.
struct Installed {
    std::unique_ptr<store::Store> store;
    lib::TaskRuntime runtime;
    Watcher watcher;
    install::Jobs jobs;
    install::InstallContext ctx;

    explicit Installed(const fs::path& dir)
        : store(store::Store::load(dir / "data", dir / "library")), ctx{*store, watcher, runtime} {}
    ~Installed() { runtime.shutdown(); }

    double install() {
        Watcher fresh;
        install::InstallContext c{*store, fresh, runtime};
        const auto start = Clock::now();
        install::install(jobs, c, slug, nullptr);
        const auto [phase, message] = fresh.wait();
        if (phase != "done") throw std::runtime_error("the install ended with " + phase + ": " + message);
        return seconds(Clock::now() - start);
    }
    fs::path game() const { return fs::path(store->installed_get(slug)->dir); }
};

// The compressed size of each named entry and the central directory's size,
// as the archive's own tables give them.
std::pair<uint64_t, uint64_t> compressed_sizes(const fs::path& zip, const std::vector<std::string>& names) {
    uint64_t total = 0;
    for (const auto& name : names) {
        const std::string command = "unzip -Zl '" + zip.string() + "' '" + name + "'";
        FILE* p = ::popen(command.c_str(), "r");
        if (p == nullptr) throw std::runtime_error("cannot run unzip");
        char line[1024];
        while (std::fgets(line, sizeof line, p) != nullptr) {
            // "-rw-r--r--  2.0 unx  1048576 b- 1048911 defN ... name": the fifth column.
            std::istringstream in(line);
            std::string perms, version, os, size, kind, csize;
            if (in >> perms >> version >> os >> size >> kind >> csize && perms.size() == 10)
                total += std::stoull(csize);
        }
        ::pclose(p);
    }
    // The end record names the central directory's size (no comment, no ZIP64 here).
    std::ifstream in(zip, std::ios::binary);
    in.seekg(-22, std::ios::end);
    unsigned char end[22] = {};
    in.read(reinterpret_cast<char*>(end), 22);
    const uint64_t directory = end[12] | (end[13] << 8) | (end[14] << 16) | (static_cast<uint64_t>(end[15]) << 24);
    return {total, directory};
}

double time_sha256sum(const fs::path& game) {
    const std::string command =
        "cd '" + game.string() + "' && find . -type f ! -name .quilmor -print0 | xargs -0 sha256sum >/dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sha256sum failed");
    return seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse(argc, argv);
        fs::create_directories(o.work);
        const auto files = plan_files(o.size_mib * 1024 * 1024);
        const std::vector<Build> builds = {prepare(o.work, o.size_mib, "zip", files)};

        const Server started = start_server(builds);
        const pid_t server = started.pid;
        const std::string& base = started.base_url;

        // Five files of about a mebibyte, the same every time.
        std::vector<PlannedFile> picked;
        for (const auto& f : files) {
            if (f.size >= 900 * 1024 && f.size <= 1200 * 1024 && !f.compressible) picked.push_back(f);
            if (picked.size() == 5) break;
        }
        if (picked.size() < 5) throw std::runtime_error("the game has too few files of about 1 MiB");
        std::vector<std::string> names;
        for (const auto& f : picked) names.push_back(f.name);
        const auto [compressed, directory] = compressed_sizes(builds[0].file, names);

        const fs::path run_dir = o.work / "run-repair";
        fs::remove_all(run_dir);
        Installed game(run_dir);
        const double first_install = game.install();
        std::printf(
            "game: %llu MiB of %zu files, ZIP of %.1f MiB; damaged: 5 files, %.2f MiB compressed; central "
            "directory %.1f KiB; first install %.2f s\n\n",
            static_cast<unsigned long long>(o.size_mib), files.size(), static_cast<double>(builds[0].size) / 1048576.0,
            static_cast<double>(compressed) / 1048576.0, static_cast<double>(directory) / 1024.0, first_install);
        std::printf("%5s | %9s %9s %9s | %9s %9s %7s | %9s %9s %7s\n", "round", "fetched", "÷ damaged", "÷ (d+dir)",
                    "repair s", "install s", "ratio", "verify s", "sha256sum", "ratio");

        std::vector<double> fetch_ratios, time_ratios, verify_ratios;
        for (int round = 0; round < o.rounds; ++round) {
            const fs::path dir = game.game();
            for (const auto& name : names) {
                // One flipped byte in the middle of each.
                std::fstream f(dir / name, std::ios::in | std::ios::out | std::ios::binary);
                f.seekg(1000);
                char c = 0;
                f.get(c);
                f.seekp(1000);
                f.put(static_cast<char>(c ^ 0x5a));
            }
            // Verify against sha256sum on the same warm cache, alternating who goes first.
            install::ControlFlag run{0};
            double ours = 0;
            double theirs = 0;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn + round) % 2 == 0) {
                    const auto start = Clock::now();
                    const auto report = install::verify_installed(game.ctx, slug, run);
                    ours = seconds(Clock::now() - start);
                    if (!report.ok() || report->damaged.size() != 5)
                        throw std::runtime_error("verify did not find the 5");
                } else {
                    theirs = time_sha256sum(dir);
                }
            }
            // Both timed runs start alike: everything on disk, memory touched
            // (as the install benchmark does, for the same reason).
            settle(warm_mib);
            const auto start = Clock::now();
            const auto repaired = install::repair_game(game.ctx, slug, run);
            const double repair_s = seconds(Clock::now() - start);
            if (!repaired.ok() || repaired->repaired != 5 || repaired->whole_build) {
                throw std::runtime_error("the repair did not fetch the 5 by ranges: " +
                                         (repaired.ok() ? std::to_string(repaired->repaired) : repaired.error()));
            }
            // A whole reinstall of the same build, for the comparison.
            settle(warm_mib);
            const double reinstall_s = game.install();
            const double fetched = static_cast<double>(repaired->fetched);
            fetch_ratios.push_back(fetched / static_cast<double>(compressed + directory));
            time_ratios.push_back(repair_s / reinstall_s);
            verify_ratios.push_back(ours / theirs);
            std::printf("%5d | %7.2fMB %9.3f %9.3f | %9.2f %9.2f %7.3f | %9.2f %9.2f %7.3f\n", round + 1, fetched / 1e6,
                        fetched / static_cast<double>(compressed), fetch_ratios.back(), repair_s, reinstall_s,
                        time_ratios.back(), ours, theirs, verify_ratios.back());
            std::fflush(stdout);
        }
        const double fetch = median(fetch_ratios);
        const double time = median(time_ratios);
        const double verify = median(verify_ratios);
        std::printf("\nfetched ÷ (damaged compressed + central directory): %.3f (goal <= 1.1): %s\n", fetch,
                    fetch <= 1.1 ? "met" : "MISSED");
        std::printf("repair time ÷ whole reinstall: %.3f (goal <= 0.1): %s\n", time, time <= 0.1 ? "met" : "MISSED");
        std::printf("verify time ÷ sha256sum: %.3f (goal <= 0.6): %s\n", verify, verify <= 0.6 ? "met" : "MISSED");
        fs::remove_all(run_dir);
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        return fetch <= 1.1 && time <= 0.1 && verify <= 0.6 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "repair: %s\n", e.what());
        return 2;
    }
}

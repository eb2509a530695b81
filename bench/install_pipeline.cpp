// Install pipeline benchmark: a build of a few thousand files, packed as ZIP
// and as tar.gz, served from a local HTTP server in a child process, and
// installed alternately by our install job (download with inline hashing,
// verification, unpacking, swap) and by the usual tools one after the other
// (curl -o, openssl dgst -sha256, bsdtar -xf, mv). Every timed run starts
// after sync, so one run's write-back does not land in the next. Prints each
// round, then per format the median of the rounds' own ratios with their
// spread, how our download phase compares with curl's, and how much our
// process grew while installing. Beside the times, the processor time each
// side spent (ours: the whole process but the server; the tools: their
// processes): on a busy machine the times follow the share of the processor
// each side gets, and the processor time says what each side asked for.
//
// On a virtual machine that hands the memory its guest frees back to the
// host, the first touch of a page costs the host a fault: writing a gigabyte
// into fresh page cache took 0.2 s or 1.4 s on the same machine, at random,
// more than the whole install takes. Each timed run therefore starts with a
// warm-up that touches a few gigabytes and frees them again, so ours and the
// tools meet memory in the same state (--warm-mib 0 leaves it out).
//
// install_pipeline_bench [--size-mib N] [--rounds N] [--work DIR] [--formats zip,tar.gz] [--warm-mib N]
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bench_builds.hpp"
#include "install/hash.hpp"
#include "install/jobs.hpp"
#include "install/progress.hpp"
#include "lib/task_runtime.hpp"
#include "store/store.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

using namespace quilmor::bench;

struct Options {
    uint64_t size_mib = 1024;
    int rounds = 5;
    uint64_t warm_mib = 3072;
    fs::path work = fs::temp_directory_path() / "quilmor-bench-install";
    std::vector<std::string> formats = {"zip", "tar.gz"};
};

struct OursResult {
    double total;
    double download;
    double verify;
    double unpack;
    uint64_t growth_kib;
    double cpu;
};

// User and system time of this process (RUSAGE_SELF) or of the children
// it has waited for (RUSAGE_CHILDREN), in seconds.
double cpu_seconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    const auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return s(u.ru_utime) + s(u.ru_stime);
}

OursResult run_ours(const fs::path& run_dir, const std::string& slug, uint64_t warm_mib) {
    store::Store* store = nullptr;
    auto owned = store::Store::load(run_dir / "data", run_dir / "library");
    store = owned.get();
    lib::TaskRuntime runtime;
    Watcher watcher;
    install::Jobs jobs;
    install::InstallContext ctx{*store, watcher, runtime};
    settle(warm_mib);

    // Peak memory is measured from here: writing "5" resets the peak.
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t rss_before = status_kib("VmRSS:");
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const auto start = Clock::now();
    install::install(jobs, ctx, slug, nullptr);
    const auto [phase, message] = watcher.wait();
    const auto end = Clock::now();
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    const uint64_t peak = status_kib("VmHWM:");
    if (phase != "done") throw std::runtime_error("our install ended with " + phase + ": " + message);
    runtime.shutdown();
    return {seconds(end - start),
            seconds(watcher.at("verifying") - start),
            seconds(watcher.at("extracting") - watcher.at("verifying")),
            seconds(end - watcher.at("extracting")),
            peak > rss_before ? peak - rss_before : 0,
            cpu};
}

struct ToolsResult {
    double total;
    double curl;
    double openssl;
    double bsdtar;
    double cpu;
};

// The same install by hand, one tool after the other, each step timed.
ToolsResult run_tools(const fs::path& run_dir, const std::string& url, const std::string& format, uint64_t warm_mib) {
    const fs::path file = run_dir / (format == "zip" ? "build.zip" : "build.tar.gz");
    const fs::path staging = run_dir / "staging";
    const fs::path target = run_dir / "game";
    fs::create_directories(run_dir);
    settle(warm_mib);
    const std::string steps[] = {
        "curl -sS -o '" + file.string() + "' '" + url + "'",
        "openssl dgst -sha256 '" + file.string() + "' >/dev/null",
        "mkdir -p '" + staging.string() + "' && bsdtar -xf '" + file.string() + "' -C '" + staging.string() + "'",
        "mv '" + staging.string() + "' '" + target.string() + "'",
    };
    double took[4] = {};
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    for (int i = 0; i < 4; ++i) {
        const auto start = Clock::now();
        if (std::system(steps[i].c_str()) != 0) throw std::runtime_error("the tools failed: " + steps[i]);
        took[i] = seconds(Clock::now() - start);
    }
    return {took[0] + took[1] + took[2] + took[3], took[0], took[1], took[2],
            cpu_seconds(RUSAGE_CHILDREN) - cpu_before};
}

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
        } else if (key == "--warm-mib") {
            o.warm_mib = std::stoull(value);
        } else if (key == "--formats") {
            o.formats.clear();
            std::stringstream ss(value);
            for (std::string f; std::getline(ss, f, ',');) o.formats.push_back(f);
        } else {
            throw std::runtime_error("unknown option " + key);
        }
    }
    return o;
}

// Reads the archive once, so that the first run finds it in the page cache
// as every later one does: otherwise whoever goes first in the first round
// also waits for the server to read it from the disk.
void read_through(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> block(1024 * 1024);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse(argc, argv);
        fs::create_directories(o.work);
        const auto files = plan_files(o.size_mib * 1024 * 1024);
        std::vector<Build> builds;
        for (const auto& f : o.formats) builds.push_back(prepare(o.work, o.size_mib, f, files));
        for (const auto& b : builds) read_through(b.file);

        const Server started = start_server(builds);
        const pid_t server = started.pid;
        const std::string& base = started.base_url;

        std::printf("build: %llu MiB of %zu files; %d rounds; %llu MiB warm-up before each run; server %s\n",
                    static_cast<unsigned long long>(o.size_mib), files.size(), o.rounds,
                    static_cast<unsigned long long>(o.warm_mib), base.c_str());
        for (const auto& b : builds) {
            std::printf("%-7s archive %.1f MiB\n", b.format.c_str(), static_cast<double>(b.size) / 1048576.0);
        }
        std::printf("\n%-7s %5s | %7s %8s %7s %7s %6s | %7s %7s %7s %7s %6s | %6s %9s\n", "format", "round", "ours s",
                    "download", "verify", "unpack", "cpu s", "tools s", "curl", "openssl", "bsdtar", "cpu s", "ratio",
                    "growth MB");
        struct Summary {
            std::string format;
            std::vector<double> ratios;
            std::vector<double> download_vs_curl;
            std::vector<double> ours;
            std::vector<double> tools;
            uint64_t worst_growth = 0;
        };
        std::vector<Summary> summaries;
        for (const auto& b : builds) {
            Summary& sum = summaries.emplace_back();
            sum.format = b.format;
            const std::string slug = b.format == "zip" ? "zip-game" : "tgz-game";
            const std::string url = base + "/builds/" + (b.format == "zip" ? "zip" : "tgz");
            const fs::path ours_dir = o.work / "run-ours";
            const fs::path tools_dir = o.work / "run-tools";
            // Every run starts from the same state: the files of the run
            // before it deleted and everything on disk (sync, in the run).
            // Kept until the next run, the gigabytes of one would leave the
            // next to memory the machine has not touched for a while, which
            // on a virtual machine can cost more than the install itself.
            const auto clear = [&] {
                fs::remove_all(ours_dir);
                fs::remove_all(tools_dir);
            };
            for (int round = 0; round < o.rounds; ++round) {
                OursResult a{};
                ToolsResult t{};
                // Alternate who goes first, so neither always meets a warmer cache.
                if (round % 2 == 0) {
                    clear();
                    a = run_ours(ours_dir, slug, o.warm_mib);
                    clear();
                    t = run_tools(tools_dir, url, b.format, o.warm_mib);
                } else {
                    clear();
                    t = run_tools(tools_dir, url, b.format, o.warm_mib);
                    clear();
                    a = run_ours(ours_dir, slug, o.warm_mib);
                }
                sum.ours.push_back(a.total);
                sum.tools.push_back(t.total);
                sum.ratios.push_back(a.total / t.total);
                sum.download_vs_curl.push_back(a.download / t.curl);
                sum.worst_growth = std::max(sum.worst_growth, a.growth_kib);
                std::printf("%-7s %5d | %7.2f %8.2f %7.2f %7.2f %6.2f | %7.2f %7.2f %7.2f %7.2f %6.2f | %6.3f %9.1f\n",
                            b.format.c_str(), round + 1, a.total, a.download, a.verify, a.unpack, a.cpu, t.total,
                            t.curl, t.openssl, t.bsdtar, t.cpu, a.total / t.total,
                            static_cast<double>(a.growth_kib) / 1024.0);
                std::fflush(stdout);
            }
            clear();
        }

        // The median of each round's own ratio: a round pairs our run with
        // the tools' run next to it, so a slow moment of the machine moves
        // one ratio, not one side of every comparison.
        constexpr double goal = 0.6;
        std::printf("\n%-7s %8s %15s %8s %8s %14s %9s  %s\n", "format", "ratio", "spread", "ours s", "tools s",
                    "download/curl", "growth MB", "goal");
        int status = 0;
        for (const auto& sum : summaries) {
            const auto [lo, hi] = std::minmax_element(sum.ratios.begin(), sum.ratios.end());
            const double ratio = median(sum.ratios);
            const bool met = ratio <= goal && sum.worst_growth <= 32 * 1024;
            std::printf("%-7s %8.3f %7.3f–%-7.3f %8.2f %8.2f %14.3f %9.1f  ratio <= %.2f, growth <= 32 MB: %s\n",
                        sum.format.c_str(), ratio, *lo, *hi, median(sum.ours), median(sum.tools),
                        median(sum.download_vs_curl), static_cast<double>(sum.worst_growth) / 1024.0, goal,
                        met ? "met" : "MISSED");
            if (!met) status = 1;
        }
        // With a warm-up the process peaked at its size; only without one
        // does its peak say something.
        if (o.warm_mib == 0) {
            std::printf("peak RSS of the benchmark process: %.1f MB\n",
                        static_cast<double>(status_kib("VmHWM:")) / 1024.0);
        }
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "install_pipeline: %s\n", e.what());
        return 2;
    }
}

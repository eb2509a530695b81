// Install pipeline benchmark: a build of a few thousand files, packed as ZIP
// and as tar.gz, served from a local HTTP server in a child process, and
// installed alternately by our install job (download with inline hashing,
// verification, unpacking, swap) and by the usual tools one after the other
// (curl -o, openssl dgst -sha256, bsdtar -xf, mv). Every timed run starts
// after sync, so one run's write-back does not land in the next. Prints each
// round, then per format the median of the rounds' own ratios with their
// spread, how our download phase compares with curl's, and how much our
// process grew while installing.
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

struct Options {
    uint64_t size_mib = 1024;
    int rounds = 5;
    uint64_t warm_mib = 3072;
    fs::path work = fs::temp_directory_path() / "quilmor-bench-install";
    std::vector<std::string> formats = {"zip", "tar.gz"};
};

// A fast deterministic generator: the bytes only need to look like game data.
struct SplitMix {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// Roughly what a game ships: many small files, some medium, a few large;
// most bytes already compressed (textures, audio), some plain (scripts,
// levels, text).
struct PlannedFile {
    std::string name;
    uint64_t size;
    bool compressible;
};

std::vector<PlannedFile> plan_files(uint64_t total) {
    SplitMix rng{42};
    std::vector<PlannedFile> files;
    uint64_t used = 0;
    int n = 0;
    while (used < total) {
        const uint64_t r = rng.next() % 1000;
        uint64_t size;
        if (r < 800) {
            size = 1024 + rng.next() % (64 * 1024);
        } else if (r < 995) {
            size = 64 * 1024 + rng.next() % (2 * 1024 * 1024);
        } else {
            size = 8ull * 1024 * 1024 + rng.next() % (24ull * 1024 * 1024);
        }
        size = std::min(size, total - used);
        const bool compressible = rng.next() % 10 < 4;
        char name[96];
        std::snprintf(name, sizeof name, "BenchGame/data/pack%02d/dir%03d/file%05d.%s", n % 17, n % 211, n,
                      compressible ? "txt" : "bin");
        files.push_back({name, size, compressible});
        used += size;
        ++n;
    }
    files.push_back({"BenchGame/BenchGame.x86_64", 2 * 1024 * 1024, false});
    return files;
}

void fill(std::string& buf, size_t size, bool compressible, SplitMix& rng) {
    static const char* words[] = {"level ", "spawn ", "enemy ", "12 ",    "texture ",
                                  "0.5 ",   "true ",  "door\n", "sound ", "light "};
    buf.clear();
    if (compressible) {
        while (buf.size() < size) buf += words[rng.next() % 10];
        buf.resize(size);
        return;
    }
    buf.resize((size + 7) & ~size_t{7});
    for (size_t i = 0; i < buf.size(); i += 8) {
        const uint64_t v = rng.next();
        std::memcpy(buf.data() + i, &v, 8);
    }
    buf.resize(size);
}

void write_archive(const fs::path& out, const std::string& format, const std::vector<PlannedFile>& files) {
    archive* a = archive_write_new();
    if (format == "zip") {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    const fs::path tmp = out.string() + ".tmp";
    if (archive_write_open_filename(a, tmp.c_str()) != ARCHIVE_OK) {
        throw std::runtime_error(std::string("cannot write ") + tmp.string() + ": " + archive_error_string(a));
    }
    SplitMix rng{7};
    std::string buf;
    for (const auto& f : files) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, f.name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, f.name.ends_with(".x86_64") ? 0755 : 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(f.size));
        archive_entry_set_mtime(e, 1700000000, 0);
        archive_write_header(a, e);
        for (uint64_t left = f.size; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, 4 * 1024 * 1024));
            fill(buf, n, f.compressible, rng);
            archive_write_data(a, buf.data(), buf.size());
            left -= n;
        }
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    fs::rename(tmp, out);
}

struct Build {
    std::string format;
    fs::path file;
    uint64_t size;
    std::string sha256;
};

Build prepare(const Options& o, const std::string& format, const std::vector<PlannedFile>& files) {
    const std::string stem = "build-" + std::to_string(o.size_mib) + "mib";
    const fs::path file = o.work / (stem + (format == "zip" ? ".zip" : ".tar.gz"));
    const fs::path sum = file.string() + ".sha256";
    if (!fs::exists(file) || !fs::exists(sum)) {
        std::cerr << "packing " << file.filename().string() << " (" << files.size() << " files)…\n";
        write_archive(file, format, files);
        auto digest = install::hash_file(file);
        std::ofstream(sum) << *digest;
    }
    std::string digest;
    std::ifstream(sum) >> digest;
    return {format, file, fs::file_size(file), digest};
}

// The child process: the store's manifest call and the build files.
[[noreturn]] void serve(const std::vector<Build>& builds, int port_pipe) {
    httplib::Server server;
    int port = server.bind_to_any_port("127.0.0.1");
    server.Get(R"(/api/launcher/games/([a-z]+)-game/manifest)",
               [&](const httplib::Request& req, httplib::Response& res) {
                   const std::string key = req.matches[1];
                   for (const auto& b : builds) {
                       if ((b.format == "zip" ? "zip" : "tgz") != key) continue;
                       Json m = Json::object();
                       m["gameId"] = "bench";
                       m["title"] = "Bench Game";
                       m["version"] = "1.0";
                       m["buildId"] = "0a1b2c3d-1111-2222-3333-444455556666";
                       m["url"] = "http://127.0.0.1:" + std::to_string(port) + "/builds/" + key;
                       m["sha256"] = b.sha256;
                       m["sizeBytes"] = b.size;
                       m["archive"] = b.format;
                       m["fileName"] = b.file.filename().string();
                       m["launch"] = "";
                       res.set_content(m.dump(), "application/json");
                       return;
                   }
                   res.status = 404;
               });
    server.Get(R"(/builds/([a-z]+))", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string key = req.matches[1];
        for (const auto& b : builds) {
            if ((b.format == "zip" ? "zip" : "tgz") != key) continue;
            const int fd = ::open(b.file.c_str(), O_RDONLY | O_CLOEXEC);
            auto buffer = std::make_shared<std::vector<char>>(1024 * 1024);
            res.set_content_provider(
                b.size, "application/octet-stream",
                [fd, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
                    const size_t n = std::min(length, buffer->size());
                    const ssize_t got = ::pread(fd, buffer->data(), n, static_cast<off_t>(offset));
                    return got > 0 && sink.write(buffer->data(), static_cast<size_t>(got));
                },
                [fd](bool) { ::close(fd); });
            return;
        }
        res.status = 404;
    });
    (void)!::write(port_pipe, &port, sizeof port);
    ::close(port_pipe);
    server.listen_after_bind();
    std::_Exit(0);
}

// Waits for the job's final event, noting when each phase began.
class Watcher final : public os::EventSink {
  public:
    void emit(std::string_view event, const std::string& payload) override {
        if (event != install::progress_event) return;
        const Json p = Json::parse(payload);
        const std::string phase = p["phase"];
        std::lock_guard lock(m_lock);
        if (!m_times.contains(phase)) m_times[phase] = Clock::now();
        if (phase == "done" || phase == "error" || phase == "paused" || phase == "cancelled") {
            m_final = phase;
            m_message = p["message"];
            m_done.notify_all();
        }
    }
    std::pair<std::string, std::string> wait() {
        std::unique_lock lock(m_lock);
        m_done.wait(lock, [&] { return !m_final.empty(); });
        return {m_final, m_message};
    }
    Clock::time_point at(const std::string& phase) {
        std::lock_guard lock(m_lock);
        return m_times[phase];
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_done;
    std::map<std::string, Clock::time_point> m_times;
    std::string m_final;
    std::string m_message;
};

uint64_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key)) return std::stoull(line.substr(std::strlen(key)));
    }
    return 0;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct OursResult {
    double total;
    double download;
    double verify;
    double unpack;
    uint64_t growth_kib;
};

// Everything on disk, then memory touched and freed (see the top of the file).
void settle(uint64_t warm_mib) {
    ::sync();
    if (warm_mib == 0) return;
    const size_t bytes = warm_mib * 1024 * 1024;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return;
    std::memset(p, 1, bytes);
    ::munmap(p, bytes);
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
    const auto start = Clock::now();
    install::install(jobs, ctx, slug, nullptr);
    const auto [phase, message] = watcher.wait();
    const auto end = Clock::now();
    const uint64_t peak = status_kib("VmHWM:");
    if (phase != "done") throw std::runtime_error("our install ended with " + phase + ": " + message);
    runtime.shutdown();
    return {seconds(end - start), seconds(watcher.at("verifying") - start),
            seconds(watcher.at("extracting") - watcher.at("verifying")), seconds(end - watcher.at("extracting")),
            peak > rss_before ? peak - rss_before : 0};
}

struct ToolsResult {
    double total;
    double curl;
    double openssl;
    double bsdtar;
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
    for (int i = 0; i < 4; ++i) {
        const auto start = Clock::now();
        if (std::system(steps[i].c_str()) != 0) throw std::runtime_error("the tools failed: " + steps[i]);
        took[i] = seconds(Clock::now() - start);
    }
    return {took[0] + took[1] + took[2] + took[3], took[0], took[1], took[2]};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse(argc, argv);
        fs::create_directories(o.work);
        const auto files = plan_files(o.size_mib * 1024 * 1024);
        std::vector<Build> builds;
        for (const auto& f : o.formats) builds.push_back(prepare(o, f, files));

        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
        const pid_t server = ::fork();
        if (server == 0) {
            ::close(pipe_fds[0]);
            serve(builds, pipe_fds[1]);
        }
        ::close(pipe_fds[1]);
        int port = 0;
        if (::read(pipe_fds[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
            throw std::runtime_error("the server did not start");
        }
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        ::setenv("QUILMOR_API", base.c_str(), 1);
        ::unsetenv("QUILMOR_DL_THROTTLE");

        std::printf("build: %llu MiB of %zu files; %d rounds; %llu MiB warm-up before each run; server %s\n",
                    static_cast<unsigned long long>(o.size_mib), files.size(), o.rounds,
                    static_cast<unsigned long long>(o.warm_mib), base.c_str());
        for (const auto& b : builds) {
            std::printf("%-7s archive %.1f MiB\n", b.format.c_str(), static_cast<double>(b.size) / 1048576.0);
        }
        std::printf("\n%-7s %5s | %7s %8s %7s %7s | %7s %7s %7s %7s | %6s %9s\n", "format", "round", "ours s",
                    "download", "verify", "unpack", "tools s", "curl", "openssl", "bsdtar", "ratio", "growth MB");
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
                std::printf("%-7s %5d | %7.2f %8.2f %7.2f %7.2f | %7.2f %7.2f %7.2f %7.2f | %6.3f %9.1f\n",
                            b.format.c_str(), round + 1, a.total, a.download, a.verify, a.unpack, t.total, t.curl,
                            t.openssl, t.bsdtar, a.total / t.total, static_cast<double>(a.growth_kib) / 1024.0);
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

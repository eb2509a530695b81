// What the install benchmarks share: a generated game packed as ZIP or
// tar.gz, a local server for the store's manifest call and the build (with
// Range), and the means to wait for a job and to measure.
#include "bench_builds.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "install/hash.hpp"
#include "install/progress.hpp"

namespace quilmor::bench {

// The generator starts from a fixed seed and is drawn in a fixed order, so adding or moving a draw
// changes every file after it. The files made in the loop add up to exactly `total`; the
// executable comes on top.
std::vector<PlannedFile> plan_files(uint64_t total) {
    SplitMix rng{42};
    std::vector<PlannedFile> files;
    uint64_t used = 0;
    int n = 0;
    while (used < total) {
        const uint64_t r = rng.next() % 1000;
        uint64_t size;
        // Of 1000 draws about 800 give 1 to 65 KiB, 195 give 64 KiB to about 2 MiB, and 5 give 8
        // to 32 MiB.
        if (r < 800) {
            size = 1024 + rng.next() % (64 * 1024);
        } else if (r < 995) {
            size = 64 * 1024 + rng.next() % (2 * 1024 * 1024);
        } else {
            size = 8ull * 1024 * 1024 + rng.next() % (24ull * 1024 * 1024);
        }
        // The last file is cut to what is left: with 500 bytes to go it gets 500, below the usual
        // minimum.
        size = std::min(size, total - used);
        const bool compressible = rng.next() % 10 < 4;
        char name[96];
        // The running number keeps names unique while the remainders spread them over directories:
        // file 300 lands in pack11/dir089.
        std::snprintf(name, sizeof name, "BenchGame/data/pack%02d/dir%03d/file%05d.%s", n % 17, n % 211, n,
                      compressible ? "txt" : "bin");
        files.push_back({name, size, compressible});
        used += size;
        ++n;
    }
    // write_archive sets the execute bit by this name's ending.
    files.push_back({"BenchGame/BenchGame.x86_64", 2 * 1024 * 1024, false});
    return files;
}

// Replaces what `buf` held and advances `rng`, so the bytes depend on all the calls made before.
void fill(std::string& buf, size_t size, bool compressible, SplitMix& rng) {
    static const char* words[] = {"level ", "spawn ", "enemy ", "12 ",    "texture ",
                                  "0.5 ",   "true ",  "door\n", "sound ", "light "};
    buf.clear();
    if (compressible) {
        while (buf.size() < size) buf += words[rng.next() % 10];
        // The last word may run past the end, so it is cut.
        buf.resize(size);
        return;
    }
    // Rounded up to whole 8-byte steps so that the last copy fits: 13 bytes become 16, then are
    // cut back to 13.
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
    // Packed under another name and renamed at the end, so a run killed midway does not leave a
    // partial file where prepare looks for a finished one.
    const fs::path tmp = out.string() + ".tmp";
    if (archive_write_open_filename(a, tmp.c_str()) != ARCHIVE_OK) {
        throw std::runtime_error(std::string("cannot write ") + tmp.string() + ": " + archive_error_string(a));
    }
    // One generator runs through all the files, so their order decides their contents.
    SplitMix rng{7};
    std::string buf;
    for (const auto& f : files) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, f.name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, f.name.ends_with(".x86_64") ? 0755 : 0644);
        // Set before the header is written, since a tar header carries the size ahead of the data.
        archive_entry_set_size(e, static_cast<la_int64_t>(f.size));
        archive_entry_set_mtime(e, 1700000000, 0);
        archive_write_header(a, e);
        // Pieces of at most 4 MiB bound the memory used: a 10 MiB file goes out as 4, 4 and 2. An
        // empty file gets a header only.
        for (uint64_t left = f.size; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, 4 * 1024 * 1024));
            fill(buf, n, f.compressible, rng);
            archive_write_data(a, buf.data(), buf.size());
            left -= n;
        }
        archive_entry_free(e);
    }
    // Closing writes the archive's tail, for a ZIP its central directory, so it has to come before
    // the rename.
    archive_write_close(a);
    archive_write_free(a);
    fs::rename(tmp, out);
}

Build prepare(const fs::path& work, uint64_t size_mib, const std::string& format,
              const std::vector<PlannedFile>& files) {
    const std::string stem = "build-" + std::to_string(size_mib) + "mib";
    const fs::path file = work / (stem + (format == "zip" ? ".zip" : ".tar.gz"));
    const fs::path sum = file.string() + ".sha256";
    // The sum is written last, so a run stopped before it packs again. The name holds only size
    // and format: after a change to plan_files or fill, the kept files must be deleted to take
    // effect.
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
    // Bound before the handlers are set: the manifest puts this port into the build's address.
    int port = server.bind_to_any_port("127.0.0.1");
    server.Get(R"(/api/launcher/games/([a-z]+)-game/manifest)",
               [&](const httplib::Request& req, httplib::Response& res) {
                   const std::string key = req.matches[1];
                   for (const auto& b : builds) {
                       // The route matches letters only, so "tar.gz" goes by "tgz" in both
                       // handlers.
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
            // Each request has its own descriptor, which the last callback closes when the
            // response is over.
            const int fd = ::open(b.file.c_str(), O_RDONLY | O_CLOEXEC);
            // Shared, because the buffer must outlive this handler: the provider runs after it
            // returns.
            auto buffer = std::make_shared<std::vector<char>>(1024 * 1024);
            res.set_content_provider(
                b.size, "application/octet-stream",
                [fd, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
                    // Sends at most 1 MiB a call; the library calls again with a later offset
                    // until the requested range is done. Returning false, on a failed read or a
                    // closed connection, ends the transfer.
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
    // Leaves without running the exit handlers or flushing the output buffers copied from the
    // parent by fork.
    std::_Exit(0);
}

// `key` includes the colon: for "VmRSS:" the rest of the line is blanks, a number and "kB", and
// stoull reads just the number. Gives 0 when no line matches.
uint64_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key)) return std::stoull(line.substr(std::strlen(key)));
    }
    return 0;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Everything on disk, then memory touched and freed (see the top of the file).
void settle(uint64_t warm_mib) {
    ::sync();
    if (warm_mib == 0) return;
    const size_t bytes = warm_mib * 1024 * 1024;
    // This raises the process's own peak memory, so a caller measuring the peak must reset it
    // afterwards. If the mapping fails, the run goes on without a warm-up.
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return;
    std::memset(p, 1, bytes);
    ::munmap(p, bytes);
}

// Sorts its own copy, so the caller's order stays. Needs at least one value; {3, 1, 2, 10} gives
// (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Server start_server(const std::vector<Build>& builds) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    // Fork copies only the calling thread, so this belongs before the task runtime is created, as
    // both benchmarks do it.
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(pipe_fds[0]);
        serve(builds, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    int port = 0;
    // Blocks until the child sends its port. The parent's write end is already closed, so a child
    // that dies first gives end of file here instead of an endless wait.
    const bool started = ::read(pipe_fds[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port);
    ::close(pipe_fds[0]);
    if (!started) throw std::runtime_error("the server did not start");
    Server out{server, "http://127.0.0.1:" + std::to_string(port)};
    ::setenv("QUILMOR_API", out.base_url.c_str(), 1);
    ::unsetenv("QUILMOR_DL_THROTTLE");
    // The caller has to stop the child by its pid and wait for it.
    return out;
}

}  // namespace quilmor::bench

// The data folder's files as anyone with access to it may leave them: a
// FIFO, a link to a device, a folder, a file far too large. Each must read
// as unreadable, promptly, and leave the documented fallback in place.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "os/files.hpp"
#include "os/unique_fd.hpp"
#include "store/store.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;

namespace {

constexpr int read_as_written = 10;
constexpr int read_as_fallback = 11;
constexpr int read_as_neither = 12;
constexpr int threw = 13;
constexpr int hung = -1000;

// Runs `body` in a child with its memory capped, so that neither a read
// that never ends nor one that swallows a device can take the test suite
// with it; a child still running after the limit is killed.
int in_watched_child(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A sanitizer has reserved terabytes of address space before this
        // point, so the cap would fail every allocation; there the watchdog
        // alone stands guard.
        const rlimit memory{rlim_t{1} << 30, rlim_t{1} << 30};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        // An exception must not carry the child on into the rest of the
        // test run.
        int code = 0;
        try {
            code = body();
        } catch (...) {
            code = threw;
        }
        ::_exit(code);
    }
    if (child < 0) return -1;
    // A read that waits on a FIFO never ends; the limit only has to be far
    // beyond what a whole read takes on a machine busy with other builds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return hung;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

struct DataFile {
    const char* name;
    // Content that loads as something other than the fallback.
    std::string valid;
    // Whether the store loaded `valid` (true) or the fallback (false).
    std::function<bool(const store::Store&)> loaded_valid;
    std::function<bool(const store::Store&)> loaded_fallback;
    size_t bound;
};

const DataFile data_files[] = {
    {"settings.json", R"({"lang": "fr"})", [](const store::Store& s) { return s.settings().lang == "fr"; },
     [](const store::Store& s) {
         store::Settings defaults;
         defaults.library_dir = "/default";
         return s.settings() == defaults;
     },
     size_t{1} << 20},
    {"installed.json", R"({"g": {"slug": "g", "dir": "/games/g"}})",
     [](const store::Store& s) { return s.installed_get("g").has_value(); },
     [](const store::Store& s) { return s.installed().empty(); }, size_t{64} << 20},
    {"token", "qlt_abc", [](const store::Store& s) { return s.token() == "qlt_abc"; },
     [](const store::Store& s) { return !s.token().has_value(); }, size_t{64} << 10},
};

using Maker = std::function<void(const fs::path&, const DataFile&)>;

void make_sparse(const fs::path& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

}  // namespace

TEST(DataFileKinds, EveryKindOfFileButARegularOneOfOurSizeReadsAsUnreadableAndPromptly) {
    // The test's own end of a FIFO, which keeps the bytes in it.
    os::UniqueFd fifo_reader;
    const struct {
        const char* kind;
        Maker make;
        int expected;
    } kinds[] = {
        {"regular", [](const fs::path& p, const DataFile& f) { test::write_file(p, f.valid); }, read_as_written},
        {"FIFO with no writer", [](const fs::path& p, const DataFile&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         read_as_fallback},
        {"link to /dev/zero", [](const fs::path& p, const DataFile&) { fs::create_symlink("/dev/zero", p); },
         read_as_fallback},
        // A complete text and then the end, as a file would give: only the
        // kind of file tells it apart.
        {"FIFO holding valid content, its writer gone",
         [&fifo_reader](const fs::path& p, const DataFile& f) {
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
             const os::UniqueFd writer{::open(p.c_str(), O_RDWR)};
             ASSERT_TRUE(writer);
             fifo_reader.reset(::open(p.c_str(), O_RDONLY | O_NONBLOCK));
             ASSERT_TRUE(fifo_reader);
             ASSERT_EQ(::write(writer.get(), f.valid.data(), f.valid.size()), static_cast<ssize_t>(f.valid.size()));
         },
         read_as_fallback},
        {"folder", [](const fs::path& p, const DataFile&) { fs::create_directory(p); }, read_as_fallback},
        // Larger than the child may allocate: reading it whole cannot succeed.
        {"sparse file of 2 GiB", [](const fs::path& p, const DataFile&) { make_sparse(p, off_t{2} << 30); },
         read_as_fallback},
        // Valid content followed by blanks: it would parse, but no file of
        // ours is that large.
        {"valid but one byte over the bound",
         [](const fs::path& p, const DataFile& f) {
             test::write_file(p, f.valid + std::string(f.bound + 1 - f.valid.size(), ' '));
         },
         read_as_fallback},
        {"valid and exactly at the bound",
         [](const fs::path& p, const DataFile& f) {
             test::write_file(p, f.valid + std::string(f.bound - f.valid.size(), ' '));
         },
         read_as_written},
    };
    for (const auto& file : data_files) {
        for (const auto& kind : kinds) {
            test::Sandbox box;
            kind.make(box / file.name, file);
            const int got = in_watched_child([&] {
                const auto store = store::Store::load(box.path(), "/default");
                if (file.loaded_valid(*store)) return read_as_written;
                return file.loaded_fallback(*store) ? read_as_fallback : read_as_neither;
            });
            EXPECT_EQ(got, kind.expected)
                << file.name << " as " << kind.kind << " (" << hung << " is hung, " << threw << " threw)";
        }
    }
}

// A FIFO that a writer holds open and never closes: a blocking reader would
// wait for its end for ever.
TEST(DataFileKinds, AFifoWithAWriterThatNeverClosesIsNotWaitedOn) {
    test::Sandbox box;
    const auto fifo = box / "settings.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "{}", 2), 2);
    const int got = in_watched_child([&] { return os::read_file(fifo) ? read_as_written : read_as_fallback; });
    ::close(writer);
    EXPECT_EQ(got, read_as_fallback);
}

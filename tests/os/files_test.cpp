#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "os/dir_entries.hpp"
#include "os/executable.hpp"
#include "os/files.hpp"
#include "os/unique_fd.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;

namespace {

// Runs `body` in a child process, where process-wide settings (limits,
// signal handlers, timers) cannot reach the other tests; its result is the
// child's exit code.
int in_child(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Bytes that show where each one came from, so a lost or repeated block
// cannot go unnoticed.
std::string numbered_bytes(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return out;
}

void on_alarm(int) {}

}  // namespace

// With a file size limit, write(2) stops short at the limit and the next call
// fails with EFBIG: a writer that took the short write for the whole would
// report success for a truncated file.
TEST(Files, ShortWritesAreContinuedAndTheFailureThatEndsThemIsReported) {
    const struct {
        const char* name;
        std::function<int(int, std::string_view)> write;
    } writers[] = {
        {"write_all", [](int fd, std::string_view b) { return os::write_all(fd, b); }},
        {"pwrite_all", [](int fd, std::string_view b) { return os::pwrite_all(fd, b, 0); }},
    };
    constexpr rlim_t limit = 4096;
    const std::string bytes = numbered_bytes(3 * limit);
    for (const auto& w : writers) {
        test::Sandbox box;
        const fs::path path = box / "limited";
        const int code = in_child([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit small{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 10;
            const os::UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
            if (!fd) return 11;
            return w.write(fd.get(), bytes) == EFBIG ? 0 : 12;
        });
        EXPECT_EQ(code, 0) << w.name;
        EXPECT_EQ(test::read_file(path), bytes.substr(0, limit)) << w.name;
    }
}

// A signal that arrives while write(2) waits on a full pipe ends the call
// early, with part of the bytes written or none (EINTR); every byte must
// still arrive once, in order.
TEST(Files, WriteAllDeliversEveryByteThroughWritesCutShortBySignals) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    os::UniqueFd reader{pipe_fds[0]};
    os::UniqueFd writer{pipe_fds[1]};
    const std::string bytes = numbered_bytes(4 << 20);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        reader.reset();
        struct sigaction action {};
        action.sa_handler = on_alarm;  // no SA_RESTART: a waiting write returns early
        ::sigaction(SIGALRM, &action, nullptr);
        const itimerval every_millisecond{{0, 1000}, {0, 1000}};
        ::setitimer(ITIMER_REAL, &every_millisecond, nullptr);
        ::_exit(os::write_all(writer.get(), bytes) == 0 ? 0 : 1);
    }
    writer.reset();
    std::string received;
    char block[4096];
    for (;;) {
        // Small, slow reads keep the pipe full, so the writer keeps waiting.
        ::usleep(50);
        const ssize_t n = ::read(reader.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(block, static_cast<size_t>(n));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes);
}

TEST(Files, PwriteAllWritesAtTheOffsetAndLeavesTheFileOffsetAlone) {
    test::Sandbox box;
    const fs::path path = box / "f";
    test::write_file(path, "0123456789");
    const os::UniqueFd fd{::open(path.c_str(), O_RDWR | O_CLOEXEC)};
    ASSERT_TRUE(fd);
    EXPECT_EQ(os::pwrite_all(fd.get(), "abc", 5), 0);
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0);
    EXPECT_EQ(test::read_file(path), "01234abc89");
    EXPECT_EQ(os::write_all(-1, "x"), EBADF);
}

// A read stops short only where the file ends; a large read comes back whole.
TEST(Files, PreadFullReadsToTheLengthOrTheEndOfTheFile) {
    test::Sandbox box;
    const std::string bytes = numbered_bytes(3 << 20);
    test::write_file(box / "f", bytes);
    const os::UniqueFd fd{::open((box / "f").c_str(), O_RDONLY | O_CLOEXEC)};
    ASSERT_TRUE(fd);
    std::string out(bytes.size() - 5, '\0');
    ASSERT_EQ(os::pread_full(fd.get(), out.data(), out.size(), 5), static_cast<ssize_t>(out.size()));
    EXPECT_EQ(out, bytes.substr(5));
    char tail[16];
    EXPECT_EQ(os::pread_full(fd.get(), tail, sizeof tail, static_cast<off_t>(bytes.size() - 4)), 4);
    EXPECT_EQ(std::string(tail, 4), bytes.substr(bytes.size() - 4));
    EXPECT_EQ(os::pread_full(fd.get(), tail, sizeof tail, static_cast<off_t>(bytes.size())), 0);
    errno = 0;
    EXPECT_EQ(os::pread_full(-1, tail, sizeof tail, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

// The walk down to a folder never passes through a link, so a link planted
// in a game's folder cannot send a write outside it; it makes folders only
// when asked, and says why it stopped.
TEST(Files, FolderWalkKeepsInsideAndSaysWhyItStopped) {
    test::Sandbox box;
    test::write_file(box / "root" / "a" / "b" / "file", "x");
    test::write_file(box / "outside" / "c" / "kept", "mine");
    fs::create_directory_symlink(box / "outside", box / "root" / "a" / "link");
    const os::UniqueFd root{::open((box / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_TRUE(root);
    struct Case {
        std::string rel;
        os::Missing missing;
        int err;  // 0: opened
    };
    const Case cases[] = {
        {"a/b/file", os::Missing::Fail, 0},
        {"top-level", os::Missing::Fail, 0},
        {"a/new/deeper/file", os::Missing::Fail, ENOENT},
        {"a/link/c/kept", os::Missing::Fail, ENOTDIR},
        {"a/link/c/kept", os::Missing::Make, ENOTDIR},
        {"a/b/file/under-a-file", os::Missing::Make, ENOTDIR},
        {"a/made/deeper/file", os::Missing::Make, 0},
    };
    for (const Case& c : cases) {
        errno = 0;
        const os::UniqueFd dir = os::open_parent_at(root.get(), c.rel, c.missing);
        EXPECT_EQ(dir.valid() ? 0 : errno, c.err) << c.rel;
    }
    EXPECT_TRUE(fs::is_directory(box / "root" / "a" / "made" / "deeper"));
    EXPECT_FALSE(fs::exists(box / "root" / "a" / "new"));
    EXPECT_EQ(fs::directory_iterator(box / "outside" / "c")->path().filename(), "kept");
    EXPECT_EQ(os::leaf_of("a/b/file"), "file");
    EXPECT_EQ(os::leaf_of("file"), "file");
}

// Large writes go in several calls; each must land after the one before.
TEST(Files, WritesLargerThanOneCallArriveWholeAndInOrder) {
    test::Sandbox box;
    const std::string bytes = numbered_bytes(3 * 128 * 1024 + 12345);
    const fs::path appended = box / "appended";
    {
        const os::UniqueFd fd{::open(appended.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)};
        ASSERT_TRUE(fd);
        ASSERT_EQ(os::write_all(fd.get(), "head"), 0);
        ASSERT_EQ(os::write_all(fd.get(), bytes), 0);
    }
    EXPECT_TRUE(test::read_file(appended) == "head" + bytes);

    const fs::path placed = box / "placed";
    test::write_file(placed, "0123456789");
    {
        const os::UniqueFd fd{::open(placed.c_str(), O_RDWR | O_CLOEXEC)};
        ASSERT_TRUE(fd);
        ASSERT_EQ(os::pwrite_all(fd.get(), bytes, 7), 0);
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0);
    }
    EXPECT_TRUE(test::read_file(placed) == "0123456" + bytes);
}

TEST(Files, ReadFileGivesEveryByteOrNothing) {
    test::Sandbox box;
    const std::string binary("\0\xff\xfe text\n\0", 10);
    // Larger than one read, and not a whole number of them.
    const std::string large = numbered_bytes(200 * 1024 + 3);
    test::write_file(box / "empty", "");
    test::write_file(box / "binary", binary);
    test::write_file(box / "large", large);
    fs::create_directory(box / "folder");
    fs::create_symlink(box / "binary", box / "link");
    fs::create_symlink(box / "nowhere", box / "dangling");

    const struct {
        fs::path path;
        std::optional<std::string> expected;
    } cases[] = {
        {box / "empty", ""},
        {box / "binary", binary},
        {box / "large", large},
        {box / "link", binary},
        {box / "missing", std::nullopt},
        {box / "dangling", std::nullopt},
        {box / "folder", std::nullopt},
        {box / "empty" / "below a file", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(os::read_file(c.path), c.expected) << c.path;

    // Files of the kernel say they are empty and are not: the size is only a hint.
    const auto status = os::read_file("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Pid:"), std::string::npos);
}

TEST(Files, WriteFileKeepsToItsFlags) {
    test::Sandbox box;
    const auto fresh = [&](const std::string& name) {
        fs::path path = box / name;
        test::write_file(box / "target", "the link's target");
        test::write_file(path, "older and longer content");
        return path;
    };
    const struct {
        const char* name;
        int flags;
        fs::path path;
        int error;
        std::string left;
    } cases[] = {
        {"replaces", O_TRUNC, fresh("a"), 0, "new"},
        {"never replaces", O_EXCL, fresh("b"), EEXIST, "older and longer content"},
        {"creates", O_EXCL, box / "c", 0, "new"},
        {"no folder", O_TRUNC, box / "none" / "d", ENOENT, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::write_file(c.path, "new", c.flags, 0644), c.error) << c.name;
        if (c.error != ENOENT) {
            EXPECT_EQ(test::read_file(c.path), c.left) << c.name;
        }
    }

    // O_NOFOLLOW: a link where the file should be is refused, not written through.
    fs::create_symlink(box / "target", box / "link");
    EXPECT_EQ(os::write_file(box / "link", "new", O_TRUNC | O_NOFOLLOW, 0644), ELOOP);
    EXPECT_EQ(test::read_file(box / "target"), "the link's target");
}

TEST(Files, RemoveLeftoverTakesTheTreeButNothingALinkPointsAt) {
    test::Sandbox box;
    test::write_file(box / "keep" / "precious", "mine");
    test::write_file(box / "staging" / "deep" / "file", "x");
    fs::create_directory_symlink(box / "keep", box / "staging" / "deep" / "to-keep");
    fs::create_symlink(box / "keep" / "precious", box / "staging" / "to-precious");

    os::remove_leftover(box / "staging");
    EXPECT_FALSE(fs::exists(fs::symlink_status(box / "staging")));
    EXPECT_EQ(test::read_file(box / "keep" / "precious"), "mine");

    // Nothing there is what was wanted: no trace.
    testing::internal::CaptureStderr();
    os::remove_leftover(box / "staging");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Files, SyncFolderNamesWhatWentWrong) {
    test::Sandbox box;
    EXPECT_TRUE(os::sync_folder(box.path()).ok());
    test::write_file(box / "file", "");
    const auto not_a_folder = os::sync_folder(box / "file");
    ASSERT_FALSE(not_a_folder.ok());
    EXPECT_NE(not_a_folder.error().find("(os error 20)"), std::string::npos) << not_a_folder.error();
}

TEST(Executable, IsThisTestProgram) {
    const auto path = os::executable_path();
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "test_os");
    EXPECT_TRUE(fs::is_regular_file(*path));
}

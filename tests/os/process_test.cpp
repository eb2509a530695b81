/*
 * Starts real /bin/sh children through os::spawn_detached and judges them by exit code, by what
 * they write to a file, and by the error text when the program does not exist. The shell helper
 * builds the request, spawns it and waits, so a test can read the child's output file as soon as
 * the helper returns.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "os/process.hpp"
#include "support/sandbox.hpp"

using namespace quilmor;

namespace {

// Failures of the helper itself come back as -1000 (no spawn) or -2000 (no exit code), values that
// neither a status of 0 to 255 nor a negated signal number can take.
int run_shell(const std::string& script, const std::filesystem::path& workdir = "/",
              std::vector<std::pair<std::string, std::string>> env = {}) {
    os::SpawnRequest r;
    r.program = "/bin/sh";
    r.args = {"-c", script};
    r.working_dir = workdir;
    r.extra_env = std::move(env);
    auto pid = os::spawn_detached(r);
    EXPECT_TRUE(pid.ok()) << pid.error();
    if (!pid.ok()) return -1000;
    return os::wait_exit_code(pid.value()).value_or(-2000);
}

}  // namespace

TEST(Process, ExitCodeIsTheStatusOrMinusTheSignal) {
    EXPECT_EQ(run_shell("exit 0"), 0);
    EXPECT_EQ(run_shell("exit 3"), 3);
    // The shell signals its own pid, so it dies of SIGSEGV, number 11, and the wait gives -11.
    EXPECT_EQ(run_shell("kill -SEGV $$"), -11);
    EXPECT_EQ(run_shell("kill -KILL $$"), -9);
}

TEST(Process, ChildGetsItsOwnSessionFolderAndEnvironmentAndNoExtraDescriptors) {
    test::Sandbox box;
    test::EnvGuard env;
    env.set("QUILMOR_API", "inherited-value");
    env.set("QUILMOR_KEEP", "kept");
    // A descriptor of ours without close-on-exec must still not reach the game.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    // The fixed number lets the script look for /proc/$$/fd/57; dup2 leaves close-on-exec off on
    // the copy.
    ASSERT_EQ(::dup2(leaked, 57), 57);
    const auto out = box / "out.txt";
    // Field 6 of the stat file is the session id, which equals the shell's pid only if the shell
    // leads a session.
    const int code = run_shell(
        "{ echo \"cwd=$(pwd)\"; echo \"api=$QUILMOR_API\"; echo \"keep=$QUILMOR_KEEP\"; echo "
        "\"token=$QUILMOR_PLAYER_TOKEN\";"
        " if [ -e /proc/$$/fd/57 ]; then echo fd57=open; else echo fd57=closed; fi;"
        " sid=$(cut -d' ' -f6 /proc/$$/stat); if [ \"$sid\" = \"$$\" ]; then echo session=own; else echo "
        "session=shared; fi;"
        " } > '" +
            out.string() + "'",
        box.path(), {{"QUILMOR_API", "http://x/api/game/v1"}, {"QUILMOR_PLAYER_TOKEN", "secret"}});
    ::close(57);
    ::close(leaked);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(test::read_file(out),
              "cwd=" + box.path().string() +
                  "\napi=http://x/api/game/v1\nkeep=kept\ntoken=secret\nfd57=closed\nsession=own\n");
    // The secret was given to the child only.
    EXPECT_EQ(std::getenv("QUILMOR_PLAYER_TOKEN"), nullptr);
    EXPECT_STREQ(std::getenv("QUILMOR_API"), "inherited-value");
}

TEST(Process, StartFailureCarriesTheSystemError) {
    os::SpawnRequest r;
    r.program = "/no/such/program";
    auto pid = os::spawn_detached(r);
    ASSERT_FALSE(pid.ok());
    // Error 2 is ENOENT: a missing program has to surface as a failed spawn, not as a child's exit
    // code.
    EXPECT_NE(pid.error().find("(os error 2)"), std::string::npos) << pid.error();
}

/*
 * Checks how a dispatcher turns a window name, a command name and argument text into one answer. A
 * harness builds a small command table, a task runtime and a dispatcher over both, and some
 * handlers bump a shared counter, so a test can tell a refused call from one that ran. Most calls
 * go through a helper that blocks until the answer callback fires, which lets inline and
 * background commands be tested alike. The permission sets are read off the same table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "lib/dispatcher.hpp"
#include "lib/permissions.hpp"
#include "lib/task_runtime.hpp"

using namespace quilmor;
using namespace quilmor::lib;

namespace {

// A dispatcher over a table of our own commands, with real permission sets
// and a real runtime.
struct Harness {
    // Commands added without a Callers value are open to the main window alone, as the refusals
    // for the player window show. Handlers that capture `this` reach the counter through it, so a
    // Harness must stay where it was built.
    Harness() {
        table.add({"auth_poll",
                   Runs::Async,
                   {{"deviceCode", ArgKind::Text}},
                   [this](const Args& a, const CallContext&) -> Result<Json> {
                       ++runs;
                       return Json{{"status", "pending"}, {"echo", a["deviceCode"]}};
                   }});
        table.add({"open_folder",
                   Runs::Sync,
                   {{"slug", ArgKind::OptionalText}},
                   [this](const Args& a, const CallContext&) -> Result<Json> {
                       ++runs;
                       return a["slug"];
                   }});
        // `body` is of kind Any and may be left out: the player's call with just `method` and
        // `path` succeeds, while a missing `path` is refused.
        table.add({"api",
                   Runs::Sync,
                   {{"method", ArgKind::Text}, {"path", ArgKind::Text}, {"body", ArgKind::Any}},
                   [this](const Args&, const CallContext&) -> Result<Json> {
                       ++runs;
                       return Json(nullptr);
                   },
                   Callers::MainAndPlayerWindows});
        // Synchronous yet marked as reading only, which is what frees it from the main thread in
        // the test of needs_main_thread.
        table.add({"platform",
                   Runs::Sync,
                   {},
                   [](const Args&, const CallContext&) -> Result<Json> { return Json("p"); },
                   Callers::MainAndPlayerWindows,
                   /*reads_only=*/true});
        // Answers with the window the call came from, run inline and as a task.
        for (Runs how : {Runs::Sync, Runs::Async}) {
            table.add({how == Runs::Sync ? "whoami" : "whoami_async",
                       how,
                       {},
                       [](const Args&, const CallContext& context) -> Result<Json> {
                           return Json(std::string(context.window));
                       },
                       Callers::MainAndPlayerWindows});
        }
        table.add(
            {"uninstall", Runs::Async, {{"slug", ArgKind::Text}}, [](const Args&, const CallContext&) -> Result<Json> {
                 // Throws instead of returning a failure, so the exception has to be caught around
                 // the task and turned into an answer.
                 throw std::runtime_error("disk on fire");
             }});
        table.add(
            {"launch", Runs::Sync, {{"slug", ArgKind::Text}}, [](const Args&, const CallContext&) -> Result<Json> {
                 return fail("Game not installed");
             }});
    }

    struct Answer {
        bool ok;
        std::string text;
        // How often the callback had run when the wait ended; the failure test expects exactly 1.
        int count;
    };

    // Makes one dispatch look synchronous. The callback writes to locals of this function by
    // reference, so the function must not return before the callback has run.
    Answer call(const std::string& window, const std::string& name, const std::string& args) {
        std::mutex m;
        std::condition_variable cv;
        Answer a{false, "", 0};
        dispatcher.dispatch(window, name, args, [&](bool ok, std::string text) {
            std::lock_guard g(m);
            a.ok = ok;
            a.text = std::move(text);
            ++a.count;
            // Notifying with the lock still held keeps the waiter from seeing the new count,
            // returning and destroying the condition variable before the notification is made.
            cv.notify_all();
        });
        std::unique_lock g(m);
        // For a synchronous command the count is already 1 here, and the predicate is tested
        // before any sleep, so a notification sent earlier is not missed.
        cv.wait(g, [&] { return a.count > 0; });
        return a;
    }

    CommandTable table;
    TaskRuntime runtime;
    // Declared after the table and the runtime because it is built from both. It exists before the
    // constructor body adds the first command, so the dispatcher has to find commands added to the
    // table later.
    Dispatcher dispatcher{table, runtime};
    // Atomic because auth_poll runs as a task and may bump it on another thread than the one that
    // reads it.
    std::atomic<int> runs{0};
};

}  // namespace

// Each row fails at one check and often would fail a later one too, which pins the order. An
// unknown window with an unknown command reads "not allowed", not "not found"; the player's
// auth_poll with unparsable arguments gets the permission error, not a parsing one.
TEST(Dispatcher, UnknownWindowsThenUnknownNamesThenPermissionThenDecoding) {
    Harness h;
    const struct {
        const char* window;
        const char* command;
        const char* args;
        bool ok;
        const char* text;
    } cases[] = {
        {"player", "open_folder", "{}", false, "command open_folder is not allowed in the player window"},
        {"player", "auth_poll", "not json", false, "command auth_poll is not allowed in the player window"},
        {"player", "platform", "{}", true, "\"p\""},
        {"player", "api", R"({"method":"GET","path":"/api/launcher/me"})", true, "null"},
        {"elsewhere", "platform", "{}", false, "command platform is not allowed in the elsewhere window"},
        {"elsewhere", "no_such_command", "{}", false, "command no_such_command is not allowed in the elsewhere window"},
        {"main", "no_such_command", "{}", false, "command no_such_command not found"},
        {"player", "no_such_command", "{}", false, "command no_such_command not found"},
        // A shell command, in a table built without the shell.
        {"main", "window_minimize", "{}", false, "command window_minimize not found"},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.window, c.command, c.args);
        EXPECT_EQ(a.ok, c.ok) << c.window << " " << c.command;
        EXPECT_EQ(a.text, c.text);
    }
}

// An explicit null counts as missing for a required text. Arguments that are an array are reported
// against the command's first argument.
TEST(Dispatcher, ArgumentErrorsNameArgumentAndCommandAndNothingRuns) {
    Harness h;
    const struct {
        const char* command;
        const char* args;
        const char* text;
    } cases[] = {
        {"auth_poll", "{}", "invalid argument `deviceCode` for command `auth_poll`: missing required argument"},
        {"auth_poll", R"({"deviceCode":null})",
         "invalid argument `deviceCode` for command `auth_poll`: missing required argument"},
        {"auth_poll", R"({"deviceCode":7})",
         "invalid argument `deviceCode` for command `auth_poll`: expected a string, found a number"},
        {"auth_poll", "[]",
         "invalid argument `deviceCode` for command `auth_poll`: the arguments are not a JSON object"},
        {"api", R"({"method":"GET"})", "invalid argument `path` for command `api`: missing required argument"},
        {"open_folder", R"({"slug":{}})",
         "invalid argument `slug` for command `open_folder`: expected a string, found an object"},
    };
    for (const auto& c : cases) {
        auto a = h.call("main", c.command, c.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.text, c.text);
    }
    // One harness serves all the rows, so a single handler run after a bad argument would show
    // here.
    EXPECT_EQ(h.runs, 0);
}

TEST(Dispatcher, OptionalArgumentsReadAsNullAndResultsAreJsonText) {
    Harness h;
    EXPECT_EQ(h.call("main", "open_folder", "{}").text, "null");
    // Empty argument text is taken like an empty object.
    EXPECT_EQ(h.call("main", "open_folder", "").text, "null");
    EXPECT_EQ(h.call("main", "open_folder", R"({"slug":"a\"b"})").text, R"("a\"b")");
    auto async = h.call("main", "auth_poll", R"({"deviceCode":"dc","extra":1})");
    EXPECT_TRUE(async.ok);
    // The unknown `extra` member is ignored, and the result keeps the order in which the handler
    // wrote its members.
    EXPECT_EQ(async.text, R"({"status":"pending","echo":"dc"})");
}

TEST(Dispatcher, FailuresAndEscapedExceptionsBecomeOneErrorAnswer) {
    Harness h;
    auto failed = h.call("main", "launch", R"({"slug":"x"})");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "Game not installed");
    auto thrown = h.call("main", "uninstall", R"({"slug":"x"})");
    EXPECT_FALSE(thrown.ok);
    EXPECT_NE(thrown.text.find("disk on fire"), std::string::npos);
    EXPECT_EQ(thrown.count, 1);
}

// Dispatches directly, because the blocking helper would also wait for a late answer and so hide
// it. The plain bool is enough only when the callback runs inside dispatch.
TEST(Dispatcher, SyncCommandsAnswerBeforeDispatchReturns) {
    Harness h;
    bool answered = false;
    h.dispatcher.dispatch("main", "platform", "{}", [&](bool, std::string) { answered = true; });
    EXPECT_TRUE(answered);
}

// What may be dispatched away from the main thread: a command line's calls
// through the launcher are, when nothing needs the window's thread.
TEST(Dispatcher, OnlySynchronousCommandsThatMayWriteNeedTheMainThread) {
    Harness h;
    // Only a synchronous command without the reads-only mark gives true. Async ones run as tasks,
    // and an unknown name has no handler to run, so both give false.
    const struct {
        const char* command;
        bool needs;
    } cases[] = {
        {"open_folder", true}, {"whoami", true},        {"platform", false},
        {"auth_poll", false},  {"whoami_async", false}, {"no_such_command", false},
    };
    for (const auto& c : cases) EXPECT_EQ(h.dispatcher.needs_main_thread(c.command), c.needs) << c.command;
}

// The task variant must still know its window although it runs apart from the dispatching call.
// The added quotes are there because an answer is JSON text.
TEST(Dispatcher, HandlersAreToldWhichWindowCalls) {
    Harness h;
    for (const char* window : {"main", "player"}) {
        EXPECT_EQ(h.call(window, "whoami", "{}").text, std::string("\"") + window + "\"");
        EXPECT_EQ(h.call(window, "whoami_async", "{}").text, std::string("\"") + window + "\"");
    }
}

TEST(Permissions, SetsAreReadOffTheTable) {
    Harness h;
    // Underscores become hyphens behind an "allow-" prefix; the name need not be in the table, as
    // this one is not.
    EXPECT_EQ(allow_permission_name("settings_get"), "allow-settings-get");
    EXPECT_EQ(commands_for_window(h.table, "player"),
              (std::vector<std::string>{"api", "platform", "whoami", "whoami_async"}));
    // Comparing whole vectors pins the order as well as the content: main gets every command in
    // the table's own order.
    EXPECT_EQ(commands_for_window(h.table, "main"), h.table.names());
    EXPECT_TRUE(commands_for_window(h.table, "elsewhere").empty());
}

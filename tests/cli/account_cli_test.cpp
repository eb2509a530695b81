#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/polling.hpp"
#include "support/process.hpp"
#include "support/recording_server.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using namespace std::chrono_literals;

namespace {

// A store that runs the whole device sign-in: one poll answers with the
// programmed token answer, and /me knows only the token it handed out.
class AccountStore {
  public:
    void set_token_answer(int status, std::string body) {
        std::lock_guard guard(m_lock);
        m_token_answer = {status, std::move(body)};
    }
    void set_expires_in(int seconds) { set_expires_in_text(std::to_string(seconds)); }
    void set_expires_in_text(std::string json_number) {
        std::lock_guard guard(m_lock);
        m_expires_in = std::move(json_number);
    }
    // As JSON text, escapes and all.
    void set_user_code(std::string json_text) {
        std::lock_guard guard(m_lock);
        m_user_code = std::move(json_text);
    }
    size_t polls() const {
        size_t n = 0;
        for (const auto& r : server.seen()) n += r.path == "/api/launcher/auth/token" ? 1 : 0;
        return n;
    }
    std::string url() const { return server.base_url(); }

  private:
    void respond(const test::SeenRequest& req, httplib::Response& res) {
        std::lock_guard guard(m_lock);
        if (req.path == "/api/launcher/auth/device") {
            test::reply_json(res, 200,
                             R"({"device_code":"dc-1","user_code":")" + m_user_code +
                                 R"(","verification_uri_complete":")" + url() +
                                 R"(/activate?code=ABCD-EFGH","expires_in":)" + m_expires_in + R"(,"interval":1})");
        } else if (req.path == "/api/launcher/auth/token") {
            test::reply_json(res, m_token_answer.first, m_token_answer.second);
        } else if (req.path == "/api/launcher/me") {
            if (req.header("authorization") == "Bearer qlt_cli-token") {
                test::reply_json(res, 200, R"({"user":{"displayName":"Ada","username":"ada"},"unread":2})");
            } else {
                test::reply_json(res, 401, R"({"error":"unauthorized"})");
            }
        } else {
            test::reply_json(res, 200, "{}");
        }
    }

    std::mutex m_lock;
    std::pair<int, std::string> m_token_answer{200, R"({"access_token":"qlt_cli-token","user":{"displayName":"Ada"}})"};
    std::string m_expires_in = "600";
    std::string m_user_code = "ABCD-EFGH";

  public:
    // Last, so that it stops before the state its handler reads goes away.
    test::RecordingServer server{[this](const test::SeenRequest& req, httplib::Response& res) { respond(req, res); }};
};

class AccountCli : public ::testing::Test {
  protected:
    AccountCli() {
        // Children inherit this environment: no session bus unless a test
        // starts its own, and the token key stays inside the sandbox.
        env.unset("DBUS_SESSION_BUS_ADDRESS");
        env.set("XDG_RUNTIME_DIR", box.path().string());
        env.unset("QUILMOR_NO_BROWSER");
    }

    test::ProcessResult cli(std::vector<std::string> args, test::EnvChanges extra = {}) {
        args.insert(args.begin(), QUILMOR_CLI_PATH);
        extra.emplace("QUILMOR_DATA_DIR", (box / "data").string());
        extra.emplace("QUILMOR_LIBRARY_DIR", (box / "library").string());
        extra.emplace("XDG_CONFIG_HOME", (box / "config").string());
        extra.emplace("QUILMOR_API", store.url());
        extra.emplace("HOSTNAME", "test-host");
        return test::run_process(args, extra);
    }
    fs::path key_file() const { return box / "config" / "com.quilmor.app" / "token.key"; }

    void expect_signed_in_with_sealed_token() {
        ASSERT_TRUE(fs::exists(box / "data" / "token"));
        EXPECT_EQ(test::read_file(box / "data" / "token").find("qlt_cli-token"), std::string::npos);
        const auto who = cli({"whoami"});
        EXPECT_EQ(who.exit_code, 0) << who.err;
        EXPECT_EQ(who.out, "Ada (@ada)\n");
    }

    test::Sandbox box;
    test::EnvGuard env;
    AccountStore store;
};

// For the daemons a test starts in the background (and ends, by their id, with
// the test): their chatter would only clutter the test's log.
test::ChildOptions quiet(test::EnvChanges env = {}, std::string input = {}) {
    test::ChildOptions options;
    options.env = std::move(env);
    options.out = test::Output::to_file("/dev/null");
    options.err = test::Output::to_file("/dev/null");
    options.input = std::move(input);
    return options;
}

std::string private_bus_config(const fs::path& socket) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
           socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

std::optional<std::string> find_program(const char* name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const fs::path p = fs::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return std::nullopt;
}

// The default collection's object path, asked over a connection of our own
// (never the process-wide session bus).
std::string default_collection(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
        g_error_free(error);
        return {};
    }
    std::string path;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
        g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (reply != nullptr) {
        const gchar* p = nullptr;
        g_variant_get(reply, "(&o)", &p);
        path = p;
        g_variant_unref(reply);
    } else {
        g_error_free(error);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return path;
}

}  // namespace

TEST_F(AccountCli, LoginWhoamiLogout) {
    const auto before = std::chrono::steady_clock::now();
    const auto login = cli({"login"});
    EXPECT_EQ(login.exit_code, 0) << login.err;
    EXPECT_EQ(login.out, "Your code: ABCD-EFGH\nConfirm it at: " + store.url() +
                             "/activate?code=ABCD-EFGH\nWaiting for confirmation…\n👋 Ada\n");
    // The command line has no browser of its own: it shows the address.
    EXPECT_NE(login.err.find("Open this address in your browser: " + store.url() + "/activate?code=ABCD-EFGH"),
              std::string::npos)
        << login.err;
    // The store asked for a poll every second; never more often than every 1.5 s.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 1500ms);
    EXPECT_EQ(store.polls(), 1u);
    EXPECT_EQ(store.server.seen()[0].body, R"({"name":"Quilmor app · linux · test-host"})");

    expect_signed_in_with_sealed_token();
    EXPECT_TRUE(fs::exists(key_file()));

    const auto logout = cli({"logout"});
    EXPECT_EQ(logout.exit_code, 0) << logout.err;
    EXPECT_EQ(logout.out, "Signed out\n");
    EXPECT_FALSE(fs::exists(box / "data" / "token"));
    const auto who = cli({"whoami"});
    EXPECT_EQ(who.exit_code, 1);
    EXPECT_EQ(who.err, "Not signed in\n");
}

TEST_F(AccountCli, LoginEndsOnRefusalExpiryOrNoService) {
    const struct {
        int token_status;
        const char* token_body;
        int expires_in;
        const char* api;  // null: the account store
        const char* err;
        size_t polls;
    } cases[] = {
        {400, R"({"error":"access_denied"})", 600, nullptr, "denied\n", 1},
        {400, R"({"error":"authorization_pending"})", 1, nullptr, "Code expired\n", 0},
        {200, "{}", 600, "http://127.0.0.1:9", "You’re offline – connect to sign in.\n", 0},
    };
    for (const auto& c : cases) {
        store.set_token_answer(c.token_status, c.token_body);
        store.set_expires_in(c.expires_in);
        const size_t polls_before = store.polls();
        test::EnvChanges extra = {{"QUILMOR_NO_BROWSER", ""}};
        if (c.api) extra["QUILMOR_API"] = c.api;
        const auto login = cli({"login"}, extra);
        EXPECT_EQ(login.exit_code, 1) << c.token_body;
        EXPECT_EQ(login.err, c.err) << c.token_body;
        EXPECT_EQ(store.polls() - polls_before, c.polls) << c.token_body;
        EXPECT_FALSE(fs::exists(box / "data" / "token"));
    }
}

// What the store sends reaches the terminal without its control characters,
// and a lifetime past any clock's range is a long one, not an expired one.
TEST_F(AccountCli, StoreTextsArePrintedWithoutControlCharactersAndAHugeLifetimeIsClamped) {
    store.set_user_code(R"(\u001b]0;pwn\u0007\u001b[2JAB\u009bCD)");
    store.set_expires_in_text("1e16");
    const auto login = cli({"login"}, {{"QUILMOR_NO_BROWSER", ""}});
    EXPECT_EQ(login.exit_code, 0) << login.err;
    EXPECT_EQ(login.out.substr(0, login.out.find('\n')), "Your code: ]0;pwn[2JABCD");
    EXPECT_EQ(login.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(store.polls(), 1u);
}

TEST_F(AccountCli, CallRefusesDotSegmentsBeforeAnythingIsSent) {
    const auto r = cli({"call", "api", R"({"method":"GET","path":"/api/launcher/../me"})"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, R"({"status":400,"data":{"error":"launcher API paths only"},"offline":false})"
                     "\n");
    EXPECT_EQ(store.server.count(), 0u);
}

TEST_F(AccountCli, ABusWithoutSecretServiceLeavesTheKeyInTheKeyFile) {
    const auto dbus = find_program("dbus-daemon");
    if (!dbus) GTEST_SKIP() << "dbus-daemon is not installed";
    const fs::path socket = box / "bus";
    test::write_file(box / "bus.conf", private_bus_config(socket));
    test::ChildProcess bus({*dbus, "--config-file=" + (box / "bus.conf").string(), "--nofork", "--nopidfile"}, quiet());
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(socket); }, 10s));

    const auto before = std::chrono::steady_clock::now();
    const auto login =
        cli({"login"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string()}, {"QUILMOR_NO_BROWSER", "1"}});
    EXPECT_EQ(login.exit_code, 0) << login.err;
    // The bus says at once that nobody owns the service: no second is lost.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms);
    EXPECT_TRUE(fs::exists(key_file()));
    expect_signed_in_with_sealed_token();
}

TEST_F(AccountCli, ASessionBusThatNeverAnswersCostsAtMostASecond) {
    // A socket that takes connections into its backlog and never says a word.
    const fs::path socket = box / "silent-bus";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 16), 0);

    const auto before = std::chrono::steady_clock::now();
    const auto login =
        cli({"login"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string()}, {"QUILMOR_NO_BROWSER", "1"}});
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(login.exit_code, 0) << login.err;
    EXPECT_GE(took, 2500ms);  // the 1.5 s poll period and the second of patience
    // Far below the 25 s a D-Bus call would wait on its own.
    EXPECT_LT(took, 8000ms);
    EXPECT_TRUE(fs::exists(key_file()));
    expect_signed_in_with_sealed_token();
    ::close(fd);
}

TEST_F(AccountCli, TheSecretServiceKeepsTheKeyWhenOneAnswers) {
    const auto dbus = find_program("dbus-daemon");
    const auto keyring = find_program("gnome-keyring-daemon");
    if (!dbus || !keyring) GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon";
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers libsecret and the keyring start too slowly to answer
    // within the launcher's one second of patience, so the key file is used.
    GTEST_SKIP() << "the keyring cannot answer in time under the sanitizers";
#endif
    const fs::path socket = box / "bus";
    const std::string address = "unix:path=" + socket.string();
    test::write_file(box / "bus.conf", private_bus_config(socket));
    test::ChildProcess bus({*dbus, "--config-file=" + (box / "bus.conf").string(), "--nofork", "--nopidfile"}, quiet());
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(socket); }, 10s));
    // Unlocking with a password creates the "login" keyring and makes it the default.
    test::ChildProcess keys({*keyring, "--unlock", "--foreground", "--components=secrets"},
                            quiet({{"DBUS_SESSION_BUS_ADDRESS", address},
                                   {"HOME", (box / "home").string()},
                                   {"XDG_DATA_HOME", (box / "home" / "data").string()},
                                   {"XDG_CONFIG_HOME", (box / "home" / "config").string()}},
                                  "test-password"));
    ASSERT_TRUE(test::wait_until([&] { return default_collection(address).ends_with("/login"); }, 10s));

    const test::EnvChanges on_bus = {{"DBUS_SESSION_BUS_ADDRESS", address}, {"QUILMOR_NO_BROWSER", "1"}};
    const auto login = cli({"login"}, on_bus);
    EXPECT_EQ(login.exit_code, 0) << login.err;
    EXPECT_FALSE(fs::exists(key_file()));
    ASSERT_TRUE(fs::exists(box / "data" / "token"));
    EXPECT_EQ(test::read_file(box / "data" / "token").find("qlt_cli-token"), std::string::npos);
    const auto who = cli({"whoami"}, on_bus);
    EXPECT_EQ(who.exit_code, 0) << who.err;
    EXPECT_EQ(who.out, "Ada (@ada)\n");

    // Without the keyring the sealed file cannot be opened: signed out, file kept.
    keys.stop();
    const auto without = cli({"whoami"}, on_bus);
    EXPECT_EQ(without.exit_code, 1);
    EXPECT_EQ(without.err, "Not signed in\n");
    EXPECT_TRUE(fs::exists(box / "data" / "token"));
}

// The self-updater against a real feed and package served on loopback,
// signed at test time by the real `minisign` program, swapping a real
// executable in a sandbox folder.
#include "lib/updater.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

#include "os/config.hpp"
#include "support/bytes.hpp"
#include "support/deep_json.hpp"
#include "support/loopback_server.hpp"
#include "support/minisign_keys.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/test_app.hpp"

namespace quilmor::lib {
namespace {

namespace fs = std::filesystem;
using test::base64;
using test::read_file;
using test::run_process;
using test::write_file;

const std::string old_program = "#!/bin/sh\necho 1.0.0\n";

// A launcher that prints its version, padded well past one network read so
// the download arrives in many pieces.
std::string program_for(const std::string& version) {
    std::string p = "#!/bin/sh\necho " + version + "\nexit 0\n";
    for (int i = 0; i < 700; ++i) p += "# " + std::string(1000, static_cast<char>('a' + i % 26)) + "\n";
    return p;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

unsigned mode_of(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mode & 07777;
}

std::string feed_json(const std::string& version, const std::string& url, const std::string& signature) {
    nlohmann::ordered_json feed = {
        {"version", version},
        {"notes", "Faster installs"},
        {"pub_date", "2025-03-01T12:00:00Z"},
        {"platforms",
         {{"windows-x86_64", {{"url", url + ".msi"}, {"signature", "c2ln"}}},
          {"linux-x86_64", {{"url", url}, {"signature", signature}}}}},
    };
    return feed.dump(2);
}

// A feed and a package on a loopback server, keys made by minisign, and an
// installed "launcher" in <sandbox>/app.
class Updater : public ::testing::Test {
  protected:
    void SetUp() override {
        release_pub = keys.make_key("release");
        keys.make_key("other");
        exe = box / "app" / "quilmor";
        write_file(exe, old_program);
        fs::permissions(exe, static_cast<fs::perms>(0755));

        server.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            ++feed_hits;
            const std::lock_guard lock(m_lock);
            res.status = m_feed_status;
            res.set_content(m_feed, "application/json");
        });
        server.server().Get("/quilmor", [this](const httplib::Request&, httplib::Response& res) {
            ++package_hits;
            const std::lock_guard lock(m_lock);
            res.status = m_package_status;
            res.set_content(m_package, "application/octet-stream");
        });
        server.start();
    }

    // The bare key line ("RWQ…"), the other form a key may be given in.
    std::string key_line() const {
        const size_t start = release_pub.find('\n') + 1;
        return release_pub.substr(start, release_pub.find('\n', start) - start);
    }

    std::string package_url() const { return server.base_url() + "/quilmor"; }

    // Serves `program` as the package and a feed for `version` carrying
    // `signature_text` in Base64, the way release feeds carry it.
    void publish(const std::string& version, const std::string& program, const std::string& signature_text) {
        serve_feed(feed_json(version, package_url(), base64(signature_text)));
        serve_package(program);
    }

    void serve_feed(std::string body, int status = 200) {
        const std::lock_guard lock(m_lock);
        m_feed = std::move(body);
        m_feed_status = status;
    }

    void serve_package(std::string body, int status = 200) {
        const std::lock_guard lock(m_lock);
        m_package = std::move(body);
        m_package_status = status;
    }

    UpdaterSettings settings() const { return {server.base_url() + "/latest.json", base64(release_pub), "1.0.0"}; }

    UpdateOffer checked_offer() {
        auto offer = check_for_update(settings());
        EXPECT_TRUE(offer) << offer.error();
        if (!offer || !*offer) throw std::runtime_error("the feed offers no update");
        return **offer;
    }

    test::Sandbox box;
    test::MinisignKeys keys{box / "keys"};
    test::LoopbackServer server;
    std::string release_pub;
    fs::path exe;
    std::atomic<int> package_hits{0};
    std::atomic<int> feed_hits{0};

  private:
    std::mutex m_lock;
    std::string m_feed;
    int m_feed_status = 200;
    std::string m_package;
    int m_package_status = 200;
};

TEST(UpdaterVersions, OrderAsSemanticVersions) {
    using std::strong_ordering;
    const struct {
        const char* a;
        const char* b;
        strong_ordering expected;
    } cases[] = {
        {"1.0.1", "1.0.0", strong_ordering::greater},
        {"1.0.0", "1.0.0", strong_ordering::equal},
        {"0.9.9", "1.0.0", strong_ordering::less},
        {"1.10.0", "1.9.0", strong_ordering::greater},  // numbers, not text
        {"2.0.0", "10.0.0", strong_ordering::less},
        {"1.0.0-alpha", "1.0.0", strong_ordering::less},  // a pre-release leads up to its release
        {"1.0.1-beta", "1.0.0", strong_ordering::greater},
        {"1.0.0-alpha.1", "1.0.0-alpha", strong_ordering::greater},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", strong_ordering::greater},  // words after numbers
        {"1.0.0-beta.11", "1.0.0-beta.2", strong_ordering::greater},
        {"1.0.0-rc.1", "1.0.0-beta.11", strong_ordering::greater},
        {"1.0.0+build.5", "1.0.0", strong_ordering::equal},  // build metadata has no precedence
        {"1.0.0-rc.1+b.7", "1.0.0-rc.1", strong_ordering::equal},
        {"18446744073709551616.0.0", "18446744073709551615.0.0", strong_ordering::greater},
    };
    for (const auto& c : cases) {
        const auto order = compare_versions(c.a, c.b);
        ASSERT_TRUE(order.has_value()) << c.a << " vs " << c.b;
        EXPECT_TRUE(*order == c.expected) << c.a << " vs " << c.b;
        const auto reverse = compare_versions(c.b, c.a);
        ASSERT_TRUE(reverse.has_value());
        EXPECT_TRUE(*reverse == (0 <=> *order)) << c.b << " vs " << c.a;
    }
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "v1.0.0", " 1.0.0", "1.0.0 ", "1.0.x",
                            "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+", "1.0.0+a+b", "1.0.0-ä", "-1.0.0"}) {
        EXPECT_FALSE(compare_versions(bad, "1.0.0").has_value()) << "accepted: '" << bad << "'";
    }
}

TEST(UpdaterFeed, OffersOnlyAVersionNewerThanTheRunningOne) {
    EXPECT_EQ(update_platform_key(), "linux-x86_64");
    const struct {
        const char* version;
        bool offered;
    } cases[] = {
        {"0.9.0", false},       {"1.0.0", false}, {"1.0.0-rc.2", false}, {"1.0.0+rebuild", false},
        {"1.0.1-beta.1", true}, {"1.0.1", true},  {"2.0.0", true},
    };
    for (const auto& c : cases) {
        const auto offer = read_update_feed(feed_json(c.version, "https://cdn.example/quilmor", "c2ln"), "1.0.0");
        ASSERT_TRUE(offer) << offer.error();
        ASSERT_EQ(offer->has_value(), c.offered) << c.version;
        if (!c.offered) continue;
        const UpdateOffer& o = **offer;
        EXPECT_EQ(o.version, c.version);
        EXPECT_EQ(o.url, "https://cdn.example/quilmor");  // the linux member, not the windows one
        EXPECT_EQ(o.signature, "c2ln");
        EXPECT_EQ(update_offer_to_json(o).dump(),
                  std::string(R"({"version":")") + c.version +
                      R"(","currentVersion":"1.0.0","date":"2025-03-01T12:00:00Z","notes":"Faster installs"})");
    }

    // Notes and date are optional; the result still carries both keys.
    const auto bare = read_update_feed(
        R"({"version":"1.1.0","notes":null,"platforms":{"linux-x86_64":{"url":"https://x/q","signature":"s"}}})",
        "1.0.0");
    ASSERT_TRUE(bare) << bare.error();
    ASSERT_TRUE(bare->has_value());
    EXPECT_EQ(update_offer_to_json(**bare).dump(),
              R"({"version":"1.1.0","currentVersion":"1.0.0","date":null,"notes":null})");
}

TEST(UpdaterFeed, MalformedFeedsFailTheCheckWithAClearText) {
    const std::string entry = R"({"url":"https://x/q","signature":"s"})";
    const struct {
        std::string document;
        std::string expected;
    } cases[] = {
        {"", "not valid JSON"},
        {"{\"version\":\"2.0.0\",", "not valid JSON"},
        {"<html>Not found</html>", "not valid JSON"},
        // One level past the bound on JSON read from outside, whatever it holds.
        {test::object_nested("version", 257), "not valid JSON"},
        {"[]", "not a JSON object"},
        {R"("2.0.0")", "not a JSON object"},
        {R"({"platforms":{"linux-x86_64":)" + entry + "}}", "has no version"},
        {R"({"version":2,"platforms":{"linux-x86_64":)" + entry + "}}", "has no version"},
        {R"({"version":"2.0","platforms":{"linux-x86_64":)" + entry + "}}", "version “2.0” is not a semantic version"},
        {R"({"version":"2.0.0","notes":7,"platforms":{"linux-x86_64":)" + entry + "}}", "notes is not text"},
        {R"({"version":"2.0.0","pub_date":false,"platforms":{"linux-x86_64":)" + entry + "}}", "pub_date is not text"},
        {R"({"version":"2.0.0"})", "has no platforms"},
        {R"({"version":"2.0.0","platforms":[)" + entry + "]}", "has no platforms"},
        {R"({"version":"2.0.0","platforms":{"windows-x86_64":)" + entry + "}}", "has no entry for linux-x86_64"},
        {R"({"version":"2.0.0","platforms":{"linux-x86_64-appimage":)" + entry + "}}", "has no entry for linux-x86_64"},
        // Lacking our platform is an error even when nothing newer is offered.
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":)" + entry + "}}", "has no entry for linux-x86_64"},
        {R"({"version":"2.0.0","platforms":{"linux-x86_64":"https://x/q"}})", "linux-x86_64 entry is not an object"},
        {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "linux-x86_64 entry has no http(s) url"},
        {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"file:///tmp/q","signature":"s"}}})",
         "linux-x86_64 entry has no http(s) url"},
        {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://x/q"}}})",
         "linux-x86_64 entry has no signature"},
        {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://x/q","signature":""}}})",
         "linux-x86_64 entry has no signature"},
    };
    for (const auto& c : cases) {
        const auto offer = read_update_feed(c.document, "1.0.0");
        ASSERT_FALSE(offer) << "accepted: " << c.document;
        EXPECT_NE(offer.error().find(c.expected), std::string::npos) << offer.error() << "\nfor: " << c.document;
    }
}

TEST(UpdaterSettings, TheEnvironmentReplacesFeedAndKeyOnlyWhenHonoured) {
    test::EnvGuard env;
    env.set("QUILMOR_UPDATE_FEED", "http://127.0.0.1:1/feed.json");
    env.set("QUILMOR_UPDATE_PUBKEY", "RWQkey");
    const UpdaterSettings ignored = updater_settings(EnvOverrides::Ignore);
    EXPECT_EQ(ignored.feed_url, config::update_feed);
    EXPECT_EQ(ignored.public_key, config::update_pubkey);
    const UpdaterSettings honoured = updater_settings(EnvOverrides::Honour);
    EXPECT_EQ(honoured.feed_url, "http://127.0.0.1:1/feed.json");
    EXPECT_EQ(honoured.public_key, "RWQkey");
    EXPECT_EQ(honoured.current_version, config::version);
    // Empty values are no override.
    env.set("QUILMOR_UPDATE_FEED", "");
    env.set("QUILMOR_UPDATE_PUBKEY", "");
    EXPECT_EQ(updater_settings(EnvOverrides::Honour).public_key, config::update_pubkey);
}

TEST(UpdaterSettings, ADeveloperBuildWithoutAKeySaysItDoesNotUpdateItself) {
    test::EnvGuard env;
    env.unset("QUILMOR_UPDATE_FEED");
    env.unset("QUILMOR_UPDATE_PUBKEY");
    if (!config::update_pubkey.empty()) GTEST_SKIP() << "this build is configured with an update key";
    test::TestApp app;
    for (const char* command : {"updater_check", "updater_download_and_install"}) {
        const auto answer = app.call(command);
        ASSERT_FALSE(answer.ok) << command;
        EXPECT_EQ(answer.text, no_self_update_text) << command;
    }
}

TEST_F(Updater, CheckReadsTheFeedFromTheServer) {
    serve_feed(feed_json("1.2.0", package_url(), "c2ln"));
    const auto offer = check_for_update(settings());
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "1.2.0");
    EXPECT_EQ((*offer)->url, package_url());

    const struct {
        std::string body;
        int status;
        std::string expected;
    } failures[] = {
        {feed_json("1.2.0", package_url(), "c2ln"), 404, "answered HTTP 404"},
        {"oops", 500, "answered HTTP 500"},
        {"{\"version\":", 200, "not valid JSON"},
        {std::string(2 << 20, ' '), 200, "too large"},
    };
    for (const auto& f : failures) {
        serve_feed(f.body, f.status);
        const auto r = check_for_update(settings());
        ASSERT_FALSE(r) << f.expected;
        EXPECT_NE(r.error().find(f.expected), std::string::npos) << r.error();
    }

    UpdaterSettings unreachable = settings();
    unreachable.feed_url = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/latest.json";
    const auto r = check_for_update(unreachable);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Can’t reach the update server: ")) << r.error();
    EXPECT_GT(r.error().size(), std::string("Can’t reach the update server: ").size());
}

TEST_F(Updater, InstallSwapsInTheSignedExecutableAndKeepsTheOldOne) {
    const std::string program = program_for("2.0.0");
    publish("2.0.0", program, keys.sign_bytes("release", program, "quilmor 2.0.0"));
    // The running launcher keeps its file open; the kept old version must be
    // that very file, not a copy of it.
    const int running = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(running, 0);
    struct stat before {};
    ASSERT_EQ(::fstat(running, &before), 0);

    const Status s = install_update(checked_offer(), base64(release_pub), exe);
    ASSERT_TRUE(s) << s.error();

    EXPECT_EQ(read_file(exe), program);
    EXPECT_EQ(mode_of(exe), 0755u);
    EXPECT_EQ(read_file(box / "app" / "quilmor.old"), old_program);
    EXPECT_EQ(names_in(box / "app"), (std::set<std::string>{"quilmor", "quilmor.old"}));
    struct stat kept {};
    ASSERT_EQ(::stat((box / "app" / "quilmor.old").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, before.st_ino);
    ::close(running);
    const auto ran = run_process({exe.string()});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_EQ(ran.out, "2.0.0\n");

    // The next update replaces the kept version with the one it replaces.
    const std::string next = program_for("2.1.0");
    publish("2.1.0", next, keys.sign_bytes("release", next, "quilmor 2.1.0"));
    const Status again = install_update(checked_offer(), key_line(), exe);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(exe), next);
    EXPECT_EQ(read_file(box / "app" / "quilmor.old"), program);
    EXPECT_EQ(names_in(box / "app"), (std::set<std::string>{"quilmor", "quilmor.old"}));
}

TEST_F(Updater, RefusedUpdatesLeaveTheExecutableAsItWas) {
    const std::string program = program_for("2.0.0");
    const std::string genuine = keys.sign_bytes("release", program, "quilmor 2.0.0");
    std::string changed_comment = genuine;
    changed_comment.replace(changed_comment.find("trusted comment: quilmor 2.0.0"), 30,
                            "trusted comment: quilmor 9.0.0");

    const struct {
        std::string name;
        std::string signature;  // as the feed carries it
        std::string served;
        int package_status;
        std::string expected;
        bool downloads;  // whether the refusal may come only after the download
    } cases[] = {
        {"signed with another key", base64(keys.sign_bytes("other", program, "quilmor 2.0.0")), program, 200,
         "made with another key", false},
        {"trusted comment changed", base64(changed_comment), program, 200, "trusted comment has been altered", true},
        {"legacy signature", base64(keys.sign_bytes("release", program, "quilmor 2.0.0", /*legacy=*/true)), program,
         200, "legacy minisign form", false},
        {"package differs from the signed one", base64(genuine), program + "\n", 200, "does not match the file", true},
        {"signature of another release", base64(keys.sign_bytes("release", program_for("1.9.0"), "quilmor 1.9.0")),
         program, 200, "does not match the file", true},
        {"signature that is not minisign", base64("not a signature"), program, 200, "not a minisign signature", false},
        {"package missing", base64(genuine), "gone", 404, "server answered HTTP 404", true},
        {"package empty", base64(genuine), "", 200, "empty file", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve_feed(feed_json("2.0.0", package_url(), c.signature));
        serve_package(c.served, c.package_status);
        package_hits = 0;

        const Status s = install_update(checked_offer(), base64(release_pub), exe);
        ASSERT_FALSE(s);
        EXPECT_NE(s.error().find(c.expected), std::string::npos) << s.error();
        EXPECT_EQ(read_file(exe), old_program);
        EXPECT_EQ(mode_of(exe), 0755u);
        EXPECT_EQ(names_in(box / "app"), (std::set<std::string>{"quilmor"}));
        if (!c.downloads) {
            EXPECT_EQ(package_hits.load(), 0) << "refused only after downloading";
        }
    }

    // A launcher whose own key is broken installs nothing.
    serve_feed(feed_json("2.0.0", package_url(), base64(genuine)));
    serve_package(program);
    const Status s = install_update(checked_offer(), "RWQ-not-a-key", exe);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find("update key is invalid"), std::string::npos) << s.error();
    EXPECT_EQ(read_file(exe), old_program);
}

// Makes a folder unwritable for this process, also for root (for whom mode
// bits do not count) through the immutable attribute.
class UnwritableFolder {
  public:
    explicit UnwritableFolder(fs::path dir) : m_dir(std::move(dir)) {
        fs::permissions(m_dir, static_cast<fs::perms>(0555));
        if (::geteuid() == 0) m_immutable = run_process({"/usr/bin/chattr", "+i", m_dir.string()}).exit_code == 0;
    }
    ~UnwritableFolder() {
        if (m_immutable) run_process({"/usr/bin/chattr", "-i", m_dir.string()});
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add);
    }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    bool holds() const {
        const fs::path probe = m_dir / ".probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return true;
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    }

  private:
    fs::path m_dir;
    bool m_immutable = false;
};

TEST_F(Updater, AnUnwritableFolderStillChecksButRefusesToInstall) {
    const std::string program = program_for("2.0.0");
    publish("2.0.0", program, keys.sign_bytes("release", program, "quilmor 2.0.0"));
    const UnwritableFolder readonly(box / "app");
    if (!readonly.holds()) GTEST_SKIP() << "cannot make a folder unwritable here";

    const UpdateOffer offer = checked_offer();
    EXPECT_EQ(offer.version, "2.0.0");
    const Status s = install_update(offer, base64(release_pub), exe);
    ASSERT_FALSE(s);
    EXPECT_TRUE(
        s.error().starts_with("Can’t update Quilmor here: its folder " + (box / "app").string() + " is not writable"))
        << s.error();
    EXPECT_TRUE(s.error().ends_with(")")) << "names the system error: " << s.error();
    EXPECT_EQ(package_hits.load(), 0);
    EXPECT_EQ(read_file(exe), old_program);
    EXPECT_EQ(names_in(box / "app"), (std::set<std::string>{"quilmor"}));
}

// Records what the executable held when the restart was asked for.
class RestartProbe final : public AppControl {
  public:
    RestartProbe(fs::path exe, Status answer) : m_exe(std::move(exe)), m_answer(std::move(answer)) {}
    void quit(int) override {}
    Status restart() override {
        ++restarts;
        seen = read_file(m_exe);
        return m_answer;
    }
    int restarts = 0;
    std::string seen;

  private:
    fs::path m_exe;
    Status m_answer;
};

TEST_F(Updater, DownloadAndInstallRestartsIntoTheNewVersion) {
    const std::string program = program_for("2.0.0");
    publish("2.0.0", program, keys.sign_bytes("release", program, "quilmor 2.0.0"));

    RestartProbe restarting(exe, ok_status());
    const Status s = download_and_install(settings(), exe, restarting);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(restarting.restarts, 1);
    EXPECT_EQ(restarting.seen, program) << "restarted before the swap";

    // A failed restart leaves the update in place and says how to use it.
    write_file(exe, old_program);
    RestartProbe stuck(exe, fail("no session bus"));
    const Status s2 = download_and_install(settings(), exe, stuck);
    ASSERT_FALSE(s2);
    EXPECT_EQ(s2.error(),
              "Quilmor 2.0.0 is installed but could not restart (no session bus); start Quilmor again to use it");
    EXPECT_EQ(read_file(exe), program);

    // Nothing newer: nothing is downloaded and nobody restarts.
    write_file(exe, old_program);
    serve_feed(feed_json("1.0.0", package_url(), base64(keys.sign_bytes("release", program, "quilmor 1.0.0"))));
    package_hits = 0;
    RestartProbe idle(exe, ok_status());
    const Status s3 = download_and_install(settings(), exe, idle);
    ASSERT_FALSE(s3);
    EXPECT_EQ(s3.error(), "There is no newer version of Quilmor to install");
    EXPECT_EQ(idle.restarts, 0);
    EXPECT_EQ(package_hits.load(), 0);
    EXPECT_EQ(read_file(exe), old_program);
}

TEST_F(Updater, CommandsAnswerTheMainWindowOnly) {
    test::EnvGuard env;
    env.set("QUILMOR_UPDATE_FEED", server.base_url() + "/latest.json");
    env.set("QUILMOR_UPDATE_PUBKEY", base64(release_pub));
    test::TestApp app;

    serve_feed(feed_json("2.0.0", package_url(), "c2ln"));
    auto answer = app.call("updater_check");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(
        answer.text,
        R"({"version":"2.0.0","currentVersion":"1.0.0","date":"2025-03-01T12:00:00Z","notes":"Faster installs"})");

    serve_feed(feed_json("1.0.0", package_url(), "c2ln"));
    answer = app.call("updater_check");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");

    serve_feed(R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://x/q","signature":"s"}}})");
    answer = app.call("updater_check");
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "The update feed has no entry for linux-x86_64");

    for (const char* command : {"updater_check", "updater_download_and_install"}) {
        EXPECT_FALSE(app.call(command, "{}", "player").ok) << command;
    }

    // The command updates the running program itself, here the test
    // program: a package signed with another key must leave it untouched.
    // The package is not even served, so that a broken signature check
    // could never overwrite the test program.
    const std::string program = program_for("2.0.0");
    publish("2.0.0", program, keys.sign_bytes("other", program, "quilmor 2.0.0"));
    serve_package("", 404);
    const auto self = running_executable();
    ASSERT_TRUE(self) << self.error();
    const auto beside = names_in(self->parent_path());
    const auto size = fs::file_size(*self);
    answer = app.call("updater_download_and_install");
    ASSERT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find("made with another key"), std::string::npos) << answer.text;
    EXPECT_EQ(names_in(self->parent_path()), beside);
    EXPECT_EQ(fs::file_size(*self), size);
    EXPECT_EQ(package_hits.load(), 0);
}

TEST_F(Updater, ABuildWithoutAKeyNeitherChecksNorInstalls) {
    const std::string program = program_for("2.0.0");
    publish("2.0.0", program, keys.sign_bytes("release", program, "quilmor 2.0.0"));
    const UpdateOffer offer = checked_offer();
    feed_hits = 0;
    package_hits = 0;

    UpdaterSettings keyless = settings();
    keyless.public_key.clear();
    const auto checked = check_for_update(keyless);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), no_self_update_text);

    const Status installed = install_update(offer, "", exe);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), no_self_update_text);

    RestartProbe idle(exe, ok_status());
    const Status whole = download_and_install(keyless, exe, idle);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), no_self_update_text);

    EXPECT_EQ(feed_hits.load(), 0);
    EXPECT_EQ(package_hits.load(), 0);
    EXPECT_EQ(idle.restarts, 0);
    EXPECT_EQ(read_file(exe), old_program);
}

}  // namespace
}  // namespace quilmor::lib

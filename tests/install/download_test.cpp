/*
 * Checks how a build is fetched into a partial file, resumed, limited, paused and verified, by
 * calling the install functions directly rather than through the command. The transfer tests set
 * faults on a local build host, run the download, and then compare the result, the partial file
 * and what the host saw. The partial file is the state that passes from one attempt to the next:
 * its length decides where a request starts, and its bytes count towards the checksum. Faults have
 * to be set before the download starts, and a test that holds the transfer at a gate opens it
 * again itself. The last parts cover the throttle setting, odd manifests, a full volume and
 * unreadable headers.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "install/download.hpp"
#include "install/install_fixtures.hpp"
#include "install/jobs.hpp"
#include "install/paths.hpp"
#include "support/loopback_server.hpp"
#include "support/polling.hpp"
#include "support/recording_server.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using namespace quilmor::test;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* slug_name = "space-rocks";

// A back end and a build host; download_build and verify_build are called
// directly with the manifest's fields.
struct Rig {
    TestApp app;
    BuildHost host;
    // Zero means no request. A test stores Pause or Cancel here as a number while a download runs
    // on another thread.
    install::ControlFlag flag{0};

    explicit Rig(std::string build) : host(std::move(build)) {}

    install::InstallContext ctx() { return {*app.store, app.events, app.runtime}; }
    // Only works out the path and creates nothing, so tests can place a file, a folder or a link
    // there before the download.
    fs::path part() const { return install::part_path(app.library_dir, slug_name, BuildHost::test_build_id); }

    // An empty url means the host's own build. A test that wants a really empty address has to set
    // the url on the returned target instead. A total of 0 stands for an unknown size.
    install::DownloadTarget target(uint64_t total, std::string url = "") {
        return {slug_name, app.library_dir, BuildHost::test_build_id, url.empty() ? host.build_url() : url, total};
    }

    Result<install::Downloaded> download(uint64_t total, std::string url = "", install::DownloadTuning tuning = {}) {
        return install::download_build(ctx(), target(total, std::move(url)), flag, tuning);
    }

    // Other events are left out, and the order of sending is kept, so back() is the latest report.
    std::vector<Json> progress() const {
        std::vector<Json> out;
        for (const auto& e : app.events.all()) {
            if (e.name == "install-progress") out.push_back(Json::parse(e.payload));
        }
        return out;
    }

    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& p : progress()) out.push_back(p["phase"]);
        return out;
    }
};

const std::string build_bytes = random_bytes(1024 * 1024);

}  // namespace

TEST(Download, StreamsTheBuildHashesItOnTheWayAndReportsAtMostEvery150ms) {
    Rig rig(build_bytes);
    BuildHost::Faults slow;
    // 1 MiB in pieces of 32 KiB makes 32 pieces, so at 20 ms each the transfer lasts about 640 ms,
    // long enough for several reports.
    slow.piece = 32 * 1024;
    slow.piece_delay = std::chrono::milliseconds(20);
    rig.host.set_faults(slow);
    const auto started = std::chrono::steady_clock::now();
    auto got = rig.download(build_bytes.size());
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->received, build_bytes.size());
    // The hash is already in the result because every byte passed through this download; verifying
    // need not read the file again.
    EXPECT_EQ(got->sha256, sha256_hex(build_bytes));
    EXPECT_TRUE(same_bytes(read_file(rig.part()), build_bytes));

    const auto events = rig.progress();
    ASSERT_FALSE(events.empty());
    uint64_t last = 0;
    for (const auto& e : events) {
        EXPECT_EQ(e["phase"], "downloading");
        EXPECT_EQ(e["total"], build_bytes.size());
        // Strictly more than the report before, starting from 0: no report may repeat a count or
        // announce zero bytes.
        EXPECT_GT(e["received"].get<uint64_t>(), last);
        EXPECT_GT(e["bytesPerSec"].get<uint64_t>(), 0u);
        EXPECT_EQ(e["message"], "");
        last = e["received"];
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // One report for each full 150 ms, plus one for rounding: a run of 640 ms allows 640 / 150 + 1
    // = 5.
    EXPECT_LE(static_cast<long>(events.size()), ms / 150 + 1);
    // No Range on a fresh start, and the build host learns nothing about us.
    const auto requests = rig.host.build_requests();
    // A single request also shows that nothing was retried or probed beforehand.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[0].user_agent, "");
    EXPECT_EQ(requests[0].authorization, "");
}

// The text is exactly the 10 bytes announced. It arrives well within the first reporting interval,
// so there is nothing to report.
TEST(Download, AQuickDownloadSendsNoProgress) {
    Rig rig("tiny build");
    auto got = rig.download(10);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(rig.progress().empty());
}

TEST(Download, ResumesAfterALostConnectionWithAnOpenEndedRange) {
    Rig rig(build_bytes);
    BuildHost::Faults drop;
    // The host cuts the connection after 300000 of 1048576 bytes. Those must be on disk when the
    // error comes back, because the next attempt starts from the file's length.
    drop.drop_after = 300000;
    rig.host.set_faults(drop);
    auto broken = rig.download(build_bytes.size());
    ASSERT_FALSE(broken.ok());
    // The start and the end of the message are fixed; the reason between them comes from the
    // transport and may vary.
    EXPECT_TRUE(broken.error().starts_with("Connection lost: ")) << broken.error();
    EXPECT_TRUE(broken.error().ends_with(" – press Resume to continue")) << broken.error();
    EXPECT_TRUE(same_bytes(read_file(rig.part()), build_bytes.substr(0, 300000)));

    rig.host.set_faults({});
    auto resumed = rig.download(build_bytes.size());
    ASSERT_TRUE(resumed.ok()) << resumed.error();
    EXPECT_EQ(rig.host.build_requests().back().range, "bytes=300000-");
    EXPECT_TRUE(same_bytes(read_file(rig.part()), build_bytes));
    // The bytes from the first attempt were hashed from disk.
    EXPECT_EQ(resumed->sha256, sha256_hex(build_bytes));
}

TEST(Download, AServerThatIgnoresRangeStartsTheFileAgain) {
    Rig rig(build_bytes);
    // These bytes are not the start of the build. If the full answer were appended to them, the
    // file would be 5000 bytes too long and wrong at the front.
    write_file(rig.part(), std::string(5000, 'G'));
    BuildHost::Faults ignore;
    ignore.ignore_range = true;
    rig.host.set_faults(ignore);
    auto got = rig.download(build_bytes.size());
    ASSERT_TRUE(got.ok()) << got.error();
    // The range was asked for, so the fresh start is the reaction to the answer and not a decision
    // made beforehand. The hash has to start again along with the file.
    EXPECT_EQ(rig.host.build_requests().back().range, "bytes=5000-");
    EXPECT_TRUE(same_bytes(read_file(rig.part()), build_bytes));
    EXPECT_EQ(got->sha256, sha256_hex(build_bytes));
}

TEST(Download, APartialFileLongerThanTheBuildIsDeletedFirst) {
    Rig rig(build_bytes);
    // Five bytes too many. No range can mend such a file, so the request goes out without one, as
    // on a fresh start.
    write_file(rig.part(), build_bytes + "extra");
    auto got = rig.download(build_bytes.size());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(rig.host.build_requests().back().range, "");
    EXPECT_TRUE(same_bytes(read_file(rig.part()), build_bytes));
}

TEST(Download, ACompletePartialFileIsNotFetchedAgainButHashedFromDisk) {
    Rig rig(build_bytes);
    write_file(rig.part(), build_bytes);
    auto got = rig.download(build_bytes.size());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(rig.host.build_requests().empty());
    // Nothing was transferred, so there is no hash yet. verify_build then has to read the file
    // itself, and reports that as "verifying".
    EXPECT_EQ(got->sha256, std::nullopt);
    ASSERT_TRUE(install::verify_build(rig.ctx(), slug_name, *got, build_bytes.size(), sha256_hex(build_bytes)).ok());
    EXPECT_EQ(rig.phases(), std::vector<std::string>{"verifying"});
    EXPECT_EQ(rig.progress()[0]["received"], build_bytes.size());
}

TEST(Download, FailuresLeaveThePartialFileAsItWas) {
    struct Case {
        const char* what;
        int status;  // answered by the host; 0 for the build itself
        uint64_t total;
        // A function, because the address holds the port of the host made for each case.
        std::function<std::string(Rig&)> url;
        std::string expected;  // exact text, or a prefix ending in ": "
    };
    const auto build = [](Rig& r) { return r.host.build_url(); };
    // With a total of 0 a complete file cannot be recognised as such, so the first case asks for
    // bytes=1048576-, which starts past the end and gets a 416. The last case needs six redirects,
    // one more than is followed.
    const Case cases[] = {
        {"416 for a complete file of unknown size", 0, 0, build, "Download failed: HTTP 416"},
        {"500", 500, build_bytes.size(), build, "Download failed: HTTP 500"},
        {"404", 404, build_bytes.size(), build, "Download failed: HTTP 404"},
        {"nothing listening", 0, build_bytes.size(),
         [](Rig&) { return "http://127.0.0.1:" + std::to_string(closed_port()) + "/builds/game"; },
         "Download failed: "},
        {"no address at all", 0, build_bytes.size(), [](Rig&) { return std::string(); }, "Download failed: "},
        {"not a web address", 0, build_bytes.size(), [](Rig&) { return std::string("ftp://127.0.0.1/x"); },
         "Download failed: "},
        {"too many redirects", 0, build_bytes.size(), [](Rig& r) { return r.host.base_url() + "/hop/6"; },
         "Download failed: "},
    };
    const std::string prefix = build_bytes.substr(0, 1000);
    for (const auto& c : cases) {
        Rig rig(build_bytes);
        // For the 416 case the file is complete; elsewhere a first piece.
        const std::string before = c.total == 0 ? build_bytes : prefix;
        write_file(rig.part(), before);
        BuildHost::Faults f;
        f.status = c.status;
        rig.host.set_faults(f);
        auto t = rig.target(c.total);
        // Set after target() has run, because that would replace an empty address with the host's.
        t.url = c.url(rig);
        auto got = install::download_build(rig.ctx(), t, rig.flag);
        ASSERT_FALSE(got.ok()) << c.what;
        if (c.expected.ends_with(": ")) {
            EXPECT_TRUE(got.error().starts_with(c.expected)) << c.what << ": " << got.error();
            // Some reason must follow the fixed start of the message.
            EXPECT_GT(got.error().size(), c.expected.size()) << c.what;
        } else {
            EXPECT_EQ(got.error(), c.expected) << c.what;
        }
        // Holds for the complete file and for the first piece alike. Error pages must not end up
        // in the file either.
        EXPECT_TRUE(same_bytes(read_file(rig.part()), before)) << c.what;
    }
}

TEST(Download, ABodyLongerThanTheManifestSaysStopsAtTheFirstByteTooManyAndTheFileGoes) {
    // Chosen far above the limit on sent bytes below, which is 17 MiB. A download that read the
    // surplus would make the host send about 101 MiB and fail there.
    constexpr size_t excess = 100 * 1024 * 1024;
    struct Case {
        const char* what;
        size_t resume_from;  // bytes already in the partial file
        size_t extra;
        bool endless;
    };
    // The limit has to hold whether the surplus is announced, is a single byte, has no stated
    // length, or follows a resumed part whose 300000 bytes already count.
    const Case cases[] = {
        {"longer body with a matching Content-Length", 0, excess, false},
        {"one byte more than announced", 0, 1, false},
        {"chunked body that never ends", 0, 0, true},
        {"resumed download whose remainder is too long", 300000, excess, false},
    };
    for (const auto& c : cases) {
        Rig rig(build_bytes);
        if (c.resume_from > 0) write_file(rig.part(), build_bytes.substr(0, c.resume_from));
        BuildHost::Faults f;
        f.extra = c.extra;
        f.endless = c.endless;
        rig.host.set_faults(f);
        auto got = rig.download(build_bytes.size());
        ASSERT_FALSE(got.ok()) << c.what;
        EXPECT_EQ(got.error(), "Download was larger than announced – please try again.") << c.what;
        // Unlike after a lost connection the file is not kept, since its content cannot belong to
        // the announced build.
        EXPECT_FALSE(fs::exists(rig.part())) << c.what;
        if (c.resume_from > 0) {
            EXPECT_EQ(rig.host.build_requests().back().range, "bytes=300000-") << c.what;
        }
        // What socket buffers held when we hung up, not the excess.
        EXPECT_LT(rig.host.body_bytes_sent(), build_bytes.size() + 16 * 1024 * 1024) << c.what;
    }
}

TEST(Download, FollowsUpToFiveRedirects) {
    Rig rig(build_bytes);
    // Exactly the limit; /hop/6 in the failures test is the first to be refused.
    auto got = rig.download(build_bytes.size(), rig.host.base_url() + "/hop/5");
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(same_bytes(read_file(rig.part()), build_bytes));
}

TEST(Download, LocalProblemsGiveTheSystemDescription) {
    {
        Rig rig(build_bytes);
        // A folder stands where the partial file should be, so it cannot be opened as a file.
        fs::create_directories(rig.part());
        auto got = rig.download(build_bytes.size());
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), "Is a directory (os error 21)");
    }
    {
        // Every write to /dev/full fails with "no space".
        Rig rig(build_bytes);
        fs::create_directories(rig.part().parent_path());
        // The partial file is a link to the device, so opening it works and only the write fails.
        // That is why this message names the write, while the one for the folder is the bare
        // system text.
        fs::create_symlink("/dev/full", rig.part());
        auto got = rig.download(build_bytes.size());
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), "Disk write failed: No space left on device (os error 28)");
    }
    {
        Rig rig(build_bytes);
        // With a plain file in place of the library, the download folder cannot be made beneath
        // it.
        write_file(rig.app.library_dir, "a file where the library should be");
        auto got = rig.download(build_bytes.size());
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), "Library folder is not writable: Not a directory (os error 20)");
    }
}

TEST(Download, IdentifiersThatAreNotOneFileNameAreRefusedBeforeAnythingIsTouched) {
    for (auto [slug, build] : std::vector<std::pair<std::string, std::string>>{{"../escape", BuildHost::test_build_id},
                                                                               {slug_name, "../../x"},
                                                                               {slug_name, "a/b"},
                                                                               {"", "b"},
                                                                               {slug_name, ".."}}) {
        Rig rig(build_bytes);
        // Built by hand because target() always fills in a valid slug and build id.
        install::DownloadTarget t{slug, rig.app.library_dir, build, rig.host.build_url(), build_bytes.size()};
        auto got = install::download_build(rig.ctx(), t, rig.flag);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), "Invalid game identifier");
        // The library folder does not exist before a download, so its absence shows that the check
        // comes before any folder is made.
        EXPECT_FALSE(fs::exists(rig.app.library_dir));
        EXPECT_TRUE(rig.host.build_requests().empty());
    }
}

TEST(Download, StalePartialFilesOfTheSameGameGoOthersStay) {
    Rig rig(build_bytes);
    const fs::path dl = rig.app.library_dir / ".quilmor-downloads";
    const std::vector<std::string> mine = {"space-rocks-11111111-2222-3333-4444-555555555555.part"};
    // The first name also begins with "space-rocks-", yet it belongs to the game
    // space-rocks-extra. Matching on the start alone would delete it; what follows the slug has to
    // be looked at too.
    const std::vector<std::string> others = {"space-rocks-extra-11111111-2222-3333-4444-555555555555.part",
                                             "other-11111111-2222-3333-4444-555555555555.part", "demo-1.part",
                                             "notes.txt"};
    for (const auto& n : mine) write_file(dl / n, "old");
    for (const auto& n : others) write_file(dl / n, "keep");
    ASSERT_TRUE(rig.download(build_bytes.size()).ok());
    for (const auto& n : mine) EXPECT_FALSE(fs::exists(dl / n)) << n;
    for (const auto& n : others) EXPECT_TRUE(fs::exists(dl / n)) << n;
}

TEST(Download, ChecksumsAreComparedInLowerCaseAndAMismatchDeletesTheFile) {
    Rig rig(build_bytes);
    auto got = rig.download(build_bytes.size());
    ASSERT_TRUE(got.ok());
    Json data = rig.host.manifest_for("zip");
    std::string upper = data["sha256"];
    // toupper needs a value in the range of unsigned char; a negative char would be undefined
    // behaviour.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    data["sha256"] = upper;
    const auto manifest = install::read_manifest(data);
    EXPECT_TRUE(install::verify_build(rig.ctx(), slug_name, *got, build_bytes.size(), manifest.sha256).ok());
    // Without a checksum there is nothing to compare, and the check passes. Neither success
    // removes the file.
    EXPECT_TRUE(install::verify_build(rig.ctx(), slug_name, *got, build_bytes.size(), "").ok());
    EXPECT_TRUE(fs::exists(rig.part()));

    Rig wrong(build_bytes);
    BuildHost::Faults f;
    // As long as the real build but with other content, so the length checks pass and only the
    // hash can tell.
    f.wrong_bytes = random_bytes(build_bytes.size(), 99);
    wrong.host.set_faults(f);
    auto bad = wrong.download(build_bytes.size());
    // The download itself succeeds and returns the hash of what arrived; the comparison is left to
    // verify_build.
    ASSERT_TRUE(bad.ok()) << bad.error();
    const Status verified =
        install::verify_build(wrong.ctx(), slug_name, *bad, build_bytes.size(), sha256_hex(build_bytes));
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error(), "Download was corrupted (SHA-256 mismatch) – please try again.");
    EXPECT_FALSE(fs::exists(wrong.part()));
}

TEST(Download, PauseAndCancelAreSeenAtTheNextChunk) {
    for (auto request : {install::Control::Pause, install::Control::Cancel}) {
        Rig rig(build_bytes);
        BuildHost::Faults gate;
        gate.gate_at = 300000;
        rig.host.set_faults(gate);
        // A placeholder until the thread stores the real result. It is read only after join().
        Result<install::Downloaded> got = fail("");
        // The download blocks at the gate, so it needs its own thread while this one waits for the
        // partial file and sets the flag.
        std::thread job([&] { got = rig.download(build_bytes.size()); });
        const bool held = wait_until([&] {
            std::error_code ec;
            return fs::file_size(rig.part(), ec) == 300000 && !ec;
        });
        // Set before the gate opens, so the next chunk to arrive already finds the request.
        rig.flag = static_cast<uint8_t>(request);
        rig.host.open_gate();
        job.join();
        // Checked only after join(): leaving the test with the thread still joinable would end the
        // whole process.
        ASSERT_TRUE(held);
        ASSERT_FALSE(got.ok());
        if (request == install::Control::Pause) {
            EXPECT_EQ(got.kind(), ErrorKind::Paused);
            EXPECT_TRUE(same_bytes(read_file(rig.part()), build_bytes.substr(0, 300000)));
            const auto events = rig.progress();
            ASSERT_FALSE(events.empty());
            // A pause ends with a report of its own, carrying the kept 300000 bytes and a speed of
            // 0.
            EXPECT_EQ(events.back()["phase"], "paused");
            EXPECT_EQ(events.back()["received"], 300000u);
            EXPECT_EQ(events.back()["bytesPerSec"], 0u);
        } else {
            EXPECT_EQ(got.kind(), ErrorKind::Cancelled);
            EXPECT_FALSE(fs::exists(rig.part()));
            // A cancel sends no closing report from the download; at most the earlier
            // "downloading" ones are there.
            for (const auto& p : rig.phases()) EXPECT_EQ(p, "downloading");
        }
    }
}

TEST(Download, AConnectionThatGoesQuietIsGivenUp) {
    Rig rig(build_bytes);
    BuildHost::Faults gate;
    gate.gate_at = 100000;
    rig.host.set_faults(gate);
    install::DownloadTuning tuning;
    // One second keeps the test short. The host holds the connection open without sending, so only
    // this limit can end the wait.
    tuning.http.stall_timeout = std::chrono::seconds(1);
    auto got = rig.download(build_bytes.size(), "", tuning);
    // Opened after the download has given up. Any earlier, the held bytes would end the silence
    // that is being tested.
    rig.host.open_gate();
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with("Connection lost: ")) << got.error();
    // Treated like a lost connection: what had arrived stays for the next attempt.
    EXPECT_TRUE(same_bytes(read_file(rig.part()), build_bytes.substr(0, 100000)));
}

TEST(Download, TheThrottleCapsTheAverageSpeed) {
    EnvGuard env;
    // The leading plus is on purpose; the setting accepts one, as the table in the next test
    // shows.
    env.set("QUILMOR_DL_THROTTLE", "+400000");
    const std::string build = random_bytes(400000);
    Rig rig(build);
    BuildHost::Faults small;
    // Pieces of 16 KiB make about 25 chunks, which gives the throttle many points at which to
    // wait.
    small.piece = 16 * 1024;
    rig.host.set_faults(small);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.download(build.size()).ok());
    // 400,000 bytes at 400,000 bytes per second take a second at least.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(990));
    for (const auto& e : rig.progress()) EXPECT_LE(e["bytesPerSec"].get<uint64_t>(), 400000u);
}

TEST(Download, ThrottleValuesFollowTheStrictRule) {
    struct Case {
        std::optional<std::string_view> value;
        uint64_t limit;
    };
    // Digits with at most one plus before them count, and leading zeros do not make the number
    // octal. Anything else gives 0, which means no limit, and so does a value one above the
    // largest 64-bit number: it is neither capped nor wrapped round.
    const Case cases[] = {
        {std::nullopt, 0},
        {"", 0},
        {"0", 0},
        {"2000", 2000},
        {"+2000", 2000},
        {"0002000", 2000},
        {"2 000", 0},
        {" 2000", 0},
        {"2000 ", 0},
        {"-5", 0},
        {"+", 0},
        {"++5", 0},
        {"2k", 0},
        {"abc", 0},
        {"1.5", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(install::parse_throttle(c.value), c.limit) << (c.value ? std::string(*c.value) : "unset");
    }
}

TEST(Download, ManifestMembersOfTheWrongKindReadAsEmpty) {
    // Number, null, list and fraction each stand where another kind belongs. The manifest is still
    // read, and the members of the right kind keep their values.
    const Json data = Json::parse(R"({"url":5,"buildId":"b","sha256":"ABCDEF","fileName":null,
        "archive":"zip","sizeBytes":1.5,"launch":["x"],"gameId":"g","title":"T","version":"1"})");
    const auto m = install::read_manifest(data);
    EXPECT_EQ(m.url, "");
    EXPECT_EQ(m.sha256, "abcdef");
    EXPECT_EQ(m.file_name, "");
    EXPECT_EQ(m.launch, "");
    EXPECT_EQ(m.size_bytes, 0u);
    // Only a plain non-negative integer counts as a size. 1e3 is a whole number, but JSON parsing
    // yields it as floating point, so it reads as 0 too.
    for (const char* size : {R"("100")", "-1", "1e3", "true"}) {
        EXPECT_EQ(install::read_manifest(Json::parse(std::string(R"({"sizeBytes":)") + size + "}")).size_bytes, 0u)
            << size;
    }
    EXPECT_EQ(install::read_manifest(Json::parse(R"({"sizeBytes":12345})")).size_bytes, 12345u);
    // A manifest that is not an object at all reads as empty instead of throwing.
    EXPECT_EQ(install::read_manifest(Json::array()).url, "");
}

// Without an announced size, a body that never ends stops where it would
// fill the library's volume, and the file goes.
TEST(Download, WithoutASizeABodyStopsBeforeTheVolumeIsFull) {
    Rig rig(build_bytes);
    // A volume of our own, small enough to fill: a tmpfs, which needs root.
    const fs::path small = rig.app.sandbox / "small";
    fs::create_directories(small);
    // The mount is tried only as root, and may fail even then, for instance in a container. Both
    // lead to a skip, not a failure.
    if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16m") != 0) {
        GTEST_SKIP() << "no small volume can be mounted here";
    }
    // Unmounts on every way out, including a failed ASSERT. It is declared after the rig and so
    // destroyed before it, while the sandbox folder still exists; MNT_DETACH works even if a file
    // there is still open.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    BuildHost::Faults f;
    f.endless = true;
    rig.host.set_faults(f);
    // A total of 0 leaves no announced size to exceed, so the free space is the only limit left.
    install::DownloadTarget target = rig.target(0);
    target.library_dir = small;
    const auto got = install::download_build(rig.ctx(), target, rig.flag);
    ASSERT_FALSE(got.ok());
    // The message lacks the "Disk write failed: " that a failing write gives in the /dev/full
    // case.
    EXPECT_EQ(got.error(), "No space left on device (os error 28)");
    EXPECT_FALSE(fs::exists(install::part_path(small, slug_name, BuildHost::test_build_id)));
    // The volume keeps its reserve: something else can still be saved there.
    EXPECT_NO_THROW(write_file(small / "after.txt", std::string(100 * 1024, 'x')));
}

// Headers too large to read fail the same way every time: the message says
// what failed and does not send the user to Resume.
TEST(Download, AnAnswerWhoseHeadersCannotBeReadDoesNotAskForResume) {
    Rig rig(build_bytes);
    // A server of its own, as the answer needs one header of 300 KiB. The status and the body are
    // ordinary, so the headers alone cause the failure.
    test::RecordingServer server([](const test::SeenRequest&, httplib::Response& res) {
        res.set_header("X-Padding", std::string(300 * 1024, 'a'));
        res.set_content(build_bytes, "application/octet-stream");
    });
    const auto got = rig.download(build_bytes.size(), server.base_url() + "/builds/game");
    ASSERT_FALSE(got.ok());
    // rfind with position 0 can only match at the very start, so this tests the beginning of the
    // message.
    EXPECT_EQ(got.error().rfind("Download failed: ", 0), 0u) << got.error();
    EXPECT_EQ(got.error().find("Resume"), std::string::npos) << got.error();
}

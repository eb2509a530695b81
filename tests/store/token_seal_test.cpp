#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "os/token_key.hpp"
#include "store/store.hpp"
#include "store/token.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;

namespace {

// No session bus: the key goes to the key file under the sandbox's own
// configuration folder.
class TokenFile : public ::testing::Test {
  protected:
    TokenFile() {
        env.set("XDG_CONFIG_HOME", (box / "config").string());
        env.unset("DBUS_SESSION_BUS_ADDRESS");
        env.set("XDG_RUNTIME_DIR", box.path().string());
        fs::create_directories(data);
    }

    fs::path key_file() const { return box / "config" / "com.quilmor.app" / "token.key"; }

    test::Sandbox box;
    test::EnvGuard env;
    fs::path data = box / "data";
};

}  // namespace

TEST_F(TokenFile, SealedTokenRoundTripsAndNeverSitsThereAsText) {
    const std::string token = "qlt_0123456789abcdefghijklmnopqrstuvwxyz";
    store::save_token_file(data, token);
    const std::string content = test::read_file(data / "token");
    EXPECT_EQ(content.find("qlt_"), std::string::npos);
    EXPECT_EQ(content.find("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(fs::exists(data / "token.tmp"));
    EXPECT_EQ(store::load_token(data), token);

    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    // One key per user: a second token is sealed under the same key, and two
    // seals of one token differ (a fresh nonce each time).
    const std::string key_before = test::read_file(key_file());
    store::save_token_file(data, token);
    EXPECT_NE(test::read_file(data / "token"), content);
    EXPECT_EQ(test::read_file(key_file()), key_before);
    EXPECT_EQ(store::load_token(data), token);
}

TEST_F(TokenFile, StoreSetTokenSealsAndClears) {
    auto s = store::Store::load(data, box / "library");
    s->set_token(std::string("qlt_abc"));
    EXPECT_EQ(s->token(), "qlt_abc");
    EXPECT_EQ(store::Store::load(data, box / "library")->token(), "qlt_abc");
    s->set_token(std::nullopt);
    EXPECT_FALSE(s->token());
    EXPECT_FALSE(fs::exists(data / "token"));
    EXPECT_FALSE(store::Store::load(data, box / "library")->token());
}

TEST_F(TokenFile, ContentThatCannotBeUnsealedIsReadAsText) {
    const struct {
        std::string content;
        std::optional<std::string> token;
    } cases[] = {
        {"qlt_plain", "qlt_plain"},
        {"\n  qlt_plain-with-space \r\n\t", "qlt_plain-with-space"},
        {"plain", std::nullopt},
        {"QLT_upper", std::nullopt},
        {"", std::nullopt},
        {"qlt_\xff\xfe", std::nullopt},
        {std::string("QLTK\x01\x66") + std::string(40, '\0'), std::nullopt},
        {"QLTK\x01sqlt_looks-sealed-but-is-not-000000000000", std::nullopt},
    };
    for (const auto& c : cases) {
        test::write_file(data / "token", c.content);
        EXPECT_EQ(store::load_token(data), c.token) << c.content;
        // Whatever it held, the file stays as it was.
        EXPECT_EQ(test::read_file(data / "token"), c.content);
    }
}

TEST_F(TokenFile, ATamperedOrOrphanedSealGivesNoToken) {
    store::save_token_file(data, "qlt_tamper-me");
    const std::string sealed = test::read_file(data / "token");
    for (size_t i : {size_t(5), size_t(6), sealed.size() / 2, sealed.size() - 1}) {
        std::string bad = sealed;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        test::write_file(data / "token", bad);
        EXPECT_FALSE(store::load_token(data)) << "byte " << i;
    }
    test::write_file(data / "token", sealed);
    ASSERT_EQ(store::load_token(data), "qlt_tamper-me");

    // The key is gone (a copy of the data folder on another account, say):
    // the file stays, the user is signed out, and a new sign-in seals anew.
    fs::remove(key_file());
    EXPECT_FALSE(store::load_token(data));
    EXPECT_EQ(test::read_file(data / "token"), sealed);
    EXPECT_FALSE(fs::exists(key_file()));
    store::save_token_file(data, "qlt_next");
    EXPECT_EQ(store::load_token(data), "qlt_next");
}

TEST_F(TokenFile, AnUnusableKeyFileIsReplacedWhenSealing) {
    test::write_file(key_file(), "short");
    store::save_token_file(data, "qlt_after-bad-key");
    EXPECT_EQ(fs::file_size(key_file()), 32u);
    EXPECT_EQ(store::load_token(data), "qlt_after-bad-key");
}

TEST_F(TokenFile, WithNowhereToKeepAKeyTheTokenIsNotWrittenAtAll) {
    // The configuration folder's place is a file: no key file can exist.
    test::write_file(box / "config", "not a folder");
    store::save_token_file(data, "qlt_older");
    EXPECT_FALSE(fs::exists(data / "token"));

    test::write_file(data / "token", "qlt_older");
    store::save_token_file(data, "qlt_newer");
    EXPECT_FALSE(fs::exists(data / "token"));
    EXPECT_FALSE(os::token_key_for_sealing());
}

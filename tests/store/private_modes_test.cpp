// The data folder holds the user's profile, library and sign-in token: no
// other local user may enter it or read a file in it, whatever the umask.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "api/launcher.hpp"
#include "os/data_lock.hpp"
#include "store/store.hpp"
#include "support/recording_server.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;

namespace {

// The mode bits of the path itself, since lstat does not follow a link. When the call fails the
// result is 07777, which equals neither 0700 nor 0600, so a missing path fails its check.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

}  // namespace

TEST(PrivateModes, AFreshDataFolderIsTheOwnersOnlyAndSoIsEveryFileSavedInIt) {
    test::Sandbox box;
    test::EnvGuard env;
    env.set("XDG_CONFIG_HOME", (box / "config").string());
    env.unset("DBUS_SESSION_BUS_ADDRESS");
    env.set("XDG_RUNTIME_DIR", box.path().string());
    // Stays in scope to the end of the test, so it covers every folder and file made below.
    const test::OpenUmask umask;
    const auto data = box / "fresh" / "data";

    os::DataLock lock;
    // Taken before the load, at a point where neither "fresh" nor "data" has been made by the
    // test.
    EXPECT_FALSE(lock.take(data, std::chrono::milliseconds(0)));
    auto store = store::Store::load(data, box / "library");
    store->save_settings();
    store::Installed game;
    game.slug = "g";
    game.dir = (box / "library" / "g").string();
    store->installed_put(game);
    store->save_installed();
    store->set_token(std::string("qlt_secret"));
    test::RecordingServer server([](const test::SeenRequest&, httplib::Response& res) {
        res.set_content(R"({"name": "Ada"})", "application/json");
    });
    env.set("QUILMOR_API", server.base_url());
    api::HttpOptions options;
    options.connect_timeout = std::chrono::seconds(2);
    options.total_timeout = std::chrono::seconds(5);
    // A hard stop, because without a 200 there is no cached answer and the file count below would
    // mislead.
    ASSERT_EQ(api::launcher_request(*store, "GET", "/api/launcher/me", std::nullopt, options).status, 200);

    EXPECT_EQ(mode_of(data), 0700U);
    EXPECT_EQ(mode_of(data / "cache"), 0700U);
    size_t files = 0;
    // The walk goes into subfolders, so files under "cache" are checked too; the final count keeps
    // an empty walk from passing.
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(mode_of(entry.path()), 0600U) << entry.path();
    }
    // settings, installed, token, lock and the cached answer.
    EXPECT_EQ(files, 5U);
}

#include "os/token_key.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "os/dirs.hpp"
#include "os/env.hpp"
#include "os/files.hpp"
#include "os/free_with.hpp"
#include "os/text.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::os {

namespace fs = std::filesystem;

namespace {

// How long we wait for the Secret Service before the key file takes over:
// sealing and unsealing sit on the sign-in and start-up paths.
constexpr auto secret_service_patience = std::chrono::seconds(1);

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "com.quilmor.app.TokenKey",
        SECRET_SCHEMA_NONE,
        {
            {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        // The reserved members of the public structure.
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

constexpr const char* key_kind = "token-key";
constexpr const char* key_label = "Quilmor sign-in key";

std::optional<TokenKey> random_key() {
    TokenKey key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
    return key;
}

std::optional<TokenKey> from_hex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    TokenKey key{};
    for (size_t i = 0; i < key.size(); ++i) {
        const int hi = nibble(text[2 * i]);
        const int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key[i] = static_cast<unsigned char>((hi << 4) | lo);
    }
    return key;
}

// ---- Secret Service ------------------------------------------------------

// Only a bus the session names is asked. Without one, GLib would try to
// autolaunch a bus daemon, which is never what a launcher should do.
bool session_bus_named() {
    if (auto address = env_text("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return true;
    if (auto runtime = env_text("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        struct stat st {};
        const std::string socket = *runtime + "/bus";
        return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    return false;
}

// A secret's text as the Secret Service hands it over: wiped and freed.
using SecretText = std::unique_ptr<gchar, FreeWith<secret_password_free>>;

// One exchange with the Secret Service, run on a thread of its own so that
// the caller can stop waiting after a second; the thread may outlive the
// wait, so everything it touches is shared.
struct SecretExchange {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::optional<TokenKey> key;
    const std::unique_ptr<GCancellable, FreeWith<g_object_unref>> cancellable{g_cancellable_new()};
};

// The stored key; none when there is none or the service did not answer
// (then `answered` is false).
std::optional<TokenKey> secret_lookup(GCancellable* cancellable, bool* answered = nullptr) {
    g_autoptr(GError) error = nullptr;
    const SecretText stored(secret_password_lookup_sync(key_schema(), cancellable, &error, "kind", key_kind, nullptr));
    if (answered != nullptr) *answered = error == nullptr;
    if (error != nullptr || !stored) return std::nullopt;
    return from_hex(stored.get());
}

void run_exchange(const std::shared_ptr<SecretExchange>& exchange, bool create) {
    std::optional<TokenKey> key;
    GCancellable* cancellable = exchange->cancellable.get();
    g_autoptr(GError) error = nullptr;
    // The session bus connection is a process-wide singleton that by default
    // ends the process when the bus goes away; a launcher must outlive that.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    if (bus != nullptr) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        bool answered = false;
        key = secret_lookup(cancellable, &answered);
        if (answered && !key && create) {
            if (auto fresh = random_key()) {
                std::string hex = hex_encode(*fresh);
                g_autoptr(GError) store_error = nullptr;
                if (secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, key_label, hex.c_str(),
                                               cancellable, &store_error, "kind", key_kind, nullptr)) {
                    // Another process may have stored its own key at the same
                    // moment; whichever the service kept is the one to use.
                    key = secret_lookup(cancellable);
                }
                OPENSSL_cleanse(hex.data(), hex.size());
                OPENSSL_cleanse(fresh->data(), fresh->size());
            }
        }
    }
    std::lock_guard guard(exchange->lock);
    exchange->key = key;
    exchange->done = true;
    exchange->finished.notify_all();
}

std::optional<TokenKey> secret_service_key(bool create) {
    if (!session_bus_named()) return std::nullopt;
    auto exchange = std::make_shared<SecretExchange>();
    std::thread([exchange, create] { run_exchange(exchange, create); }).detach();
    std::unique_lock guard(exchange->lock);
    if (!exchange->finished.wait_for(guard, secret_service_patience, [&] { return exchange->done; })) {
        g_cancellable_cancel(exchange->cancellable.get());
        return std::nullopt;
    }
    return exchange->key;
}

// ---- Key file --------------------------------------------------------------

std::optional<TokenKey> read_key_file(const fs::path& path) {
    const UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (!fd) return std::nullopt;
    TokenKey key{};
    struct stat st {};
    const bool good = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                      st.st_size == static_cast<off_t>(key.size()) && st.st_uid == ::geteuid() &&
                      ::read(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size());
    if (!good) return std::nullopt;
    return key;
}

// Writes a new key beside the target and moves it into place. With
// `replace` false an existing key file wins, so two launchers starting at
// once end up with the same key.
bool install_key_file(const fs::path& path, const TokenKey& key, bool replace) {
    std::string temp = (path.parent_path() / "token.key.XXXXXX").string();
    UniqueFd fd{::mkstemp(temp.data())};  // created 0600
    if (!fd) return false;
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    bool good = ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), bytes) == 0 && ::fsync(fd.get()) == 0;
    good = fd.close() == 0 && good;
    if (good) {
        if (replace) {
            good = ::rename(temp.c_str(), path.c_str()) == 0;
        } else {
            good = ::link(temp.c_str(), path.c_str()) == 0;
        }
    }
    ::unlink(temp.c_str());
    return good;
}

std::optional<TokenKey> key_file_key(bool create) {
    const auto path = token_key_file();
    if (!path) return std::nullopt;
    if (auto key = read_key_file(*path)) return key;
    if (!create) return std::nullopt;

    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    auto fresh = random_key();
    if (!fresh) return std::nullopt;
    // A file that is there but unusable (wrong size, not ours) cannot have
    // sealed anything we can open; a new key replaces it.
    const bool unusable = fs::exists(fs::symlink_status(*path, ec));
    if (!install_key_file(*path, *fresh, unusable)) {
        OPENSSL_cleanse(fresh->data(), fresh->size());
        // Lost a race with another launcher: use the key it wrote.
        return read_key_file(*path);
    }
    return fresh;
}

}  // namespace

std::optional<fs::path> token_key_file() {
    auto dir = config_dir();
    if (!dir) return std::nullopt;
    return *dir / "token.key";
}

std::optional<HeldKey> token_key_for_sealing() {
    if (auto key = secret_service_key(/*create=*/true)) return HeldKey{KeyHome::SecretService, *key};
    if (auto key = key_file_key(/*create=*/true)) return HeldKey{KeyHome::KeyFile, *key};
    return std::nullopt;
}

std::optional<TokenKey> existing_token_key(KeyHome home) {
    switch (home) {
        case KeyHome::SecretService:
            return secret_service_key(/*create=*/false);
        case KeyHome::KeyFile:
            return key_file_key(/*create=*/false);
    }
    return std::nullopt;
}

}  // namespace quilmor::os

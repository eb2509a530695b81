#include "store/token.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "os/config.hpp"
#include "os/env.hpp"
#include "os/files.hpp"
#include "os/log.hpp"
#include "os/ssl_owners.hpp"
#include "os/token_key.hpp"
#include "store/atomic_write.hpp"
#include "store/store.hpp"

namespace quilmor::store {

namespace fs = std::filesystem;

namespace {

// Layout of a sealed file: "QLTK", format 1, where the key lives, then the
// AES-256-GCM nonce, the ciphertext and the tag. The six header bytes are
// authenticated too, so a file cannot be pointed at the other key.
constexpr std::string_view seal_magic = "QLTK";
constexpr unsigned char seal_format = 1;
constexpr size_t header_size = 6;
constexpr size_t nonce_size = 12;
constexpr size_t tag_size = 16;
// A token is a few hundred bytes, sealed or not; 64 KiB leaves room for any
// token format the store may move to.
constexpr size_t token_read_limit = size_t{64} << 10;

// Wipes the key copy when it goes out of scope, whatever path is taken.
struct KeyGuard {
    os::TokenKey& key;
    ~KeyGuard() { OPENSSL_cleanse(key.data(), key.size()); }
};

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::optional<std::string> seal(const std::string& token, os::HeldKey held) {
    KeyGuard guard{held.key};
    std::string out(seal_magic);
    out += static_cast<char>(seal_format);
    out += static_cast<char>(held.home);
    unsigned char nonce[nonce_size];
    if (RAND_bytes(nonce, nonce_size) != 1) return std::nullopt;
    out.append(reinterpret_cast<const char*>(nonce), nonce_size);

    const os::CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, held.key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(out), static_cast<int>(header_size)) != 1) {
        return std::nullopt;
    }
    std::string cipher(token.size() + 16, '\0');
    auto* c = reinterpret_cast<unsigned char*>(cipher.data());
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), c, &len, bytes_of(token), static_cast<int>(token.size())) != 1)
        return std::nullopt;
    written = len;
    if (EVP_EncryptFinal_ex(ctx.get(), c + written, &len) != 1) return std::nullopt;
    written += len;
    cipher.resize(static_cast<size_t>(written));
    unsigned char tag[tag_size];
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, tag) != 1) return std::nullopt;
    out += cipher;
    out.append(reinterpret_cast<const char*>(tag), tag_size);
    return out;
}

// The token inside a sealed file; none when the content is not one of ours
// or its key is gone or it was changed.
std::optional<std::string> unseal(std::string_view content) {
    if (content.size() < header_size + nonce_size + tag_size || !content.starts_with(seal_magic) ||
        static_cast<unsigned char>(content[4]) != seal_format) {
        return std::nullopt;
    }
    const auto home = static_cast<os::KeyHome>(static_cast<unsigned char>(content[5]));
    if (home != os::KeyHome::SecretService && home != os::KeyHome::KeyFile) return std::nullopt;
    auto key = os::existing_token_key(home);
    if (!key) return std::nullopt;
    KeyGuard guard{*key};

    const std::string_view nonce = content.substr(header_size, nonce_size);
    const std::string_view cipher =
        content.substr(header_size + nonce_size, content.size() - header_size - nonce_size - tag_size);
    std::string tag(content.substr(content.size() - tag_size));
    const os::CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->data(), bytes_of(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(content), static_cast<int>(header_size)) != 1) {
        return std::nullopt;
    }
    std::string plain(cipher.size() + 16, '\0');
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(ctx.get(), p, &len, bytes_of(cipher), static_cast<int>(cipher.size())) != 1) {
        return std::nullopt;
    }
    int written = len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), p + written, &len) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    written += len;
    plain.resize(static_cast<size_t>(written));
    return plain;
}

}  // namespace

std::optional<std::string> accept_token_text(std::string_view text) {
    if (!os::is_valid_utf8(text)) return std::nullopt;
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    size_t b = 0;
    size_t e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    const std::string_view trimmed = text.substr(b, e - b);
    if (!trimmed.starts_with(config::token_prefix)) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> load_token(const fs::path& data_dir) {
    auto bytes = os::read_file(data_dir / "token", token_read_limit);
    if (!bytes) return std::nullopt;
    if (auto token = unseal(*bytes)) {
        auto accepted = accept_token_text(*token);
        OPENSSL_cleanse(token->data(), token->size());
        return accepted;
    }
    // Not sealed by us (or sealed under a key that is gone): the content is
    // read as text, which also takes up a token written there by hand.
    return accept_token_text(*bytes);
}

void save_token_file(const fs::path& data_dir, const std::string& token) {
    const fs::path path = data_dir / "token";
    std::optional<std::string> sealed;
    if (auto held = os::token_key_for_sealing()) sealed = seal(token, *held);
    if (!sealed) {
        // No key can be had: the token then lives for this run only, and the
        // previous user's sealed token must not come back at the next start.
        remove_token_file(data_dir);
        return;
    }
    // The token is in memory and the sign-in goes on; only the next start
    // would find the user signed out.
    if (auto saved = write_atomic(path, *sealed); !saved) os::log_ignored("saving the sign-in token", saved.error());
}

void remove_token_file(const fs::path& data_dir) { os::remove_leftover(data_dir / "token"); }

}  // namespace quilmor::store

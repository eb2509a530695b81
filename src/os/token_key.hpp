// The per-user key that seals the token file. It lives in the Secret Service
// (through libsecret) when one answers within a second, otherwise in the file
// "token.key" (mode 0600) in the configuration folder, which lies outside the
// data folder. The key in the Secret Service is kept by the user's keyring;
// the key file only keeps the token out of copies and backups of the data
// folder, since anyone who can read both files as this user can unseal it.
// Safe to call from any thread; every call may take up to about a second
// when a session bus is present but its Secret Service does not answer.
#pragma once

#include <array>
#include <filesystem>
#include <optional>

namespace quilmor::os {

using TokenKey = std::array<unsigned char, 32>;

// Where a key is kept; the byte is recorded in the sealed file, so that
// unsealing asks only the place that holds the key.
enum class KeyHome : unsigned char {
    SecretService = 's',
    KeyFile = 'f',
};

struct HeldKey {
    KeyHome home;
    TokenKey key;
};

// The key to seal with: the Secret Service's (found or newly stored there)
// when it answers in time, else the key file's (found or newly created).
// None when neither place can hold a key.
std::optional<HeldKey> token_key_for_sealing();

// The key kept in that place; never creates one.
std::optional<TokenKey> existing_token_key(KeyHome home);

// config_dir()/"token.key"; none when there is no configuration folder.
std::optional<std::filesystem::path> token_key_file();

}  // namespace quilmor::os

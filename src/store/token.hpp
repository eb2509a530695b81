// The signed-in user's launcher token on disk: the file "token" in the data
// folder, sealed so it never sits there as readable text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quilmor::store {

// Reads the file "token": sealed content is unsealed, other content is taken
// as text; surrounding whitespace is removed; the result counts only when it
// starts with the launcher-token prefix. The file is never changed here.
std::optional<std::string> load_token(const std::filesystem::path& data_dir);

// Seals and writes the token atomically; errors are ignored.
void save_token_file(const std::filesystem::path& data_dir, const std::string& token);

// Deletes the file; errors are ignored.
void remove_token_file(const std::filesystem::path& data_dir);

// The launcher-token rule applied to already unsealed text.
std::optional<std::string> accept_token_text(std::string_view text);

}  // namespace quilmor::store

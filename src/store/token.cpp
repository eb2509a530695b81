#include "store/token.hpp"

#include <system_error>

#include "os/config.hpp"
#include "os/env.hpp"
#include "store/atomic_write.hpp"
#include "store/store.hpp"

namespace quilmor::store {

namespace fs = std::filesystem;

std::optional<std::string> accept_token_text(std::string_view text) {
    if (!os::is_valid_utf8(text)) return std::nullopt;
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    size_t b = 0;
    size_t e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    const std::string_view trimmed = text.substr(b, e - b);
    if (!trimmed.starts_with(config::token_prefix)) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> load_token(const fs::path& data_dir) {
    auto bytes = read_file(data_dir / "token");
    if (!bytes) return std::nullopt;
    return accept_token_text(*bytes);
}

void save_token_file(const fs::path& data_dir, const std::string& token) {
    (void)write_atomic(data_dir / "token", token);
}

void remove_token_file(const fs::path& data_dir) {
    std::error_code ec;
    fs::remove(data_dir / "token", ec);
}

}  // namespace quilmor::store

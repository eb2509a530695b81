/*
 * Picks the file to start from an unpacked game folder. The hint is tried under the folder itself,
 * then under each immediate subfolder, and a hit ends the search. Otherwise a bounded walk sends
 * the regular files it reaches through the launch rule and keeps the highest score. File system
 * errors land in error codes, so an unreadable folder means fewer candidates, not an exception.
 */
#include "install/launch_exe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "install/paths.hpp"
#include "os/files.hpp"
#include "os/unique_fd.hpp"
#include "store/json_read.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;

namespace {

// A file directly in the game folder has depth 1, so a/b/c/game.sh at depth 4 is still seen, while
// a folder at depth 4 is not entered.
constexpr int max_depth = 4;

constexpr std::array<std::string_view, 12> excluded_words = {
    "unins", "crash",  "unitycrashhandler", "vc_redist",           "vcredist", "dxsetup", "dotnet",
    "setup", "update", "install",           "notification_helper", "uploader",
};

bool exists_following_links(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string without_chars(std::string_view text, std::string_view drop) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (drop.find(c) == std::string_view::npos) out += c;
    }
    return out;
}

// Folds in the most significant byte first: the bytes 02 00 give 2 when little and 512 otherwise.
// More than 8 bytes would overflow.
uint64_t read_uint(const unsigned char* p, size_t size, bool little) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char b = little ? p[size - 1 - i] : p[i];
        v = (v << 8) | b;
    }
    return v;
}

// ELF: an ET_EXEC file, or an ET_DYN one with a PT_INTERP program header (a
// position-independent executable; shared libraries have no interpreter).
bool is_elf_executable(const fs::path& file) {
    // O_NONBLOCK keeps the open from hanging should the path have become a FIFO since the scan
    // looked at it.
    const os::UniqueFd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (!fd) return false;
    unsigned char header[64] = {};
    const ssize_t n = os::pread_full(fd.get(), header, sizeof header, 0);
    // A 32-bit header is 52 bytes long. Byte 4 holds the class (2 for 64-bit), byte 5 the byte
    // order. The magic is split because \x7fE would be read as one hex escape.
    if (n < 52 ||
        std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        (header[4] != 1 && header[4] != 2) || (header[5] != 1 && header[5] != 2)) {
        return false;
    }
    const bool wide = header[4] == 2;
    const bool little = header[5] == 1;
    const uint64_t type = read_uint(header + 16, 2, little);
    if (type == 2) return true;
    if (type != 3 || (wide && n < 64)) return false;
    const uint64_t phoff = wide ? read_uint(header + 32, 8, little) : read_uint(header + 28, 4, little);
    const uint64_t phentsize = read_uint(header + (wide ? 54 : 42), 2, little);
    const uint64_t phnum = read_uint(header + (wide ? 56 : 44), 2, little);
    // The type is the first 4 bytes of an entry, hence the minimum size; the cap of 512 bounds the
    // reads a malformed header can cause.
    for (uint64_t i = 0; i < phnum && i < 512 && phentsize >= 4; ++i) {
        unsigned char type_bytes[4];
        if (os::pread_full(fd.get(), type_bytes, 4, static_cast<off_t>(phoff + i * phentsize)) != 4) return false;
        if (read_uint(type_bytes, 4, little) == 3) return true;
    }
    return false;
}

bool qualifies(LaunchRule rule, const fs::path& file, std::string_view lower_name) {
    return rule == LaunchRule::WindowsExe ? qualifies_windows(lower_name) : qualifies_linux(file, lower_name);
}

}  // namespace

bool has_excluded_word(std::string_view lower_name) {
    for (std::string_view word : excluded_words) {
        if (lower_name.find(word) != std::string_view::npos) return true;
    }
    return false;
}

bool qualifies_windows(std::string_view lower_name) {
    return lower_name.ends_with(".exe") && !has_excluded_word(lower_name);
}

bool qualifies_linux(const fs::path& file, std::string_view lower_name) {
    if (has_excluded_word(lower_name)) return false;
    for (std::string_view suffix : {".x86_64", ".x86", ".sh", ".appimage"}) {
        if (lower_name.ends_with(suffix)) return true;
    }
    return is_elf_executable(file);
}

// For slug my-game, "My Game.exe" at depth 2 becomes mygame.exe, contains mygame and scores 100 -
// 20 + 30 = 110, ahead of an unrelated name at depth 1 with 90.
int launch_score(std::string_view file_name, int depth, std::string_view slug) {
    const std::string slug_key = lower_text(without_chars(slug, "-"));
    const std::string name_key = without_chars(lower_text(file_name), "-_ ");
    return 100 - 10 * depth + (name_key.find(slug_key) != std::string::npos ? 30 : 0);
}

std::optional<fs::path> find_launch_exe(const fs::path& game_dir, std::string_view hint, std::string_view slug,
                                        LaunchRule rule) {
    if (!hint.empty()) {
        // A hint needs only to exist: neither the launch rule nor the excluded words apply to it.
        if (auto direct = safe_join(game_dir, hint); direct && exists_following_links(*direct)) return direct;
        // Archives often put everything under one top folder.
        std::error_code ec;
        fs::directory_iterator it(game_dir, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            if (!it->is_directory(type_ec) || type_ec) continue;
            if (auto nested = safe_join(it->path(), hint); nested && exists_following_links(*nested)) return nested;
        }
    }

    std::optional<fs::path> best;
    int best_score = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(game_dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const int depth = it.depth() + 1;
        std::error_code type_ec;
        // Links are not followed here, so a linked file is no candidate and a linked folder is not
        // walked.
        const fs::file_status st = it->symlink_status(type_ec);
        if (type_ec) continue;
        if (fs::is_directory(st)) {
            if (depth >= max_depth) it.disable_recursion_pending();
            continue;
        }
        if (!fs::is_regular_file(st)) continue;
        // The lossy text serves matching only; the returned path keeps its original bytes.
        const std::string name = store::to_lossy_utf8(it->path().filename().string());
        const std::string lower = lower_text(name);
        if (!qualifies(rule, it->path(), lower)) continue;
        const int score = launch_score(name, depth, slug);
        // On equal scores the file met first stays, and directory order is unspecified.
        if (!best || score > best_score) {
            best = it->path();
            best_score = score;
        }
    }
    return best;
}

}  // namespace quilmor::install

/*
 * Turns a build's file list into JSON text and back, and keeps that text under the data folder,
 * one file per build in a folder per slug. Saving renders the list and hands the text to an atomic
 * write; loading reads it, parses it whole or not at all, and compares the build id inside with
 * the one asked for. Parsing leaves the entries sorted by path, the order the binary search in
 * find depends on, so a list filled in any other way needs the same order before it is searched.
 */
#include "install/file_list.hpp"

#include <algorithm>
#include <system_error>

#include "os/files.hpp"
#include "os/log.hpp"
#include "os/sys_error.hpp"
#include "os/text.hpp"
#include "store/atomic_write.hpp"
#include "store/json_read.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// A game of a hundred thousand files writes a list of some 20 MB.
constexpr size_t list_read_limit = size_t{256} << 20;

// These words are stored in the lists and read back by kind_named, so the two must change
// together. File leaves the switch by break to share the last return, which the function needs
// after the switch anyway.
const char* kind_name(ListedKind kind) {
    switch (kind) {
        case ListedKind::Folder:
            return "folder";
        case ListedKind::Link:
            return "link";
        case ListedKind::File:
            break;
    }
    return "file";
}

// Matches exactly, case included. None makes parse_file_list refuse the whole list rather than
// drop the entry.
std::optional<ListedKind> kind_named(std::string_view name) {
    if (name == "file") return ListedKind::File;
    if (name == "folder") return ListedKind::Folder;
    if (name == "link") return ListedKind::Link;
    return std::nullopt;
}

// JSON text is UTF-8; an archive's names need not be. Such a name is kept
// byte for byte as hexadecimal, never repaired into another name.
void put_bytes(Json& j, const char* text_key, const char* hex_key, const std::string& bytes) {
    // Bytes that the conversion leaves unchanged can be stored as text. A name of the two bytes 61
    // ff is not UTF-8, would come back altered, and so goes under `hex_key` as "61ff".
    if (store::to_lossy_utf8(bytes) == bytes) {
        j[text_key] = bytes;
    } else {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        j[hex_key] = os::hex_encode({data, bytes.size()});
    }
}

// Reverses os::hex_encode: "c3" gives 12 * 16 + 3 = 195, one byte. Upper-case digits and an odd
// length are refused; empty text gives an empty string, not none.
std::optional<std::string> hex_decode(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// The key that is present tells which form was written, and the text form wins if both are there.
// Hexadecimal that does not decode gives none, as a missing name does.
std::optional<std::string> get_bytes(const Json& j, const char* text_key, const char* hex_key) {
    if (auto text = store::member_text(j, text_key)) return text;
    if (const auto hex = store::member_text(j, hex_key)) return hex_decode(*hex);
    return std::nullopt;
}

bool is_sha256_hex(std::string_view s) {
    return s.size() == 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Needs `entries` sorted by path. The search stops at the first path not less than the one wanted,
// hence the equality test: looking for "b" among "a" and "c" lands on "c" and returns null. The
// pointer is into `entries` and goes stale when that vector is changed.
const ListedEntry* FileList::find(const std::string& path) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                     [](const ListedEntry& e, const std::string& p) { return e.path < p; });
    return it != entries.end() && it->path == path ? &*it : nullptr;
}

uint64_t FileList::file_bytes() const {
    uint64_t total = 0;
    for (const auto& e : entries) total += e.kind == ListedKind::File ? e.size : 0;
    return total;
}

size_t FileList::file_count() const {
    return static_cast<size_t>(
        std::count_if(entries.begin(), entries.end(), [](const ListedEntry& e) { return e.kind == ListedKind::File; }));
}

fs::path file_lists_dir(const fs::path& data_dir, const std::string& slug) {
    return data_dir / "installed-files" / slug;
}

// remove_file_lists builds the same "<build id>.json" name to know which list to keep; change both
// together.
fs::path file_list_path(const fs::path& data_dir, const std::string& slug, const std::string& build_id) {
    return file_lists_dir(data_dir, slug) / (build_id + ".json");
}

std::string file_list_json(const FileList& list) {
    Json entries = Json::array();
    for (const auto& e : list.entries) {
        Json j = Json::object();
        put_bytes(j, "path", "pathHex", e.path);
        j["kind"] = kind_name(e.kind);
        if (e.kind == ListedKind::File) {
            j["size"] = e.size;
            j["mode"] = e.mode;
            j["sha256"] = e.sha256;
        } else if (e.kind == ListedKind::Link) {
            put_bytes(j, "target", "targetHex", e.target);
        }
        entries.push_back(std::move(j));
    }
    Json root = Json::object();
    root["buildId"] = list.build_id;
    root["entries"] = std::move(entries);
    // One entry a line: readable, and a third the size of the indented form.
    std::string out = "{\"buildId\":" + store::dump_compact(root["buildId"]) + ",\"entries\":[\n";
    bool first = true;
    for (const auto& j : root["entries"]) {
        if (!first) out += ",\n";
        first = false;
        out += store::dump_compact(j);
    }
    out += "\n]}\n";
    return out;
}

std::optional<FileList> parse_file_list(std::string_view text) {
    const std::optional<Json> root = store::parse_strict(text);
    if (!root || !root->is_object()) return std::nullopt;
    FileList list;
    const auto build = store::member_text(*root, "buildId");
    const auto entries = root->find("entries");
    if (!build || entries == root->end() || !entries->is_array()) return std::nullopt;
    list.build_id = *build;
    // One bad entry refuses the whole list, since a list with gaps would make some of the build's
    // files look like the game's own.
    for (const Json& j : *entries) {
        ListedEntry e;
        const auto path = get_bytes(j, "path", "pathHex");
        const auto kind = kind_named(store::member_text_or_empty(j, "kind"));
        if (!path || path->empty() || !kind) return std::nullopt;
        e.path = *path;
        e.kind = *kind;
        if (e.kind == ListedKind::File) {
            const auto size = j.find("size");
            const auto mode = j.find("mode");
            const auto sha = store::member_text(j, "sha256");
            // The type checks come before get, so a negative or fractional number is refused here
            // instead of being converted.
            if (size == j.end() || !size->is_number_unsigned() || mode == j.end() || !mode->is_number_unsigned() ||
                !sha || !is_sha256_hex(*sha)) {
                return std::nullopt;
            }
            e.size = size->get<uint64_t>();
            // Keeps the permission, set-id and sticky bits and drops file type bits: 0100755
            // becomes 0755.
            e.mode = static_cast<uint32_t>(mode->get<uint64_t>() & 07777);
            e.sha256 = *sha;
        } else if (e.kind == ListedKind::Link) {
            const auto target = get_bytes(j, "target", "targetHex");
            if (!target) return std::nullopt;
            e.target = *target;
        }
        list.entries.push_back(std::move(e));
    }
    // Sorted here whatever order the text had, for find. A folder's path is a prefix of its
    // contents' paths and so comes first, though not always directly before them: "data-1" falls
    // between "data" and "data/x", as "-" sorts before "/".
    std::sort(list.entries.begin(), list.entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.path < b.path; });
    return list;
}

Status save_file_list(const fs::path& data_dir, const std::string& slug, const FileList& list) {
    const fs::path dir = file_lists_dir(data_dir, slug);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os::describe(ec));
    return store::write_atomic(file_list_path(data_dir, slug, list.build_id), file_list_json(list));
}

std::optional<FileList> load_file_list(const fs::path& data_dir, const std::string& slug, const std::string& build_id) {
    if (build_id.empty()) return std::nullopt;
    const std::optional<std::string> text = os::read_file(file_list_path(data_dir, slug, build_id), list_read_limit);
    if (!text) return std::nullopt;
    std::optional<FileList> list = parse_file_list(*text);
    // The file's name alone is not believed: a list copied or renamed to another build's name
    // still carries its own id and counts as none.
    if (!list || list->build_id != build_id) return std::nullopt;
    return list;
}

void remove_file_lists(const fs::path& data_dir, const std::string& slug, const std::string& keep) {
    const fs::path dir = file_lists_dir(data_dir, slug);
    if (keep.empty()) {
        os::remove_leftover(dir);
        return;
    }
    const std::string kept = keep + ".json";
    std::error_code ec;
    // The error-code forms keep a missing or unreadable folder from throwing; the loop then just
    // ends. Whole names are compared, so keeping "b1" does not spare "b10.json".
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != kept) os::remove_leftover(it->path());
    }
}

}  // namespace quilmor::install

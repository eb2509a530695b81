// The record of what a build put on disk: every file with its size, mode and
// SHA-256, every folder and every link, by its path inside the game's folder.
// It tells the game's own files (saves, settings it wrote, mods) from the
// build's, so an update carries them over and verify never calls them damage.
// Kept per game and build in the data folder, beside the registry, written
// before the registry names the build, so the record's build always has its
// list (a build installed before lists existed has none).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/result.hpp"

namespace quilmor::install {

enum class ListedKind { File, Folder, Link };

struct ListedEntry {
    // Relative to the game's folder, components joined by "/", as the build
    // names them (bytes as they are, UTF-8 or not).
    std::string path;
    ListedKind kind = ListedKind::File;
    // Files only.
    uint64_t size = 0;
    // Permission bits a file was given; folders and links 0.
    uint32_t mode = 0;
    // Files only: 64 lower-case hexadecimal characters.
    std::string sha256;
    // Links only.
    std::string target;

    bool operator==(const ListedEntry&) const = default;
};

struct FileList {
    std::string build_id;
    // In path order, a folder before what it holds.
    std::vector<ListedEntry> entries;

    const ListedEntry* find(const std::string& path) const;
    uint64_t file_bytes() const;
    size_t file_count() const;
};

// <data>/installed-files/<slug>: the lists of one game.
std::filesystem::path file_lists_dir(const std::filesystem::path& data_dir, const std::string& slug);
// <data>/installed-files/<slug>/<build id>.json
std::filesystem::path file_list_path(const std::filesystem::path& data_dir, const std::string& slug,
                                     const std::string& build_id);

std::string file_list_json(const FileList& list);
// None for text that is not a list we wrote (malformed, or a member of the
// wrong kind): a list we cannot trust counts as no list.
std::optional<FileList> parse_file_list(std::string_view text);

// Writes the list of `slug`'s build atomically. Fails with the system's description.
Status save_file_list(const std::filesystem::path& data_dir, const std::string& slug, const FileList& list);
// The list of `slug`'s build `build_id`; none when there is none or it cannot
// be read, or it names another build.
std::optional<FileList> load_file_list(const std::filesystem::path& data_dir, const std::string& slug,
                                       const std::string& build_id);
// Deletes the lists of `slug`'s other builds (all of them when `keep` is
// empty, and the folder with them). Errors are logged only.
void remove_file_lists(const std::filesystem::path& data_dir, const std::string& slug, const std::string& keep = {});

}  // namespace quilmor::install

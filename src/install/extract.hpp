// Unpacking a verified build into its staging folder. Runs on the blocking
// pool; touches nothing outside the staging folder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "install/file_list.hpp"
#include "os/result.hpp"

namespace quilmor::install {

// The marker that tells uninstall a folder is ours.
inline constexpr std::string_view marker_name = ".quilmor";
inline constexpr std::string_view marker_text = "installed by the Quilmor app\n";

// Whether names that differ only in case are two files in the staging
// folder. `probe` asks its file system, by making a file there and looking
// it up under its case-swapped twin.
enum class NameCase { Probe, Sensitive, Insensitive };

struct ExtractLimits {
    // Bytes the unpacked files may take; none means the free space of the
    // staging folder's volume, measured when unpacking starts, less a
    // hundredth of the volume (at most 64 MiB) that is left free.
    std::optional<uint64_t> space = std::nullopt;
    // Set only where the answer is known better than a probe can find it
    // (a case-folding file system cannot be mounted without root).
    NameCase name_case = NameCase::Probe;
    // Bytes the volume is still to lose to something else while unpacking
    // goes on: the rest of a download that is unpacked as it arrives. Taken
    // off the measured free space.
    uint64_t pending_bytes = 0;
};

// A build file that another thread is still writing: how many of its bytes
// are on disk, and whether more will come. Safe to use from any thread.
class GrowingFile {
  public:
    // The writer's side: the first `on_disk` bytes are written.
    void grew(uint64_t on_disk);
    // Every byte is on disk: readers meet the file's end.
    void complete();
    // No more bytes will come (a pause, a cancel, a lost connection): readers
    // stop with an error.
    void abandon();

    // The reader's side: waits until more than `offset` bytes are on disk and
    // says how many, or says `offset` once the file is complete and no
    // longer; none once it is abandoned.
    std::optional<uint64_t> wait_beyond(uint64_t offset) const;
    bool abandoned() const;

  private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    uint64_t m_on_disk = 0;
    bool m_complete = false;
    bool m_abandoned = false;
};

// Clears and creates the staging folder, unpacks the build by kind ("zip",
// "tar.gz", anything else a single file named after the last component of
// `file_name`), and writes the marker. Regular files, folders and symbolic
// links are unpacked; a link only when its target is relative and stays in
// the staging folder, and links are made after everything else, so nothing
// is ever written through one. Every entry name must pass safe_join; a later
// entry replaces what an earlier one put at its path. Names that differ only
// in case are refused where the file system folds case. What does not fit
// in `limits.space`, counting each file's last block as taken in full, fails
// with the system's "no space" description before the volume fills up. On
// any failure the staging folder is removed; the build file is left as it is.
// `listed`, when given, receives the build's file list: what was unpacked,
// each file's digest computed as its bytes were written.
Status extract_build(const std::filesystem::path& part, const std::filesystem::path& staging, std::string_view archive,
                     std::string_view file_name, const ExtractLimits& limits = {}, FileList* listed = nullptr);

// The same for a tar.gz build while it downloads: reads `part` from its first
// byte as `grown` says its bytes arrive, with every rule above. Fails with
// "Download stopped" when `grown` is abandoned. Whatever it unpacks is only
// of use once the whole file's hash has matched; until then its caller may
// only delete the staging folder.
Status extract_growing_build(const std::filesystem::path& part, const GrowingFile& grown,
                             const std::filesystem::path& staging, const ExtractLimits& limits = {},
                             FileList* listed = nullptr);

}  // namespace quilmor::install

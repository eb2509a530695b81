// The first half of an install: which build the store offers, its download
// into the partial file (resumed whenever the file allows), and its check
// against the announced SHA-256. Runs in the job's task; file writes and
// hashing go to the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/http.hpp"
#include "install/context.hpp"
#include "os/result.hpp"

namespace quilmor::install {

// The members of the manifest's `data` an install reads. Text members that
// are missing or not strings read as "".
struct BuildManifest {
    std::string url;
    std::string build_id;
    // Lower-cased; empty means no check.
    std::string sha256;
    std::string file_name;
    std::string archive;
    // Only a non-negative JSON integer counts; anything else is 0 (unknown).
    uint64_t size_bytes = 0;
    std::string launch;
    std::string game_id;
    std::string title;
    std::string version;
};

BuildManifest read_manifest(const nlohmann::ordered_json& data);

// "/api/launcher/games/" + slug (percent-encoded) + "/manifest?platform=" +
// the platform key (ours when empty).
std::string manifest_path(const std::string& slug, std::string_view platform = {});

// Asks the store which build to install. Fails with the offline text (also
// when the answer came from the cache), the store's `error` text, or
// "Could not get the download".
Result<nlohmann::ordered_json> fetch_manifest(store::Store& store, const std::string& slug,
                                              std::string_view platform = {});

// QUILMOR_DL_THROTTLE's rule: an optional "+" and decimal digits, nothing
// else, within 64 bits; anything else, and "0", is 0 (no limit).
uint64_t parse_throttle(std::optional<std::string_view> value);

// The bytes per second QUILMOR_DL_THROTTLE limits a download to (tests and
// demonstrations of a slow connection); 0, no limit.
uint64_t throttle_from_environment();

// The download client's settings: connect within 10 s, no overall limit,
// up to 5 redirects, and a dead connection (no byte for 60 s) given up.
api::HttpOptions download_http_options();

struct DownloadTarget {
    std::string slug;
    std::filesystem::path library_dir;
    std::string build_id;
    std::string url;
    // The manifest's sizeBytes; 0 when the store gave none.
    uint64_t total = 0;
};

struct Downloaded {
    std::filesystem::path part;
    uint64_t received = 0;
    // The SHA-256 of the whole file when its bytes were hashed on their way
    // in (resumed files are hashed from disk first); none when the file was
    // found complete and nothing was downloaded.
    std::optional<std::string> sha256;
};

// Told about the partial file while it is written, by whatever reads it as
// it grows (a tar.gz build is unpacked while it downloads).
class DownloadFollower {
  public:
    virtual ~DownloadFollower() = default;
    // The partial file is open for writing and its first `kept` bytes stay
    // (a resumed download); every later byte is new. Called once the
    // server's answer is known, before any byte of the body is written.
    virtual void begin(const std::filesystem::path& part, uint64_t kept) = 0;
    // The first `on_disk` bytes of the partial file are written. Called from
    // the writing thread, after each write.
    virtual void grew(uint64_t on_disk) = 0;
};

// The client settings (a test can shorten the stall guard) and the speed
// limit, read when the tuning is made.
struct DownloadTuning {
    api::HttpOptions http = download_http_options();
    uint64_t throttle = throttle_from_environment();
};

// Prepares the downloads folder, discards stale partial files of the slug,
// and downloads or resumes the build into its partial file, sending
// "downloading" at most every 150 ms. Ends with the file, or with a failure
// of kind paused (after sending "paused") or cancelled (file deleted), or a
// message. A body longer than a known `total` ends at its first byte too
// many, and the file is deleted.
// `follower`, when given, hears of the partial file as it is written.
Result<Downloaded> download_build(const InstallContext& ctx, const DownloadTarget& target, const ControlFlag& flag,
                                  const DownloadTuning& tuning = {}, DownloadFollower* follower = nullptr);

// Sends "verifying", hashes the file when that was not done on the way in,
// and compares with the expected (lower-case) hash; a mismatch deletes the
// file. An empty expected hash accepts any file.
Status verify_build(const InstallContext& ctx, const std::string& slug, const Downloaded& file, uint64_t total,
                    const std::string& expected_sha256);

}  // namespace quilmor::install

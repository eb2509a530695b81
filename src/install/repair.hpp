// Repairing an installed game: only the files verify finds damaged are
// written, and nothing the game made is touched. From a ZIP build on a
// server that honours ranges, only the damaged entries' bytes are fetched:
// the central directory, then each entry, one range a request. Otherwise
// (a tar.gz, a server that sends the whole file) the build is downloaded
// whole, checked against its SHA-256, and only the damaged files are taken
// from it. Every file is checked against the SHA-256 on record before any
// is put in place, so wrong bytes from the server change nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/context.hpp"
#include "install/download.hpp"
#include "install/verify.hpp"
#include "os/result.hpp"

namespace quilmor::install {

struct RepairOutcome {
    // "repaired", or "update" when the store serves another build now: the
    // update is the repair, and nothing was changed.
    std::string status;
    size_t repaired = 0;
    std::string version;
    // Body bytes received from the server, for the benchmark and the tests.
    uint64_t fetched = 0;
    // Whether the whole build had to be downloaded.
    bool whole_build = false;
};

// The failure when the game has no list of its files to check against.
inline constexpr std::string_view no_file_list_text =
    "Quilmor has no record of this game’s files (it was installed by an older version): reinstall it to check it";

// Verifies the game, then repairs what is damaged, sending "verifying",
// "repairing" (bytes fetched of bytes to fetch) or, for a whole download,
// "downloading"/"verifying"/"extracting", as an install does. Stops with
// paused() or cancelled() when the flag asks; the game is then no worse.
Result<RepairOutcome> repair_game(const InstallContext& ctx, const std::string& slug, const ControlFlag& flag,
                                  const DownloadTuning& tuning = {});

// The first part of repair_game alone: the game's list and what verify finds.
Result<VerifyReport> verify_installed(const InstallContext& ctx, const std::string& slug, const ControlFlag& flag);

}  // namespace quilmor::install

// One install job's body, from the manifest to the "done" event, and its
// second half on its own (unpacking, replacing the old version, recording
// the game) for callers that already hold a verified build file. Runs in
// the job's task; unpacking goes to the blocking pool.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "install/context.hpp"
#include "install/download.hpp"
#include "install/streamed_unpack.hpp"
#include "os/result.hpp"
#include "store/installed.hpp"

namespace quilmor::install {

// Why a Windows build cannot be installed on a machine without a runner.
inline constexpr std::string_view needs_wine_text =
    "Not available for Linux · Windows build needs Wine. Install Wine: sudo apt install wine";

// Performs one whole installation. Returns success (after "done"), a failure
// of kind paused or cancelled, or the user's message.
// A game folder that is not ours is refused before the download starts too.
// A Windows build (`choice`) is fetched, and its launch file chosen, by the
// Windows rules; it needs the runner it is chosen for.
Status run_install(const InstallContext& ctx, const std::string& slug, const nlohmann::ordered_json& meta,
                   const ControlFlag& flag, const BuildChoice& choice = {});

// From "extracting" to "done": unpacks `file` into the staging folder, swaps
// it in for the game folder, chooses the launch file, records the game and
// saves the registry. Only a game folder of ours (our marker inside, or the
// folder our record of the game names) is replaced; anything else standing
// there is left as it is and the install fails with
// "Can’t install into <folder>: a folder of that name is already there and
// Quilmor didn’t create it", after deleting the staging folder and `file`.
// A build unpacked while it downloaded (`streamed` started) is waited for
// instead of unpacked again.
Status put_in_place(const InstallContext& ctx, const std::filesystem::path& library, const std::string& slug,
                    const nlohmann::ordered_json& meta, const BuildManifest& manifest, const Downloaded& file,
                    uint64_t total, StreamedUnpack* streamed = nullptr, const BuildChoice& choice = {});

// The registry record of a fresh install; play time carried over from
// `previous` when there is one.
store::Installed make_record(const std::string& slug, const nlohmann::ordered_json& meta, const BuildManifest& manifest,
                             const std::filesystem::path& game_folder, const std::string& exe, uint64_t size_bytes,
                             uint64_t now, const std::optional<store::Installed>& previous,
                             const BuildChoice& choice = {});

}  // namespace quilmor::install

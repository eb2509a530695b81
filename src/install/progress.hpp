// The "install-progress" event: what an install job tells every window about
// its phase. Sending is best effort and may happen from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "os/events.hpp"

namespace quilmor::install {

inline constexpr std::string_view progress_event = "install-progress";

namespace phase {
inline constexpr std::string_view queued = "queued";
inline constexpr std::string_view downloading = "downloading";
inline constexpr std::string_view paused = "paused";
inline constexpr std::string_view verifying = "verifying";
inline constexpr std::string_view extracting = "extracting";
inline constexpr std::string_view done = "done";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view cancelled = "cancelled";
// Checking and mending an installed game: "verifying" while its files are
// hashed, "repairing" while damaged files are fetched; each ends with its
// own closing phase (or "error", "paused", "cancelled").
inline constexpr std::string_view repairing = "repairing";
inline constexpr std::string_view verified = "verified";
inline constexpr std::string_view repaired = "repaired";
}  // namespace phase

struct Progress {
    std::string slug;
    std::string phase;
    uint64_t received = 0;
    uint64_t total = 0;
    uint64_t bytes_per_sec = 0;
    std::string message;
};

// {"slug","phase","received","total","bytesPerSec","message"}, always all
// six, in this order; text that is not UTF-8 is repaired, never refused.
std::string progress_json(const Progress& progress);

// Builds a Progress and broadcasts it. Never fails and never throws: a job
// must not stop because a window could not be told.
void emit_progress(os::EventSink& events, const std::string& slug, std::string_view phase, uint64_t received,
                   uint64_t total, uint64_t bytes_per_sec, const std::string& message = {});

}  // namespace quilmor::install

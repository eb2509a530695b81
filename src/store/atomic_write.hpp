// Crash-safe file replacement for the launcher's own files.
#pragma once

#include <filesystem>
#include <string_view>

#include "os/result.hpp"

namespace quilmor::store {

// The sibling temporary name: the extension replaced by "tmp" ("settings.json"
// gives "settings.tmp"), or ".tmp" appended when there is none ("token" gives
// "token.tmp"; a leading dot alone is not an extension).
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

enum class Flush { Yes, No };

// Writes bytes to the temporary name, flushes them to disk, and renames the
// temporary file over the target. Returns the first error (with " (os error N)").
// The flush comes before the rename so that a crash leaves either the old file
// or the complete new one, never an empty or truncated target.
// The temporary file is always a new regular file: whatever stands at its
// name (a leftover, a link, a FIFO) is removed first and the file is created
// exclusively without following a link, so nothing is written through a link
// or blocks on a FIFO; the rename replaces a link at the target rather than
// writing where it leads. Flush::No leaves the flushes out, for files whose
// loss costs little (caches) written where waiting for the disk would hurt.
Status write_atomic(const std::filesystem::path& target, std::string_view bytes, Flush flush = Flush::Yes);

}  // namespace quilmor::store

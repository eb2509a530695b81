// Whole-file reads and complete writes: the loops every reader and writer of
// the launcher's files needs, written once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/result.hpp"

namespace quilmor::os {

// The bound for files whose readers name none: far above any file the
// launcher writes, far below what would exhaust memory.
inline constexpr size_t default_read_limit = size_t{64} << 20;

// The whole content of a small regular file; none when it cannot be opened or
// read (missing, a folder, no permission), when it is anything but a regular
// file (a FIFO or a device would block or never end), or when it holds more
// than `max_bytes`: a file that large is not one we wrote.
std::optional<std::string> read_file(const std::filesystem::path& path, size_t max_bytes = default_read_limit);

// Writes every byte, in calls of at most 128 KiB (large ones are slow where
// the host takes free memory back, see files.cpp), going on after a short
// write and after EINTR, as write(2) may stop early (a signal, a file size
// limit, a full pipe).
// 0, or the errno of the write that failed.
[[nodiscard]] int write_all(int fd, std::string_view bytes);
// The same with pwrite(2), starting at `offset`; the file offset is not moved.
[[nodiscard]] int pwrite_all(int fd, std::string_view bytes, off_t offset);

// Reads `length` bytes at `offset` with pread(2), going on after a short read
// and after EINTR. The count read, which is less than `length` only where the
// file ends first, or -1 with errno set.
[[nodiscard]] ssize_t pread_full(int fd, void* out, size_t length, off_t offset);

// Writes `bytes` as the whole of a file opened with O_WRONLY | O_CREAT |
// O_CLOEXEC and `flags` (O_TRUNC, O_EXCL, O_NOFOLLOW...), in place, and
// closes it. 0, or the errno of the first step that failed.
[[nodiscard]] int write_file(const std::filesystem::path& path, std::string_view bytes, int flags, mode_t mode);

// Removes a file, or a folder with all it holds, that is no longer needed
// (a partial download, a staging folder, a cache). Nothing there is fine; a
// failure is logged and otherwise ignored, as what is left only takes room.
void remove_leftover(const std::filesystem::path& path);

// Creates a folder only its owner may enter (0700), and any missing folders
// above it as usual. A folder already there is left as it is: it may be one
// the user pointed us at and set up themselves.
Status create_private_dir(const std::filesystem::path& dir);

// Flushes the folder itself, so that a rename or a new name in it survives a
// power cut.
Status sync_folder(const std::filesystem::path& dir);

}  // namespace quilmor::os

// Owners of libarchive objects: each freed exactly once, on every path out.
// Header only, for the folders that link libarchive (install and the local
// store service); the os library itself does not.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "os/free_with.hpp"

namespace quilmor::os {

using ArchiveReadPtr = std::unique_ptr<archive, FreeWith<archive_read_free>>;
// Freeing also closes the archive when it is still open; an explicit
// archive_write_close first is what reports a failed final write.
using ArchiveWritePtr = std::unique_ptr<archive, FreeWith<archive_write_free>>;
using ArchiveEntryPtr = std::unique_ptr<archive_entry, FreeWith<archive_entry_free>>;

}  // namespace quilmor::os

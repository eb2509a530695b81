// Owners of libarchive objects: each freed exactly once, on every path out.
// Header only, for the folders that link libarchive (install and the local
// store service); the os library itself does not.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace quilmor::os {

struct ArchiveReadFree {
    void operator()(archive* a) const noexcept { archive_read_free(a); }
};
struct ArchiveWriteFree {
    // Also closes the archive when it is still open; an explicit
    // archive_write_close first is what reports a failed final write.
    void operator()(archive* a) const noexcept { archive_write_free(a); }
};
struct ArchiveEntryFree {
    void operator()(archive_entry* e) const noexcept { archive_entry_free(e); }
};

using ArchiveReadPtr = std::unique_ptr<archive, ArchiveReadFree>;
using ArchiveWritePtr = std::unique_ptr<archive, ArchiveWriteFree>;
using ArchiveEntryPtr = std::unique_ptr<archive_entry, ArchiveEntryFree>;

}  // namespace quilmor::os

// The one way we own a C library's handle beyond a line or two: a
// std::unique_ptr whose deleter calls the library's own free function, so the
// handle is freed exactly once on every path out.
//
//   using ArchiveReadPtr = std::unique_ptr<archive, os::FreeWith<archive_read_free>>;
#pragma once

namespace quilmor::os {

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const noexcept {
        Free(p);
    }
};

}  // namespace quilmor::os

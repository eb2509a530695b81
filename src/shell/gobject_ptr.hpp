// Owning pointers for GLib-family objects kept beyond one scope (members,
// captures), where g_autoptr, which is bound to a block, cannot go.
#pragma once

#include <glib-object.h>

#include <memory>

namespace quilmor::shell {

// Calls `Free` on the pointer; for the boxed types with an unref of their own.
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, FreeWith<g_object_unref>>;

}  // namespace quilmor::shell

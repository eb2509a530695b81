// Owning pointers for GLib-family objects kept beyond one scope (members,
// captures), where g_autoptr, which is bound to a block, cannot go.
#pragma once

#include <glib-object.h>

#include <memory>

#include "os/free_with.hpp"

namespace quilmor::shell {

// For the boxed types with an unref of their own.
using os::FreeWith;

template <class T>
using GObjectPtr = std::unique_ptr<T, FreeWith<g_object_unref>>;

}  // namespace quilmor::shell

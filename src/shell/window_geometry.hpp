// Reads a GTK window's state for the window-state file and applies a saved
// one. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "bridge/window_state.hpp"

namespace quilmor::shell {

// The state of a window as it is now. The size and position given are the
// last ones the window had on screen while neither maximised nor fullscreen:
// that is what a restore must bring back, and GTK no longer knows them once
// the window is maximised or unmapped.
bridge::WindowGeometry capture_geometry(GtkWindow* window, int normal_width, int normal_height,
                                        std::optional<int> normal_x, std::optional<int> normal_y, bool maximized,
                                        bool fullscreen);

// Applies a saved state to a window that is not shown yet, as plan_restore()
// settles it for the monitors there are now. Returns false when no position
// was applied.
bool apply_geometry(GtkWindow* window, const bridge::WindowGeometry& geometry, int min_width, int min_height);

}  // namespace quilmor::shell

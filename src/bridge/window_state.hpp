// Window geometry kept between runs: size, position, maximised, visible,
// decorations and fullscreen of every window, by label, in
// ".window-state.json" in the configuration folder, and how a saved state is
// brought back on the screens there are now. No window toolkit here:
// shell/window_geometry.hpp reads and applies the state on GTK windows. Main thread
// only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace quilmor::bridge {

struct WindowGeometry {
    int width = 0;
    int height = 0;
    std::optional<int> x;  // none where the display server keeps positions to itself
    std::optional<int> y;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool fullscreen = false;
};

class WindowStateFile {
  public:
    // An unreadable or malformed file is read as empty, and a malformed
    // window's entry as absent: that window then opens with its defaults.
    // Sizes must be positive and coordinates within ±100000, or the entry
    // (for a coordinate, the position) is dropped.
    explicit WindowStateFile(std::optional<std::filesystem::path> path);

    std::optional<WindowGeometry> get(const std::string& label) const;
    // Records a window's state and writes the file when it changed. A failed
    // write is logged and otherwise ignored: the next change tries again.
    void put(const std::string& label, const WindowGeometry& geometry);

  private:
    void save() const;

    std::optional<std::filesystem::path> m_path;
    std::map<std::string, WindowGeometry> m_windows;
};

// A monitor's work area, in the display's coordinates.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What a restore applies to a window that is not shown yet.
struct Placement {
    int width = 0;
    int height = 0;
    std::optional<int> x;  // both or neither
    std::optional<int> y;
};

// Sizes below the window's minimum are raised to it. The saved position is
// kept only when it lies on one of the work areas with enough of the title
// area reachable to drag the window back; otherwise the window manager
// places it.
Placement plan_restore(const WindowGeometry& geometry, int min_width, int min_height,
                       std::span<const ScreenArea> work_areas);

}  // namespace quilmor::bridge

// Window geometry kept between runs: size, position, maximised, visible,
// decorations and fullscreen of every window, by label, in
// ".window-state.json" in the configuration folder. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quilmor::shell {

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
    // An unreadable or malformed file is read as empty: every window then
    // opens with its defaults.
    explicit WindowStateFile(std::optional<std::filesystem::path> path);

    std::optional<WindowGeometry> get(const std::string& label) const;
    // Records a window's state and writes the file when it changed.
    void put(const std::string& label, const WindowGeometry& geometry);

  private:
    void save() const;

    std::optional<std::filesystem::path> m_path;
    std::map<std::string, WindowGeometry> m_windows;
};

// The state of a window as it is now. The size and position given are the
// last ones the window had on screen while neither maximised nor fullscreen:
// that is what a restore must bring back, and GTK no longer knows them once
// the window is maximised or unmapped.
WindowGeometry capture_geometry(GtkWindow* window, int normal_width, int normal_height, std::optional<int> normal_x,
                                std::optional<int> normal_y, bool maximized, bool fullscreen);

// Applies a saved state to a window that is not shown yet. Sizes below the
// window's minimum are raised to it; a position that lies on no monitor any
// more is dropped. Returns false when no position was applied.
bool apply_geometry(GtkWindow* window, const WindowGeometry& geometry, int min_width, int min_height);

}  // namespace quilmor::shell

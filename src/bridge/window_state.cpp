#include "bridge/window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "os/files.hpp"
#include "os/log.hpp"
#include "os/result.hpp"
#include "os/sys_error.hpp"
#include "os/unique_fd.hpp"
#include "store/atomic_write.hpp"
#include "store/json_read.hpp"
#include "store/store.hpp"

namespace quilmor::bridge {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

Json to_json(const WindowGeometry& g) {
    Json j = Json::object();
    j["width"] = g.width;
    j["height"] = g.height;
    if (g.x && g.y) {
        j["x"] = *g.x;
        j["y"] = *g.y;
    }
    j["maximized"] = g.maximized;
    j["visible"] = g.visible;
    j["decorations"] = g.decorations;
    j["fullscreen"] = g.fullscreen;
    return j;
}

std::optional<WindowGeometry> from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    WindowGeometry g;
    auto int_of = [&](const char* key) -> std::optional<int> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number_integer()) return std::nullopt;
        const auto v = it->get<long long>();
        if (v < -100000 || v > 100000) return std::nullopt;
        return static_cast<int>(v);
    };
    auto bool_of = [&](const char* key, bool fallback) {
        auto it = j.find(key);
        return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    auto w = int_of("width");
    auto h = int_of("height");
    if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
    g.width = *w;
    g.height = *h;
    g.x = int_of("x");
    g.y = int_of("y");
    if (!g.x || !g.y) g.x = g.y = std::nullopt;
    g.maximized = bool_of("maximized", false);
    g.visible = bool_of("visible", true);
    g.decorations = bool_of("decorations", true);
    g.fullscreen = bool_of("fullscreen", false);
    return g;
}

bool same(const WindowGeometry& a, const WindowGeometry& b) { return to_json(a) == to_json(b); }

// The file is a cache of where the windows were: losing it costs a window
// opening at its default size. So it is replaced through a temporary file
// and a rename, which never leaves a half-written file behind a running
// launcher, but without store::write_atomic's fsync: that waits for the disk
// on the main thread, up to seconds on a busy one, after every move and
// resize.
// After a power cut the file may come back empty or old; it is then read as
// empty, as a malformed file is.
Status replace_file(const fs::path& target, std::string_view bytes) {
    Status saved = store::write_atomic(target, bytes, store::Flush::No);
    if (!saved.ok()) return fail(target.string() + ": " + saved.error());
    return saved;
}

}  // namespace

WindowStateFile::WindowStateFile(std::optional<fs::path> path) : m_path(std::move(path)) {
    if (!m_path) return;
    auto text = os::read_file(*m_path);
    if (!text) return;
    auto parsed = store::parse_strict(*text);
    if (!parsed || !parsed->is_object()) return;
    for (const auto& [label, value] : parsed->items()) {
        if (auto g = from_json(value)) m_windows[label] = *g;
    }
}

std::optional<WindowGeometry> WindowStateFile::get(const std::string& label) const {
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::nullopt;
    return it->second;
}

void WindowStateFile::put(const std::string& label, const WindowGeometry& geometry) {
    auto it = m_windows.find(label);
    if (it != m_windows.end() && same(it->second, geometry)) return;
    m_windows[label] = geometry;
    save();
}

void WindowStateFile::save() const {
    if (!m_path) return;
    Json j = Json::object();
    for (const auto& [label, g] : m_windows) j[label] = to_json(g);
    std::error_code ec;
    fs::create_directories(m_path->parent_path(), ec);
    // A failed write leaves the old state on disk; the windows open where
    // they were last saved.
    if (auto written = replace_file(*m_path, store::dump_pretty(j) + "\n"); !written) {
        os::log_ignored("cannot save the window state", written.error());
    }
}

Placement plan_restore(const WindowGeometry& g, int min_width, int min_height, std::span<const ScreenArea> work_areas) {
    Placement p;
    p.width = std::max(g.width, min_width);
    p.height = std::max(g.height, min_height);
    if (!g.x || !g.y) return p;
    for (const ScreenArea& area : work_areas) {
        // At least a corner of the title area must be reachable, or the
        // user could never drag the window back.
        const bool inside = *g.x + 100 > area.x && *g.x < area.x + area.width - 50 && *g.y >= area.y - 10 &&
                            *g.y < area.y + area.height - 50;
        if (inside) {
            p.x = g.x;
            p.y = g.y;
            break;
        }
    }
    return p;
}

}  // namespace quilmor::bridge

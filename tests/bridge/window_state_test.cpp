/*
 * Pins down how saved window geometry is kept and put back to use. The WindowStateFile tests put
 * geometries under a label and mostly read them back through a second object on the same path,
 * which has only the file to go by. Others feed it broken JSON or a path that cannot be written
 * and check what get() still returns. The plan_restore() tests need no file: they pass a geometry,
 * a minimum size and the monitor areas, and check the resulting placement.
 */
#include <gtest/gtest.h>

#include "bridge/window_state.hpp"
#include "support/sandbox.hpp"

using namespace quilmor;
using namespace quilmor::bridge;
namespace fs = std::filesystem;

namespace {

// The flags stay at the defaults of WindowGeometry, so an expected value built here also checks
// that flags missing from the file come back as defaults.
WindowGeometry geometry(int width, int height, std::optional<int> x = std::nullopt,
                        std::optional<int> y = std::nullopt) {
    WindowGeometry g;
    g.width = width;
    g.height = height;
    g.x = x;
    g.y = y;
    return g;
}

// A failed ASSERT_TRUE returns from this helper before the empty optional is read, but the calling
// test goes on; what then tells which comparison failed.
void expect_same(const std::optional<WindowGeometry>& got, const WindowGeometry& want, const std::string& what) {
    ASSERT_TRUE(got.has_value()) << what;
    EXPECT_EQ(got->width, want.width) << what;
    EXPECT_EQ(got->height, want.height) << what;
    EXPECT_EQ(got->x, want.x) << what;
    EXPECT_EQ(got->y, want.y) << what;
    EXPECT_EQ(got->maximized, want.maximized) << what;
    EXPECT_EQ(got->visible, want.visible) << what;
    EXPECT_EQ(got->decorations, want.decorations) << what;
    EXPECT_EQ(got->fullscreen, want.fullscreen) << what;
}

}  // namespace

TEST(WindowStateFile, WhatIsPutIsThereAtTheNextStart) {
    test::Sandbox box;
    // The configuration folder does not exist yet at a first start.
    const fs::path path = box / "config" / ".window-state.json";
    // A negative x is an ordinary position, on a monitor left of the origin. The two windows get
    // different flags, so entries mixed up between labels would show.
    WindowGeometry main = geometry(1400, 900, -1920, 24);
    main.maximized = true;
    main.decorations = false;
    WindowGeometry player = geometry(640, 400);  // a display that keeps positions to itself
    player.fullscreen = true;
    player.visible = false;
    {
        // This object is gone before the next one opens the path, so nothing can pass from one to
        // the other except through the file.
        WindowStateFile file(path);
        EXPECT_FALSE(file.get("main").has_value());
        file.put("main", main);
        file.put("player", player);
    }
    WindowStateFile again(path);
    expect_same(again.get("main"), main, "main");
    expect_same(again.get("player"), player, "player");
    EXPECT_FALSE(again.get("other").has_value());
    // Replaced through a temporary file that does not stay behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(WindowStateFile, WritesOnlyWhenSomethingChanged) {
    test::Sandbox box;
    const fs::path path = box / ".window-state.json";
    WindowStateFile file(path);
    file.put("main", geometry(1000, 700, 10, 20));
    ASSERT_TRUE(fs::exists(path));
    // With the file removed, its existence tells whether put() wrote: any write would bring it
    // back.
    fs::remove(path);
    // Every move and resize ends up here; the same state writes nothing.
    file.put("main", geometry(1000, 700, 10, 20));
    EXPECT_FALSE(fs::exists(path));
    // One pixel, x from 10 to 11, already counts as a change.
    file.put("main", geometry(1000, 700, 11, 20));
    EXPECT_TRUE(fs::exists(path));
    expect_same(WindowStateFile(path).get("main"), geometry(1000, 700, 11, 20), "moved");
}

TEST(WindowStateFile, AMalformedFileOrEntryMeansDefaults) {
    const struct {
        std::string text;
        // Only "main" varies: "player" is absent or malformed in every row, so the loop expects it
        // to be missing each time. An entry needs a whole-number width and height, both above
        // zero; 100001 is already too wide, while 100000 passes in the next test.
        bool main_kept;
    } cases[] = {
        {"", false},
        {"not json", false},
        {"[]", false},
        {"{\"main\":", false},
        {"\xff\xfe{}", false},
        // A label given twice is refused like any malformed file.
        {R"({"main":{"width":800,"height":600},"main":{"width":900,"height":600}})", false},
        {R"({"main":{"width":800}})", false},
        {R"({"main":{"width":0,"height":600}})", false},
        {R"({"main":{"width":800,"height":-1}})", false},
        {R"({"main":{"width":"800","height":600}})", false},
        {R"({"main":{"width":800.5,"height":600}})", false},
        {R"({"main":{"width":100001,"height":600}})", false},
        {R"({"main":[800,600]})", false},
        // A malformed neighbour does not cost the good entry.
        {R"({"player":{"width":-5},"main":{"width":800,"height":600}})", true},
        {R"({"main":{"width":800,"height":600},"player":"big"})", true},
    };
    for (const auto& c : cases) {
        // A fresh folder for each row, so no state file carries over from the row before.
        test::Sandbox box;
        test::write_file(box / ".window-state.json", c.text);
        WindowStateFile file(box / ".window-state.json");
        EXPECT_EQ(file.get("main").has_value(), c.main_kept) << c.text;
        EXPECT_FALSE(file.get("player").has_value()) << c.text;
    }
}

TEST(WindowStateFile, OddValuesFallBackOneByOne) {
    test::Sandbox box;
    const fs::path path = box / ".window-state.json";
    // Every entry has a valid size, so none is dropped as a whole and only the odd field is lost.
    test::write_file(path, R"({
      "nox":   {"width": 800, "height": 600, "y": 40},
      "far":   {"width": 800, "height": 600, "x": 250000, "y": 40},
      "neg":   {"width": 800, "height": 600, "x": -100000, "y": -5},
      "flags": {"width": 800, "height": 600, "maximized": "yes", "visible": 0, "decorations": null, "fullscreen": true},
      "huge":  {"width": 100000, "height": 100000}
    })");
    WindowStateFile file(path);
    // A position needs both coordinates, each within ±100000.
    expect_same(file.get("nox"), geometry(800, 600), "nox");
    // An x of 250000 is out of range and takes the valid y of 40 with it, leaving no position at
    // all.
    expect_same(file.get("far"), geometry(800, 600), "far");
    expect_same(file.get("neg"), geometry(800, 600, -100000, -5), "neg");
    // Flags of the wrong type take their defaults.
    WindowGeometry flags = geometry(800, 600);
    // The one flag given as a real boolean; "yes", 0 and null beside it cost neither this flag nor
    // the entry.
    flags.fullscreen = true;
    expect_same(file.get("flags"), flags, "flags");
    // Large but in range is kept; plan_restore() and the window manager
    // decide what fits.
    expect_same(file.get("huge"), geometry(100000, 100000), "huge");
}

TEST(WindowStateFile, TheNextSaveReplacesACorruptFile) {
    test::Sandbox box;
    const fs::path path = box / ".window-state.json";
    test::write_file(path, "{\"main\": {\"width\": 12");
    {
        WindowStateFile file(path);
        // The old text breaks off inside a number, so nothing of "main" is recovered and the new
        // file holds "player" alone.
        file.put("player", geometry(700, 500));
    }
    WindowStateFile again(path);
    expect_same(again.get("player"), geometry(700, 500), "player");
    EXPECT_FALSE(again.get("main").has_value());
}

TEST(WindowStateFile, AFailedWriteIsLoggedAndTheStateKept) {
    test::Sandbox box;
    // The configuration "folder" is a file: neither it nor the state file
    // can be made.
    test::write_file(box / "config", "not a folder");
    WindowStateFile file(box / "config" / ".window-state.json");
    // Capturing starts after the constructor, so the message checked below comes from put().
    testing::internal::CaptureStderr();
    file.put("main", geometry(900, 700));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("quilmor: cannot save the window state: "), std::string::npos) << log;
    EXPECT_NE(log.find("(os error 20)"), std::string::npos) << log;  // ENOTDIR
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;                // one line
    // The window keeps working with what it knows.
    expect_same(file.get("main"), geometry(900, 700), "main");
}

TEST(WindowStateFile, WithoutAConfigurationFolderItKeepsStateInMemory) {
    WindowStateFile file(std::nullopt);
    testing::internal::CaptureStderr();
    file.put("main", geometry(900, 700));
    // Having no folder is not a failure, so unlike the failed write above it logs nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    expect_same(file.get("main"), geometry(900, 700), "main");
}

TEST(PlanRestore, KeepsAPositionOnlyWhereTheTitleCanBeReached) {
    // The fields are x, y, width and height: left covers x from -1920 to -1 and right from 0 to
    // 2559, so the two meet without overlapping.
    const ScreenArea left{-1920, 0, 1920, 1080};
    const ScreenArea right{0, 0, 2560, 1400};
    const ScreenArea both[] = {left, right};
    const ScreenArea only_right[] = {right};
    const struct {
        std::optional<int> x, y;
        std::span<const ScreenArea> areas;
        // On the right monitor alone a position is kept for x from -99 to 2509 and y from -10 to
        // 1349. For example, 2509 + 50 is 2559, the last column, while 2510 + 50 falls just
        // outside.
        bool kept;
    } cases[] = {
        {100, 100, only_right, true},
        {-1500, 200, both, true},         // on the monitor to the left
        {-1500, 200, only_right, false},  // that monitor is gone
        // The title area must keep a corner on screen: 100 pixels in from
        // the left, 50 from the right and the bottom, 10 above the top.
        {-99, 0, only_right, true},
        {-100, 0, only_right, false},
        {2509, 0, only_right, true},
        {2510, 0, only_right, false},
        {0, -10, only_right, true},
        {0, -11, only_right, false},
        {0, 1349, only_right, true},
        {0, 1350, only_right, false},
        {100000, 100000, both, false},
        {100, 100, {}, false},  // no monitor known
        {std::nullopt, std::nullopt, both, false},
    };
    for (const auto& c : cases) {
        // The minimum of 640x400 lies below 800x600, so the size must come through unchanged even
        // when the position is dropped.
        const Placement p = plan_restore(geometry(800, 600, c.x, c.y), 640, 400, c.areas);
        EXPECT_EQ(p.x.has_value(), c.kept) << c.x.value_or(-1) << "," << c.y.value_or(-1);
        EXPECT_EQ(p.y.has_value(), c.kept) << c.x.value_or(-1) << "," << c.y.value_or(-1);
        // The EXPECT lines above do not stop the test, so the optionals are checked again before
        // they are read.
        if (c.kept && p.x && p.y) {
            EXPECT_EQ(*p.x, *c.x);
            EXPECT_EQ(*p.y, *c.y);
        }
        EXPECT_EQ(p.width, 800);
        EXPECT_EQ(p.height, 600);
    }
}

TEST(PlanRestore, RaisesASizeBelowTheMinimum) {
    const struct {
        int width, height;
        int want_width, want_height;
    } cases[] = {
        {1280, 800, 1280, 800}, {300, 200, 940, 600}, {300, 900, 940, 900},
        {2000, 100, 2000, 600}, {940, 600, 940, 600},
    };
    for (const auto& c : cases) {
        // Width and height are raised separately: 300x900 becomes 940x900, and 2000x100 becomes
        // 2000x600. The empty monitor list shows that the minimum applies even with no monitor
        // known.
        const Placement p = plan_restore(geometry(c.width, c.height), 940, 600, {});
        EXPECT_EQ(p.width, c.want_width) << c.width << "x" << c.height;
        EXPECT_EQ(p.height, c.want_height) << c.width << "x" << c.height;
    }
}

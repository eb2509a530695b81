// Files on disk nested beyond the bound read as unreadable files do: the
// store starts from its defaults instead of walking them.

#include <gtest/gtest.h>

#include "store/store.hpp"
#include "support/deep_json.hpp"
#include "support/sandbox.hpp"

using namespace quilmor;

TEST(StoreLoad, FilesNestedBeyondTheBoundAreUnreadable) {
    // Unknown members are ignored when read, so only their nesting can
    // refuse these files.
    for (const auto& c : test::depth_cases) {
        test::Sandbox box;
        test::write_file(box / "settings.json",
                         R"({"libraryDir": "/stored", "later": )" + test::nested_arrays(c.depth - 1) + "}");
        test::write_file(box / "installed.json",
                         R"({"x": {"slug": "x", "title": "X", "later": )" + test::nested_arrays(c.depth - 2) + "}}");
        auto store = store::Store::load(box.path(), "/default");
        EXPECT_EQ(store->settings().library_dir, c.within ? "/stored" : "/default") << c.depth;
        EXPECT_EQ(store->installed().size(), c.within ? 1u : 0u) << c.depth;
    }
}

// The name and link rules on names alone: no archive, no disk.
#include <gtest/gtest.h>

#include "install/unpack_names.hpp"

using namespace quilmor::install::unpack;

// The target is walked part by part from the link's own folder, without touching a disk. From a/b,
// "./../../c" stays at a/b, climbs twice to the game folder and ends at c, which is inside. From
// the game folder itself, "a/../../b" goes down one and up two, so it leaves and is refused. An
// empty target and an absolute path are refused whatever the folder.
TEST(UnpackNames, ALinkTargetIsTakenOnlyWhenItStaysBelowTheGameFolder) {
    struct Case {
        std::vector<std::string> folder;
        const char* target;
        bool inside;
    };
    const Case cases[] = {
        {{"lib"}, "libgame.so.1", true},
        {{"lib"}, "../bin/game", true},
        {{"a", "b"}, "./../../c", true},
        {{"a"}, "sub/../../x", true},
        {{}, "../x", false},
        {{"a"}, "../../x", false},
        {{}, "a/../../b", false},
        {{}, "/etc/passwd", false},
        {{}, "", false},
        // Windows tools read a backslash as a separator.
        {{"a"}, "b\\..\\..\\x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(target_stays_inside(c.folder, c.target), c.inside) << joined(c.folder) << " -> " << c.target;
    }
}

// Counting ".." in the target is not enough once a part of it is itself a link. For x/up, the walk
// goes up to the root and down to deep/er, which leads back to deep, so the last ".." ends at the
// root, still inside. A loop has no end to judge and counts as not inside.
TEST(UnpackNames, ALinkIsFollowedThroughEveryLinkOnItsWay) {
    struct Link {
        std::vector<std::string> parts;
        const char* target;
    };
    struct Case {
        const char* what;
        std::vector<Link> links;
        bool first_inside;
    };
    const Case cases[] = {
        {"a link to a file beside it", {{{"lib", "a.so"}, "a.so.1"}}, true},
        {"through a link that climbs out", {{{"lib", "a"}, "b"}, {{"lib", "b"}, "../.."}}, false},
        {"a link to a folder, then up", {{{"x", "up"}, "../deep/er/.."}, {{"deep", "er"}, "."}}, true},
        {"a link to a folder link, then up twice", {{{"x"}, "y/../.."}, {{"y"}, "."}}, false},
        {"round in circles", {{{"p"}, "q"}, {{"q"}, "p"}}, false},
    };
    for (const Case& c : cases) {
        Layout layout(Kind::TarGz, false);
        for (size_t i = 0; i < c.links.size(); ++i) {
            ASSERT_TRUE(
                layout.claim(c.links[i].parts, NodeKind::Link, joined(c.links[i].parts), i, 0, c.links[i].target).ok())
                << c.what;
        }
        ASSERT_TRUE(layout.claim(std::vector<std::string>{"deep", "file"}, NodeKind::File, "deep/file", 99, 1).ok())
            << c.what;
        // Only the first link of each case is judged; the others are there to be met on its way.
        const Layout::Node* first = layout.find(c.links.front().parts);
        ASSERT_NE(first, nullptr) << c.what;
        EXPECT_EQ(resolves_inside(layout, *first), c.first_inside) << c.what;
    }
}

TEST(UnpackNames, NamesSplitOnBothSeparatorsAndLaterEntriesDisplaceEarlierOnes) {
    EXPECT_EQ(name_parts("./a//b\\c/"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(name_parts("a/./b"), (std::vector<std::string>{"a", "b"}));

    // Empty and "." parts were dropped above, so claims work on plain parts.
    Layout layout(Kind::TarGz, false);
    ASSERT_TRUE(layout.claim(std::vector<std::string>{"a"}, NodeKind::File, "a", 0, 5).ok());
    // A file needing a folder of the same name takes the file's place.
    auto displaced = layout.claim(std::vector<std::string>{"a", "b"}, NodeKind::File, "a/b", 1, 3);
    ASSERT_TRUE(displaced.ok());
    ASSERT_EQ(displaced->size(), 1u);
    EXPECT_EQ((*displaced)[0].kind, NodeKind::File);
    // No entry named the folder a; claiming a/b made it.
    EXPECT_EQ(layout.find(std::vector<std::string>{"a"})->kind, NodeKind::Folder);
    // A file over the folder takes it, and everything in it goes with it.
    displaced = layout.claim(std::vector<std::string>{"a"}, NodeKind::File, "a", 2, 1);
    ASSERT_TRUE(displaced.ok());
    // One item stands for the whole folder: a/b is gone too but has no item of its own.
    ASSERT_EQ(displaced->size(), 1u);
    EXPECT_EQ((*displaced)[0].kind, NodeKind::Folder);
    EXPECT_EQ(layout.find(std::vector<std::string>{"a", "b"}), nullptr);
}

// The clash is between the folders Data and data, since the files a and b differ anyway. The
// message still gives both full names, the earlier first.
TEST(UnpackNames, NamesThatDifferOnlyInCaseCollideOnlyWhereTheFileSystemFoldsCase) {
    for (const bool folds : {false, true}) {
        for (const Kind kind : {Kind::Zip, Kind::TarGz}) {
            Layout layout(kind, folds);
            ASSERT_TRUE(layout.claim(std::vector<std::string>{"Data", "a"}, NodeKind::File, "Data/a", 0, 1).ok());
            auto second = layout.claim(std::vector<std::string>{"data", "b"}, NodeKind::File, "data/b", 1, 1);
            // Without folding, both names stand side by side and there is no error to read.
            if (!folds) {
                EXPECT_TRUE(second.ok());
                continue;
            }
            ASSERT_FALSE(second.ok());
            EXPECT_EQ(second.error(), std::string(kind == Kind::Zip ? "ZIP" : "Archive") +
                                          " contains names that differ only in case: Data/a and data/b");
        }
    }
}

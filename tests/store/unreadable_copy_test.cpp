// A data file that cannot be read still reads as empty (settings: defaults),
// but the first save over it keeps the damaged bytes beside it, so that one
// bad byte does not cost the user every record.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "store/installed.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace quilmor;

namespace {

// One data file to try: two different damaged contents, so a test can tell which of them a copy
// holds, a save that first changes something through the store, and a check that the written text
// parses and carries that change.
struct SavedFile {
    const char* name;
    std::string damaged;
    std::string damaged_again;
    std::function<void(store::Store&)> save;
    std::function<bool(const std::string&)> valid;
};

// Each file gets one text that is broken JSON (a stray control byte, a doubled comma) and one that
// is well-formed JSON with a value of the wrong type. Both kinds must count as unreadable.
const SavedFile saved_files[] = {
    {"installed.json", "{\"g\": {\"slug\": \"g\", \"dir\": \"/games/g\"}\x01}", R"({"h": {"slug": 7}})",
     [](store::Store& s) {
         store::Installed game;
         game.slug = "new";
         game.dir = "/games/new";
         s.installed_put(game);
         s.save_installed();
     },
     [](const std::string& text) {
         auto map = store::parse_installed_file(text);
         return map && map->contains("new");
     }},
    {"settings.json", "{\"lang\": \"fr\",,}", R"({"closeToTray": "yes"})",
     [](store::Store& s) {
         auto settings = s.settings();
         settings.lang = "de";
         s.replace_settings(settings);
         s.save_settings();
     },
     [](const std::string& text) {
         auto settings = store::parse_settings_file(text);
         return settings && settings->lang == "de";
     }},
};

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// Follows one file through two rounds of damage, with a newly loaded store for each round, because
// damage is put on disk while no store from the test is alive.
TEST(UnreadableCopy, TheFirstSaveKeepsTheDamagedFileAndALaterDamagedOneReplacesTheCopy) {
    for (const auto& file : saved_files) {
        test::Sandbox box;
        const auto path = box / file.name;
        const auto aside = box / (std::string(file.name) + ".unreadable");

        test::write_file(path, file.damaged);
        {
            auto store = store::Store::load(box.path(), "/default");
            testing::internal::CaptureStderr();
            file.save(*store);
            // By now the file on disk is good. A second copy here would replace the damaged bytes
            // with good ones, and a second message would break the count of one below.
            file.save(*store);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(count(err, ".unreadable"), 1U) << file.name << ": " << err;
        }
        EXPECT_EQ(test::read_file(aside), file.damaged) << file.name;
        EXPECT_TRUE(file.valid(test::read_file(path))) << file.name;

        // The copy from the first round is still there, so this round shows that newer damaged
        // bytes take its place.
        test::write_file(path, file.damaged_again);
        {
            auto store = store::Store::load(box.path(), "/default");
            testing::internal::CaptureStderr();
            file.save(*store);
            testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(test::read_file(aside), file.damaged_again) << file.name;
        EXPECT_TRUE(file.valid(test::read_file(path))) << file.name;
    }
}

TEST(UnreadableCopy, AMissingOrReadableFileLeavesNoCopy) {
    for (const auto& file : saved_files) {
        test::Sandbox box;
        const auto aside = box / (std::string(file.name) + ".unreadable");
        // No file exists yet, so the load finds nothing and the save creates the first one.
        file.save(*store::Store::load(box.path(), "/default"));
        EXPECT_FALSE(fs::exists(aside)) << file.name << " missing";
        // This load reads what the save above wrote, which covers the readable case without a
        // hand-written file.
        file.save(*store::Store::load(box.path(), "/default"));
        EXPECT_FALSE(fs::exists(aside)) << file.name << " readable";
    }
}

// Where the usual copy's name is taken by something that cannot be replaced
// (a folder), the damaged bytes go under a free numbered name; with no name
// left, the damaged file is never saved over.
TEST(UnreadableCopy, ABlockedCopyNameTakesAFreeOneOrTheFileIsNotSavedOver) {
    for (const auto& file : saved_files) {
        // With only the usual name taken the copy must land on ".1"; with all names taken the
        // damaged file must stay where it is.
        for (const bool every_name_blocked : {false, true}) {
            SCOPED_TRACE(std::string(file.name) +
                         (every_name_blocked ? ": every name blocked" : ": usual name blocked"));
            test::Sandbox box;
            const auto path = box / file.name;
            const std::string base = std::string(file.name) + ".unreadable";
            // The entry inside shows afterwards that the folder was neither replaced nor emptied
            // to make room.
            fs::create_directories(box / base / "theirs");
            if (every_name_blocked) {
                // Takes ".1" to ".9", which together with the plain name makes ten blocked names.
                for (int n = 1; n < 10; ++n) fs::create_directories(box / (base + "." + std::to_string(n)));
            }
            test::write_file(path, file.damaged);
            auto store = store::Store::load(box.path(), "/default");
            testing::internal::CaptureStderr();
            file.save(*store);
            // The refusal has to hold for later saves too, not just for the first; in the other
            // case the good file must still be valid after being saved again.
            file.save(*store);
            testing::internal::GetCapturedStderr();
            EXPECT_TRUE(fs::is_directory(box / base / "theirs"));
            if (every_name_blocked) {
                EXPECT_EQ(test::read_file(path), file.damaged);
            } else {
                EXPECT_EQ(test::read_file(box / (base + ".1")), file.damaged);
                EXPECT_TRUE(file.valid(test::read_file(path)));
            }
        }
    }
}

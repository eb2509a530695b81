// Where an install puts things, and the rules that keep names from the store
// and from archives inside the folders they belong to. Pure functions of
// their arguments (only the text helpers consult the C library); any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quilmor::install {

// Joins a relative name under `base` by the Windows rules, whatever system we
// run on, so that an archive or a launch hint means the same everywhere:
// "\" separates like "/", repeated separators count as one, "." is skipped,
// and a drive ("C:"), a network or device form ("//x"), a root ("/x") or a
// ".." component makes the name unsafe (none). An empty name gives `base`.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view name);

// The text of the failure when a slug or build id could leave its folder.
inline constexpr std::string_view invalid_identifier_text = "Invalid game identifier";

// A slug names the game's folder and begins its partial file's name, so it
// must be one plain file-name component: not empty, not "." or "..", no "/",
// "\" or NUL, no drive prefix. A leading "." is refused too, so that a slug
// can never name the downloads folder or another game's staging folder.
bool is_valid_slug(std::string_view slug);
// A build id only ever sits in the middle of the partial file's name.
bool is_valid_build_id(std::string_view build_id);

std::filesystem::path game_dir(const std::filesystem::path& library_dir, const std::string& slug);
// "." + slug + ".staging", beside the game folder.
std::filesystem::path staging_dir(const std::filesystem::path& library_dir, const std::string& slug);
// <library>/.quilmor-downloads/<slug>-<build id>.part
std::filesystem::path part_path(const std::filesystem::path& library_dir, const std::string& slug,
                                const std::string& build_id);

// The last component of a manifest's `fileName` ("Setup/MyGame.exe" gives
// "MyGame.exe"), with "/" and "\" both separating; none when the name ends
// in ".." or has no component at all.
std::optional<std::string> last_component(std::string_view file_name);

// Whether `path` lies inside `dir` (compared by components; `dir` itself is
// not inside). Both are taken as written: resolve links first where they count.
bool inside(const std::filesystem::path& dir, const std::filesystem::path& path);

// `path` relative to `dir` when it lies inside it (compared by components),
// as text with "/" separators; the whole path otherwise. `dir` itself gives "".
std::string relative_text(const std::filesystem::path& dir, const std::filesystem::path& path);

// Unicode lower case of UTF-8 text, one code point at a time; bytes that are
// not UTF-8 are kept as they are.
std::string lower_text(std::string_view text);

}  // namespace quilmor::install

// Putting a new version of a game in place of the old one so that a crash at
// any moment leaves the whole old version or the whole new one, with the
// registry naming the one that is there. The old folder is moved aside under
// a hidden name with one rename, the new one renamed in, the record saved,
// and only then is the old folder deleted; what a crash interrupts is
// settled at the next start, before anything else touches the library.
// Called from install jobs (one per slug at a time) and at start-up under
// the data-folder lock.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "os/result.hpp"
#include "store/store.hpp"

namespace quilmor::install {

// "." + slug + ".old", beside the game folder: the old version while the new
// one is put in place.
std::filesystem::path aside_dir(const std::filesystem::path& library_dir, const std::string& slug);

// Whether two paths name one folder, written alike or not (a trailing
// separator, a "." segment).
bool same_place(const std::filesystem::path& a, const std::filesystem::path& b);

// The marker's text for a folder holding `build_id`: start-up compares it
// with the record to tell whether the record was saved before a crash.
std::string marker_text_for(std::string_view build_id);
// The build id a game folder's marker names; empty when it names none.
std::string marker_build_id(const std::filesystem::path& game);
// Writes the marker naming `build_id` into a folder not yet in use
// (replacing the plain one unpacking wrote). Errors are logged only: without
// it the folder is still ours by its record.
void stamp_marker(const std::filesystem::path& folder, std::string_view build_id);

enum class Moved { Done, Taken };

// Moves `staging` to `game`, which is free, or holds the old version when
// `replacing`. `save` records the new version; the old folder is deleted
// after it. A failure before the new folder is in place leaves the old one
// where it was. Failure texts: moving the old version aside fails with
// "Could not replace the old version: " and the system's description; the
// rename of the new one with the system's description alone.
Result<Moved> swap_in(const std::filesystem::path& staging, const std::filesystem::path& game,
                      const std::filesystem::path& aside, bool replacing, const std::function<void()>& save);

// Finishes or undoes every replacement a crash left half-done, in the
// current library folder and in every folder holding a recorded game: with
// the record saved (its build matches the new folder's marker) the old
// folder is deleted; otherwise the old folder goes back in place. Only
// folders carrying our marker are touched. Problems are logged, never fatal.
void settle_replacements(const store::Store& store);

}  // namespace quilmor::install

// Folders read and removed through descriptors, never following a link: the
// one walk every part of the launcher that lists or removes a folder uses.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/result.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::os {

// The names in the open folder `dir`, without "." and "..", sorted. Reads a
// copy of the descriptor from its start, whoever read the folder before.
Result<std::vector<std::string>> names_in(int dir);

// Removes `name` in `dir`, with everything in it when it is a folder, never
// following a link. 0 or the errno.
int remove_tree_at(int dir, const std::string& name);

// What a walk down to a folder does with a component that is not there.
enum class Missing { Fail, Make };

// The folder `parts` (one name per level) under the open folder `root`,
// opened a component at a time and never through a link, so a link planted
// inside a game's folder cannot lead a write or a check outside it. With
// Missing::Make, absent components are made (0755). An invalid descriptor
// with errno set when a component is absent, is not a real folder, or cannot
// be made.
UniqueFd open_folder_at(int root, std::span<const std::string> parts, Missing missing);

// The folder holding the relative path `rel` ("a/b/file" → "a/b", walked as
// above); `root` itself, duplicated, for a name without a slash.
UniqueFd open_parent_at(int root, std::string_view rel, Missing missing);

// The last component of the relative path `rel`: "a/b/file" → "file".
std::string_view leaf_of(std::string_view rel);

}  // namespace quilmor::os

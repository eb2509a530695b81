// Folders read and removed through descriptors, never following a link: the
// one walk every part of the launcher that lists or removes a folder uses.
#pragma once

#include <string>
#include <vector>

#include "os/result.hpp"

namespace quilmor::os {

// The names in the open folder `dir`, without "." and "..", sorted. Reads a
// copy of the descriptor from its start, whoever read the folder before.
Result<std::vector<std::string>> names_in(int dir);

// Removes `name` in `dir`, with everything in it when it is a folder, never
// following a link. 0 or the errno.
int remove_tree_at(int dir, const std::string& name);

}  // namespace quilmor::os

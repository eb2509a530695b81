// quilmor-cli install SLUG: installs a game and follows its progress.
#pragma once

#include <vector>

#include "cli/cli.hpp"

namespace quilmor::cli {

std::vector<Subcommand> install_subcommands();

}  // namespace quilmor::cli

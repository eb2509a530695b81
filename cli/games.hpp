// quilmor-cli subcommands for installed games: play, uninstall, du.
#pragma once

#include <vector>

#include "cli/cli.hpp"

namespace quilmor::cli {

std::vector<Subcommand> game_subcommands();

}  // namespace quilmor::cli

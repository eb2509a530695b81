// quilmor-cli subcommands for the store account: login, logout, whoami.
#pragma once

#include <vector>

#include "cli/cli.hpp"

namespace quilmor::cli {

std::vector<Subcommand> service_subcommands();

}  // namespace quilmor::cli

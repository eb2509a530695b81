#include "os/log.hpp"

#include <cstdio>
#include <string>

namespace quilmor::os {

void log_ignored(std::string_view what, std::string_view reason) {
    // One write of the whole line, so lines from several threads never mix.
    std::string line = "quilmor: ";
    line.append(what).append(": ").append(reason).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace quilmor::os

// One process at a time may write a data folder: the launcher and the
// command line take the same lock, a flock on DATA_DIR/.lock, which goes
// with the process however it ends.
#pragma once

#include <chrono>
#include <filesystem>

#include "os/unique_fd.hpp"

namespace quilmor::os {

class DataLock {
  public:
    DataLock() = default;

    // Creates the folder if needed and takes the lock, waiting up to
    // `patience` for a holder to let go (a launcher that is restarting).
    // A folder where the lock file cannot be created counts as taken: it is
    // read-only, so nothing could be written there anyway.
    bool take(const std::filesystem::path& data_dir, std::chrono::milliseconds patience);
    void release() { m_fd.reset(); }

  private:
    UniqueFd m_fd;
};

}  // namespace quilmor::os

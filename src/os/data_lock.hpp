// One process at a time may write a data folder: the launcher and the
// command line take the same lock, a flock on DATA_DIR/.lock, which goes
// with the process however it ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "os/unique_fd.hpp"

namespace quilmor::os {

class DataLock {
  public:
    enum class Refusal {
        // Another process holds it.
        Held,
        // The lock file cannot be opened or locked (a folder in its place, a
        // read-only data folder without one): nothing then keeps a second
        // process out, so the folder is not ours to use.
        Unusable,
    };
    struct Refused {
        Refusal why;
        // The cause, worded for the user ("… is a folder", "read-only file system").
        std::string cause;
    };

    DataLock() = default;

    // Creates the folder if needed and takes the lock, waiting up to
    // `patience` for a holder to let go (a launcher that is restarting).
    // None when taken; otherwise why not. Never runs without the lock.
    std::optional<Refused> take(const std::filesystem::path& data_dir, std::chrono::milliseconds patience);
    void release() { m_fd.reset(); }

  private:
    UniqueFd m_fd;
};

}  // namespace quilmor::os

// Opens addresses and folders with the user's default applications through
// GIO (the desktop's handlers for the URI scheme or the folder type). Safe to
// call from any thread; blocks only while the handler is being started.
#pragma once

#include "os/events.hpp"

namespace quilmor::os {

class GioOpener final : public Opener {
  public:
    bool open_url(const std::string& url) override;
    Status open_path(const std::filesystem::path& path) override;
};

}  // namespace quilmor::os

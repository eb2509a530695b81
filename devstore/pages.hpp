// The service's web pages: the sign-in confirmation page that the launcher
// opens in the browser, the browser games under /play/SLUG/, and plain pages
// for the addresses the launcher links to (game pages, profiles, registration).
// Templates are read once at start; rendering is const and thread-safe.
#pragma once

#include <filesystem>
#include <string>

#include "catalog.hpp"
#include "world.hpp"

namespace quilmor::devstore {

struct Page {
    int status = 200;
    std::string html;
};

class Pages {
  public:
    // Reads the templates from `web_dir`; throws std::runtime_error when one is missing.
    explicit Pages(const std::filesystem::path& web_dir);

    Page index(const World& world) const;
    Page device(const DevicePage& state, const User& me) const;
    Page device_entry(const std::string& message) const;
    Page play(const Game& game) const;
    Page game(const Game& game, const World& world) const;
    Page profile(const User& user) const;
    Page registration() const;
    Page message(int status, const std::string& title, const std::string& text) const;

  private:
    std::string layout(const std::string& title, const std::string& body) const;

    std::string m_layout;
    std::string m_play;
};

}  // namespace quilmor::devstore

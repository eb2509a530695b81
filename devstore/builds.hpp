// The game builds the service hands out: packed at start from the catalogue's
// build descriptions and the demo game program into the data folder. While the
// service runs a newer build of a game can be published (the control routes);
// it becomes the game's current build for its platform, and the older one stays
// downloadable so that a download already under way can finish. Every function
// may be called from any thread; a build once packed never moves or changes.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "catalog.hpp"

namespace quilmor::devstore {

struct PackedBuild {
    std::string id;  // 8-4-4-4-12 hex, derived from the bytes: new bytes, new build
    std::string game_slug;
    BuildSpec spec;
    std::string sha256;  // lower-case hex of the file
    std::uint64_t size = 0;
    std::filesystem::path file;
    std::string content_type;
};

class Builds {
  public:
    // Packs every build of every game into `folder` (emptied first): the
    // demo program `game_binary` into Linux builds, `windows_binary` (a
    // Windows program) into Windows builds when it exists, else the Linux
    // one as a stand-in. Throws std::runtime_error when an archive cannot be
    // written.
    Builds(const Catalog& catalog, std::filesystem::path folder, std::filesystem::path game_binary,
           std::filesystem::path windows_binary = {});
    Builds(const Builds&) = delete;
    Builds& operator=(const Builds&) = delete;

    const PackedBuild* by_id(const std::string& id) const;
    // The game's current build for a platform: the newest published one, else
    // the first one the catalogue lists.
    const PackedBuild* for_game(const std::string& slug, const std::string& platform) const;
    // The game's current build of each of its platforms, in the catalogue's order.
    std::vector<const PackedBuild*> of_game(const std::string& slug) const;
    std::size_t count() const;

    // Packs a newer build of the game's current `platform` build, labelled
    // `version`, and makes it the current one. The new archive differs from the
    // old by a BUILD.txt naming the version (a single-file build keeps its
    // bytes, and differs by its version and so its id alone). Null when the
    // game already had a build of that version for the platform. Throws
    // std::runtime_error when there is no build to follow or it cannot be packed.
    const PackedBuild* publish(const std::string& slug, const std::string& platform, const std::string& version);

  private:
    PackedBuild pack_one(const std::string& slug, const BuildSpec& spec);

    std::filesystem::path m_folder, m_game_binary, m_windows_binary;
    // One publication at a time: they share the staging counter and may
    // follow from one another.
    std::mutex m_publishing;
    int m_staged = 0;  // under m_publishing, once the constructor is done

    mutable std::mutex m_mutex;
    // Under m_mutex. A deque, so that the addresses handed out stay valid when
    // builds are added.
    std::deque<PackedBuild> m_builds;
    std::map<std::pair<std::string, std::string>, const PackedBuild*> m_current;  // (slug, platform)
};

}  // namespace quilmor::devstore

// The game builds the service hands out: packed at start from the catalogue's
// build descriptions and the demo game program into the data folder, then only
// read (from any thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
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
    // Packs every build of every game into `folder` (emptied first). Throws
    // std::runtime_error when an archive cannot be written.
    static Builds pack(const Catalog& catalog, const std::filesystem::path& folder,
                       const std::filesystem::path& game_binary);

    const PackedBuild* by_id(const std::string& id) const;
    // The game's build for a platform, the first one the catalogue lists.
    const PackedBuild* for_game(const std::string& slug, const std::string& platform) const;
    std::vector<const PackedBuild*> of_game(const std::string& slug) const;
    std::size_t count() const { return m_builds.size(); }

  private:
    std::vector<PackedBuild> m_builds;
};

}  // namespace quilmor::devstore

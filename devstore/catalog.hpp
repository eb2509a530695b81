// The sample store as read from catalog.json: games with their builds,
// achievements and reviews, the people of the sample social graph, and the
// starting state of the signed-in sample user. Read once at start, then only
// read (from any thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quilmor::devstore {

struct Genre {
    std::string id;  // also its English name
    std::string ico;
    std::string cz;
};

struct Studio {
    std::string id;
    std::string name;
};

struct Achievement {
    std::string id;
    std::string name;
    std::string description;
    std::string icon_url;  // empty: no icon
    int points = 0;
    bool hidden = false;
    double global_pct = 0;
    int score = 0;  // browser games: unlocked by their page at this score; 0 = not by score
};

struct BuildFile {
    std::string path;   // inside the archive, "/" separated
    std::string text;   // content, unless `game`
    bool game = false;  // the demo game program
    bool executable = false;
};

struct BuildSpec {
    std::string platform;  // "LINUX", "WINDOWS", "MAC"
    std::string version;
    std::string archive;  // "zip", "tar.gz" or "file"
    std::string file_name;
    std::string launch;              // launch hint; empty: none
    std::vector<BuildFile> files;    // archives only
    std::uint64_t filler_bytes = 0;  // generated content, for the benchmark build
};

struct Review {
    std::string by;
    int rating = 0;
    std::string body;
    int days_ago = 0;
};

struct Game {
    std::string id;
    std::string slug;
    std::string title;
    std::string tagline;
    std::string genre;
    std::string studio;  // studio id
    bool free = false;
    std::string price;
    std::string released;  // YYYY-MM-DD
    double rating = 0;
    bool staff_pick = false;
    std::string gradient;
    std::vector<std::string> colors;  // the gradient's colours, for generated art
    std::string glyph;
    std::string cover_url;  // empty: no cover image
    std::string description;
    std::vector<std::string> tags;
    std::vector<std::string> screenshots;  // data: URIs
    bool web = false;
    // The store sells the build: only an account that owns the game may
    // download it. The browser version, when there is one, stays free to play.
    bool owners_only = false;
    std::string version;
    std::vector<BuildSpec> builds;
    std::vector<Achievement> achievements;
    std::vector<Review> reviews;

    const Achievement* achievement(const std::string& id) const;
};

struct User {
    std::string id;
    std::string username;
    std::string display_name;
    std::string avatar_color;
    std::string avatar_url;  // empty: initials on the colour
    bool online = false;
    std::string playing;     // slug of the game being played; empty: none
    int accepts_after = -1;  // accepts a friend request after this many seconds; -1 never
};

struct LibrarySeed {
    std::string game;  // slug
    std::uint64_t playtime = 0;
    int last_played_days_ago = -1;  // -1: never played (downloaded only)
};

struct UnlockSeed {
    std::string game;
    std::string achievement;
    int days_ago = 0;
};

struct NotificationSeed {
    std::string type;               // ACHIEVEMENT, FRIEND_REQUEST, FRIEND_ACCEPTED
    std::string game, achievement;  // ACHIEVEMENT
    std::string actor;              // user id, friend types
    bool read = false;
    int minutes_ago = 0;
};

struct ActivitySeed {
    std::string type;  // ACHIEVEMENT or PLAYED
    std::string user;
    std::string game;
    std::string achievement;
    std::uint64_t seconds = 0;
    int minutes_ago = 0;
};

struct SampleUser {
    std::string user;  // id of the signed-in sample user
    std::vector<std::string> friends, incoming, outgoing;
    std::vector<std::string> wishlist;  // slugs, most recent first
    std::vector<LibrarySeed> library;
    std::vector<UnlockSeed> unlocked;
    std::vector<NotificationSeed> notifications;
};

struct Catalog {
    std::vector<Genre> genres;
    std::vector<Studio> studios;
    std::vector<Game> games;
    std::vector<User> users;
    std::string game_of_week;  // slug
    SampleUser sample;
    std::vector<ActivitySeed> activity;

    const Game* game_by_slug(const std::string& slug) const;
    const Game* game_by_id(const std::string& id) const;
    const User* user(const std::string& id) const;
    const Studio* studio(const std::string& id) const;
    const User& me() const;
};

// Reads and checks a catalogue. Throws std::runtime_error naming the file and
// the entry at fault, so a broken edit is found at start and not at a request.
Catalog load_catalog(const std::filesystem::path& path);

// Adds the benchmark game whose Linux build carries `mib` MiB of generated data.
void add_big_build_game(Catalog& catalog, std::uint64_t mib);

}  // namespace quilmor::devstore

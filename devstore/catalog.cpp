/*
 * Turns the JSON text of a catalogue into a Catalog, or throws at the first entry that breaks a
 * rule. Values pass through small typed readers that fetch one key, then through a reader per
 * entity that fills in defaults and generates art, and end in load_catalog, which resolves the
 * references between entities. The order matters: genres and studios must be in place before
 * games, and games before users and the sample user, because later stages look names up in what
 * was loaded earlier. The lookups are linear scans returning pointers into the catalogue's own
 * vectors, so adding a game can invalidate pointers taken before.
 */
#include "catalog.hpp"

#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "art.hpp"
#include "util.hpp"

namespace quilmor::devstore {

using nlohmann::json;

namespace {

// Never returns, which is why callers can use a value right after their check without an else
// branch. `where` grows on the way down, giving messages such as "catalog.json: game 3 (some-slug)
// build 1: archive must be zip, tar.gz or file".
[[noreturn]] void bad(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

// An empty text counts as missing. The type is tested before get_ref, which would otherwise throw
// the JSON library's own exception, without `where`. On a value that is not an object, find gives
// end(), so a stray number in a list also ends in this message.
std::string req_str(const json& o, const char* key, const std::string& where) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        bad(where, std::string("needs the text \"") + key + "\"");
    return it->get<std::string>();
}

// A JSON null counts as absent here, unlike in the other optional readers, which reject it as a
// wrong type. An empty text is returned as it is and does not trigger the fallback.
std::string opt_str(const json& o, const char* key, const std::string& where, const std::string& fallback = "") {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return fallback;
    if (!it->is_string()) bad(where, std::string("\"") + key + "\" must be a text");
    return it->get<std::string>();
}

bool opt_bool(const json& o, const char* key, const std::string& where, bool fallback = false) {
    auto it = o.find(key);
    if (it == o.end()) return fallback;
    if (!it->is_boolean()) bad(where, std::string("\"") + key + "\" must be true or false");
    return it->get<bool>();
}

// The fallback is returned without being compared to `min`; the limit applies to values from the
// file. Callers for which -1 has a meaning pass -1 as `min`; the others reject negatives. A number
// such as 3.0 is not an integer to the parser and is refused.
long long opt_int(const json& o, const char* key, const std::string& where, long long fallback, long long min = 0) {
    auto it = o.find(key);
    if (it == o.end()) return fallback;
    if (!it->is_number_integer() || it->get<long long>() < min)
        bad(where, std::string("\"") + key + "\" must be a whole number");
    return it->get<long long>();
}

// Takes whole numbers as well as fractions, so 4 and 4.5 both pass; no range is checked.
double opt_num(const json& o, const char* key, const std::string& where, double fallback) {
    auto it = o.find(key);
    if (it == o.end()) return fallback;
    if (!it->is_number()) bad(where, std::string("\"") + key + "\" must be a number");
    return it->get<double>();
}

std::vector<std::string> str_list(const json& o, const char* key, const std::string& where) {
    std::vector<std::string> out;
    auto it = o.find(key);
    if (it == o.end()) return out;
    if (!it->is_array()) bad(where, std::string("\"") + key + "\" must be a list of texts");
    for (const auto& v : *it) {
        if (!v.is_string()) bad(where, std::string("\"") + key + "\" must be a list of texts");
        out.push_back(v.get<std::string>());
    }
    return out;
}

// The result refers into `o`, so `o` must outlive the loop over it. A missing key yields one
// shared static empty array, which keeps the reference valid and lets callers loop without a
// special case. The elements are not checked here.
const json& list(const json& o, const char* key, const std::string& where) {
    static const json empty = json::array();
    auto it = o.find(key);
    if (it == o.end()) return empty;
    if (!it->is_array()) bad(where, std::string("\"") + key + "\" must be a list");
    return *it;
}

// Archive paths become files on the player's disk; keep the sample ones plain.
bool plain_relative_path(const std::string& p) {
    // A leading slash would make the path absolute, and a backslash separates folders on Windows,
    // so both are refused before the path is split on "/".
    if (p.empty() || p.front() == '/' || p.back() == '/' || p.find('\\') != std::string::npos) return false;
    std::size_t start = 0;
    // Checks one part per round: "data/a.txt" gives "data", then "a.txt", then start is past the
    // end. "a//b" fails on its empty middle part and "a/../b" on "..", so an accepted path cannot
    // climb out of the folder it is joined to.
    while (start <= p.size()) {
        auto end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        auto part = p.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Needs g.version to be filled in already, since a build without its own version takes the game's.
// The rest of `g` is not used.
BuildSpec read_build(const json& b, const Game& g, const std::string& where) {
    if (!b.is_object()) bad(where, "must be an object");
    BuildSpec s;
    s.platform = req_str(b, "platform", where);
    if (s.platform != "LINUX" && s.platform != "WINDOWS" && s.platform != "MAC")
        bad(where, "platform must be LINUX, WINDOWS or MAC");
    s.version = opt_str(b, "version", where, g.version);
    s.archive = req_str(b, "archive", where);
    if (s.archive != "zip" && s.archive != "tar.gz" && s.archive != "file")
        bad(where, "archive must be zip, tar.gz or file");
    s.file_name = req_str(b, "fileName", where);
    if (s.file_name.find('/') != std::string::npos || s.file_name == "." || s.file_name == "..")
        bad(where, "fileName must be a plain file name");
    s.launch = opt_str(b, "launch", where);
    for (const auto& f : list(b, "files", where)) {
        // Entries are numbered from 1 by counting those already stored, so the message for the
        // first file says "file 1".
        std::string fwhere = where + " file " + std::to_string(s.files.size() + 1);
        BuildFile file;
        file.path = req_str(f, "path", fwhere);
        if (!plain_relative_path(file.path)) bad(fwhere, "path must be relative, without . or .. parts");
        file.game = opt_bool(f, "game", fwhere);
        file.text = opt_str(f, "text", fwhere);
        // The demo program has to be runnable, so "game" implies the flag; because of the short
        // circuit, "executable" is then not even read or type-checked.
        file.executable = file.game || opt_bool(f, "executable", fwhere);
        s.files.push_back(std::move(file));
    }
    // The two checks make `files` and the archive kind agree: zip and tar.gz have at least one
    // entry, "file" has none.
    if (s.archive != "file" && s.files.empty()) bad(where, "an archive build needs \"files\"");
    if (s.archive == "file" && !s.files.empty()) bad(where, "a single-file build has no \"files\"");
    return s;
}

// Reads fields in an order that later ones depend on: the slug first, so that messages can name
// the game, the colours before the generated pictures, and the version before the builds. `c` must
// already hold its genres and studios.
Game read_game(const json& j, const Catalog& c, const std::string& where_in) {
    if (!j.is_object()) bad(where_in, "must be an object");
    Game g;
    g.slug = req_str(j, "slug", where_in);
    std::string where = where_in + " (" + g.slug + ")";
    // The path check alone would accept "a/b"; the second test narrows the slug to a single part.
    if (!plain_relative_path(g.slug) || g.slug.find('/') != std::string::npos)
        bad(where, "slug must be one plain name");
    // The default id is "gm_" and the first 12 hex digits of the slug's hash, so it stays the same
    // between starts for as long as the slug does. Renaming a slug without giving an "id" changes
    // the id too.
    g.id = opt_str(j, "id", where, "gm_" + sha256_hex(g.slug).substr(0, 12));
    g.title = req_str(j, "title", where);
    g.tagline = opt_str(j, "tagline", where);
    g.genre = req_str(j, "genre", where);
    bool known_genre = false;
    for (const auto& genre : c.genres) known_genre |= genre.id == g.genre;
    if (!known_genre) bad(where, "unknown genre " + g.genre);
    g.studio = req_str(j, "studio", where);
    if (c.studio(g.studio) == nullptr) bad(where, "unknown studio " + g.studio);
    g.free = opt_bool(j, "free", where);
    g.price = opt_str(j, "price", where);
    // A free game may still carry a price text; only a game with neither is refused.
    if (!g.free && g.price.empty()) bad(where, "needs \"free\": true or a \"price\"");
    g.released = req_str(j, "released", where);
    g.rating = opt_num(j, "rating", where, 0);
    g.staff_pick = opt_bool(j, "staffPick", where);
    g.gradient = req_str(j, "gradient", where);
    g.colors = gradient_colors(g.gradient);
    g.glyph = req_str(j, "glyph", where);
    if (auto svg = opt_str(j, "coverSvg", where); !svg.empty()) g.cover_url = svg_data_uri(svg);
    g.description = opt_str(j, "description", where);
    g.tags = str_list(j, "tags", where);
    // Counts generated scenes only, because it is raised in the caption branch alone. For caption,
    // SVG, caption the two scenes get the slug's seed plus 1 and plus 2, so that shots of one game
    // are drawn from different seeds.
    unsigned n = 0;
    for (const auto& shot : str_list(j, "screenshots", where)) {
        // A shot is either a whole SVG document or a caption for a generated scene.
        g.screenshots.push_back(
            svg_data_uri(shot.starts_with("<svg") ? shot : scene_svg(g.colors, shot, seed_of(g.slug) + ++n)));
    }
    g.web = opt_bool(j, "web", where);
    g.owners_only = opt_bool(j, "ownersOnly", where);
    if (g.owners_only && g.free) bad(where, "a free game can’t be for owners only");
    g.version = opt_str(j, "version", where, "1.0.0");
    std::set<std::string> platforms;
    for (const auto& b : list(j, "builds", where)) {
        g.builds.push_back(read_build(b, g, where + " build " + std::to_string(g.builds.size() + 1)));
        // The launcher installs "the" build of its platform; two would be ambiguous.
        if (!platforms.insert(g.builds.back().platform).second)
            bad(where, "two builds for " + g.builds.back().platform);
    }
    std::set<std::string> ach_ids;
    for (const auto& a : list(j, "achievements", where)) {
        std::string awhere = where + " achievement " + std::to_string(g.achievements.size() + 1);
        Achievement ach;
        ach.id = req_str(a, "id", awhere);
        // Unique within this game only; two games may use the same achievement id, which is why
        // references elsewhere name both the game and the achievement.
        if (!ach_ids.insert(ach.id).second) bad(awhere, "duplicate id " + ach.id);
        ach.name = req_str(a, "name", awhere);
        ach.description = opt_str(a, "description", awhere);
        ach.points = static_cast<int>(opt_int(a, "points", awhere, 10));
        ach.hidden = opt_bool(a, "hidden", awhere);
        ach.global_pct = opt_num(a, "globalPct", awhere, 0);
        ach.score = static_cast<int>(opt_int(a, "score", awhere, 0));
        // The badge is drawn in the game's colours with the icon text choosing its shape. Without
        // an icon the URL stays empty.
        if (auto icon = opt_str(a, "icon", awhere); !icon.empty())
            ach.icon_url = svg_data_uri(badge_svg(g.colors, icon));
        g.achievements.push_back(std::move(ach));
    }
    for (const auto& r : list(j, "reviews", where)) {
        std::string rwhere = where + " review " + std::to_string(g.reviews.size() + 1);
        Review rev;
        rev.by = req_str(r, "by", rwhere);
        rev.rating = static_cast<int>(opt_int(r, "rating", rwhere, 5));
        // The lower end of the range is already enforced by opt_int, whose default minimum is 0.
        if (rev.rating > 5) bad(rwhere, "rating goes from 0 to 5");
        rev.body = opt_str(r, "body", rwhere);
        rev.days_ago = static_cast<int>(opt_int(r, "daysAgo", rwhere, 0));
        g.reviews.push_back(std::move(rev));
    }
    return g;
}

User read_user(const json& j, const std::string& where_in) {
    User u;
    u.id = req_str(j, "id", where_in);
    std::string where = where_in + " (" + u.id + ")";
    u.username = req_str(j, "username", where);
    u.display_name = req_str(j, "displayName", where);
    u.avatar_color = req_str(j, "avatarColor", where);
    // Seeded by the username, so a user keeps the same picture from one start to the next.
    if (opt_bool(j, "avatarArt", where)) u.avatar_url = svg_data_uri(avatar_svg(u.avatar_color, seed_of(u.username)));
    u.online = opt_bool(j, "online", where);
    u.playing = opt_str(j, "playing", where);
    u.accepts_after = static_cast<int>(opt_int(j, "acceptsRequestsAfter", where, -1, -1));
    return u;
}

}  // namespace

// Returns null for an unknown id. The pointer refers into this game's vector and is valid only
// while the game stays in place and its achievements are not changed.
const Achievement* Game::achievement(const std::string& id) const {
    for (const auto& a : achievements)
        if (a.id == id) return &a;
    return nullptr;
}

const Game* Catalog::game_by_slug(const std::string& slug) const {
    for (const auto& g : games)
        if (g.slug == slug) return &g;
    return nullptr;
}

const Game* Catalog::game_by_id(const std::string& id) const {
    for (const auto& g : games)
        if (g.id == id) return &g;
    return nullptr;
}

const User* Catalog::user(const std::string& id) const {
    for (const auto& u : users)
        if (u.id == id) return &u;
    return nullptr;
}

const Studio* Catalog::studio(const std::string& id) const {
    for (const auto& s : studios)
        if (s.id == id) return &s;
    return nullptr;
}

// Dereferences without a check: it relies on load_catalog having verified that sample.user names a
// loaded user, so call it only on a catalogue loaded that way.
const User& Catalog::me() const { return *user(sample.user); }

Catalog load_catalog(const std::filesystem::path& path) {
    const std::string file = path.string();
    // The last argument turns parser exceptions off; a syntax error then gives a discarded value,
    // which the next line reports with the file's name.
    json root = json::parse(read_text_file(path), nullptr, false);
    if (root.is_discarded() || !root.is_object()) bad(file, "is not a JSON object");
    Catalog c;
    for (const auto& g : list(root, "genres", file)) {
        std::string where = file + ": genre " + std::to_string(c.genres.size() + 1);
        // Braced lists are evaluated left to right, so with several keys missing the first one is
        // reported, and the order must match the struct's members.
        c.genres.push_back({req_str(g, "id", where), req_str(g, "ico", where), req_str(g, "cz", where)});
    }
    for (const auto& s : list(root, "studios", file)) {
        std::string where = file + ": studio " + std::to_string(c.studios.size() + 1);
        c.studios.push_back({req_str(s, "id", where), req_str(s, "name", where)});
    }
    // Checked across all games, including ids derived from slugs, since both are used as lookup
    // keys and a scan would only ever find the first match.
    std::set<std::string> slugs, ids;
    for (const auto& g : list(root, "games", file)) {
        Game game = read_game(g, c, file + ": game " + std::to_string(c.games.size() + 1));
        if (!slugs.insert(game.slug).second) bad(file, "two games with the slug " + game.slug);
        if (!ids.insert(game.id).second) bad(file, "two games with the id " + game.id);
        c.games.push_back(std::move(game));
    }
    std::set<std::string> user_ids;
    for (const auto& u : list(root, "users", file)) {
        User user = read_user(u, file + ": user " + std::to_string(c.users.size() + 1));
        // Possible here only because the games are complete by now; an empty `playing` means no
        // game and is not looked up.
        if (!user.playing.empty() && c.game_by_slug(user.playing) == nullptr)
            bad(file, "user " + user.id + " plays an unknown game " + user.playing);
        if (!user_ids.insert(user.id).second) bad(file, "two users with the id " + user.id);
        c.users.push_back(std::move(user));
    }
    c.game_of_week = req_str(root, "gameOfWeek", file);
    if (c.game_by_slug(c.game_of_week) == nullptr) bad(file, "gameOfWeek names an unknown game");

    auto check_user = [&](const std::string& id, const std::string& where) {
        if (c.user(id) == nullptr) bad(file, where + " names an unknown user " + id);
    };
    // Hands the game back so that check_achievement can go on from it; the reference is sound
    // because bad does not return.
    auto check_game = [&](const std::string& slug, const std::string& where) -> const Game& {
        const Game* g = c.game_by_slug(slug);
        if (g == nullptr) bad(file, where + " names an unknown game " + slug);
        return *g;
    };
    auto check_achievement = [&](const std::string& slug, const std::string& id, const std::string& where) {
        if (check_game(slug, where).achievement(id) == nullptr)
            bad(file, where + " names an unknown achievement " + slug + "/" + id);
    };

    auto it = root.find("sampleUser");
    if (it == root.end() || !it->is_object()) bad(file, "needs \"sampleUser\"");
    const json& su = *it;
    std::string where = file + ": sampleUser";
    SampleUser& s = c.sample;
    s.user = req_str(su, "user", where);
    check_user(s.user, "sampleUser");
    // The loop treats the three lists alike: ids are verified first, then stored in the member
    // chosen by the conditional. The comparison goes through std::string to compare text rather
    // than pointers.
    for (auto* field : {"friends", "incoming", "outgoing"}) {
        auto ids_of = str_list(su, field, where);
        for (const auto& id : ids_of) check_user(id, std::string("sampleUser.") + field);
        (field == std::string("friends")    ? s.friends
         : field == std::string("incoming") ? s.incoming
                                            : s.outgoing) = ids_of;
    }
    s.wishlist = str_list(su, "wishlist", where);
    for (const auto& slug : s.wishlist) check_game(slug, "sampleUser.wishlist");
    for (const auto& l : list(su, "library", where)) {
        LibrarySeed seed{req_str(l, "game", where + ".library"),
                         static_cast<std::uint64_t>(opt_int(l, "playtimeSeconds", where + ".library", 0)),
                         static_cast<int>(opt_int(l, "lastPlayedDaysAgo", where + ".library", -1, -1))};
        check_game(seed.game, "sampleUser.library");
        s.library.push_back(seed);
    }
    for (const auto& u : list(su, "unlocked", where)) {
        UnlockSeed seed{req_str(u, "game", where + ".unlocked"), req_str(u, "achievement", where + ".unlocked"),
                        static_cast<int>(opt_int(u, "daysAgo", where + ".unlocked", 0))};
        check_achievement(seed.game, seed.achievement, "sampleUser.unlocked");
        s.unlocked.push_back(seed);
    }
    for (const auto& n : list(su, "notifications", where)) {
        std::string nwhere = where + ".notifications";
        NotificationSeed seed;
        seed.type = req_str(n, "type", nwhere);
        seed.read = opt_bool(n, "read", nwhere);
        seed.minutes_ago = static_cast<int>(opt_int(n, "minutesAgo", nwhere, 0));
        // The type decides which keys are required: an achievement needs a game and an id that
        // belongs to it, the friend types need a known user. Fields of the other kind stay empty,
        // and keys for them in the file are ignored.
        if (seed.type == "ACHIEVEMENT") {
            seed.game = req_str(n, "game", nwhere);
            seed.achievement = req_str(n, "achievement", nwhere);
            check_achievement(seed.game, seed.achievement, "a notification");
        } else if (seed.type == "FRIEND_REQUEST" || seed.type == "FRIEND_ACCEPTED") {
            seed.actor = req_str(n, "actor", nwhere);
            check_user(seed.actor, "a notification");
        } else {
            bad(nwhere, "unknown type " + seed.type);
        }
        s.notifications.push_back(seed);
    }
    for (const auto& a : list(root, "activity", file)) {
        std::string awhere = file + ": activity";
        ActivitySeed seed;
        seed.type = req_str(a, "type", awhere);
        seed.user = req_str(a, "user", awhere);
        seed.game = req_str(a, "game", awhere);
        check_user(seed.user, "activity");
        if (seed.type == "ACHIEVEMENT") {
            seed.achievement = req_str(a, "achievement", awhere);
            // Also verifies the game, through check_game, so only the PLAYED branch has to do that
            // itself.
            check_achievement(seed.game, seed.achievement, "activity");
        } else if (seed.type == "PLAYED") {
            check_game(seed.game, "activity");
            seed.seconds = static_cast<std::uint64_t>(opt_int(a, "seconds", awhere, 0));
        } else {
            bad(awhere, "unknown type " + seed.type);
        }
        seed.minutes_ago = static_cast<int>(opt_int(a, "minutesAgo", awhere, 0));
        c.activity.push_back(seed);
    }
    return c;
}

// Appends to `games`, which may move the existing entries, so call it before pointers or
// references to games are taken. The entry does not pass through read_game's checks; a change here
// has to keep its rules by hand, such as a plain slug and files for an archive build.
void add_big_build_game(Catalog& c, std::uint64_t mib) {
    Game g;
    g.slug = "colossus-benchmark";
    g.id = "gm_" + sha256_hex(g.slug).substr(0, 12);
    g.title = "Colossus (benchmark build)";
    g.tagline = "A very large build for measuring downloads, hashing and unpacking.";
    // Borrows the first genre and studio, so that the game refers to existing entries; the
    // fallbacks apply only to a catalogue without them.
    g.genre = c.genres.empty() ? "Action" : c.genres.front().id;
    g.studio = c.studios.empty() ? "" : c.studios.front().id;
    g.free = true;
    g.released = "2025-01-01";
    g.gradient = "linear-gradient(135deg, #3AF0C0 0%, #0B0B14 100%)";
    g.colors = gradient_colors(g.gradient);
    g.glyph = "🗿";
    g.description =
        "Not a real game: its build carries " + std::to_string(mib) +
        " MiB of generated data next to the demo program.\n\nStart the service with --big-build-mib to add it.";
    // The size is part of the version: 512 MiB gives "1.0.512", so builds of different sizes are
    // told apart by version.
    g.version = "1.0." + std::to_string(mib);
    BuildSpec b;
    b.platform = "LINUX";
    b.version = g.version;
    b.archive = "zip";
    b.file_name = "colossus-benchmark-linux.zip";
    b.launch = "Colossus.x86_64";
    b.files.push_back({"Colossus.x86_64", "", true, true});
    b.files.push_back({"README.txt", "Colossus benchmark build.\n", false, false});
    // Only the size in bytes is recorded here, for example 2 MiB as 2097152; no data is generated
    // at this point.
    b.filler_bytes = mib * 1024 * 1024;
    g.builds.push_back(std::move(b));
    c.games.push_back(std::move(g));
}

}  // namespace quilmor::devstore

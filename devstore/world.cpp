/*
 * Keeps the state of a small game store for one sample account and answers its requests as Reply
 * values made of a status and a JSON body. The constructor fills the state from the saved file or
 * the catalogue's sample, and the request methods then change it under one mutex. Nearly all of
 * them start with enter(), which takes the lock and first settles friend requests that are due.
 * The helpers ending in _locked and the JSON views take no lock themselves and rely on the
 * caller's. A change that must outlive the process ends in save_locked(), while game tokens,
 * device codes, published versions and other people's presence live in memory.
 */
#include "world.hpp"

#include <algorithm>
#include <iostream>

#include "os/text.hpp"
#include "util.hpp"

namespace quilmor::devstore {

namespace {

// platforms_of() walks this list, so it fixes both the order in replies and the set of platforms
// that can show up there; a build for a platform not named here is not listed.
constexpr const char* platform_order[] = {"WEB", "WINDOWS", "MAC", "LINUX"};
// These count seconds, the unit of now_seconds(), so that ages from the catalogue can be
// subtracted from it directly.
constexpr std::int64_t minute = 60;
constexpr std::int64_t hour = 60 * minute;
constexpr std::int64_t day = 24 * hour;

template <typename T>
bool contains(const std::vector<T>& v, const T& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

// Removes every copy of x and does nothing when there is none, which is why callers need not look
// first. x must not refer to an element of v itself, because remove moves the elements while it is
// still comparing with x.
template <typename T>
void erase(std::vector<T>& v, const T& x) {
    v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

// Reads a request body member that must be a text; absent or another type
// gives nullptr so that the caller can answer 400.
const std::string* text_member(const OrderedJson& body, const char* key) {
    // The checks also serve as the object test for callers: once this function has returned a
    // text, they may use find, contains and [] on the same body without asking again whether it is
    // an object.
    if (!body.is_object()) return nullptr;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return nullptr;
    // The pointer looks into body and copies nothing, so it holds only while body is alive and
    // unchanged.
    return &it->get_ref<const std::string&>();
}

// Brings a typed code into the stored form by keeping only its letters, raised to capitals: "abcd
// efgh" becomes "ABCDEFGH" and then "ABCD-EFGH". With other than eight letters the text comes back
// as it was typed, and the lookup that follows is left to find no match.
std::string normalise_user_code(const std::string& code) {
    std::string letters;
    for (char c : code) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') letters += c;
    }
    if (letters.size() != 8) return code;
    return letters.substr(0, 4) + "-" + letters.substr(4);
}

// Lowers only the haystack; the caller must pass the needle already lowered, which spares doing it
// again for each game or user searched. An empty needle matches everything, so callers test for
// that themselves.
bool contains_ci(const std::string& haystack, const std::string& lowered_needle) {
    return os::ascii_lower(haystack).find(lowered_needle) != std::string::npos;
}

}  // namespace

Reply error_reply(int status, const std::string& message) { return Reply{status, OrderedJson{{"error", message}}}; }

// The order matters: the state is loaded or seeded first, and the tokens from the options are
// added afterwards, so they are valid in both cases. No other thread can know the object yet, so
// save_locked() is called here without the lock.
World::World(const Catalog& catalog, Builds& builds, const Options& options, std::filesystem::path state_file)
    : m_catalog(catalog), m_builds(builds), m_options(options), m_state_file(std::move(state_file)) {
    auto now = now_seconds();
    // The catalogue gives ages, not dates. They are turned into fixed times once, at start, so an
    // entry grows older while the service runs.
    for (const auto& a : catalog.activity) m_activity.push_back({a, now - a.minutes_ago * minute});
    // Newest first; friends() passes the entries on in this order without sorting again.
    std::sort(m_activity.begin(), m_activity.end(), [](const Activity& x, const Activity& y) { return x.at > y.at; });
    // Read from left to right: with no state file or with the fresh option the saved state is not
    // even opened, and otherwise a failed load falls through to the sample.
    if (m_state_file.empty() || options.fresh || !load_state()) seed_from_catalog();
    for (const auto& t : options.tokens) m_tokens.insert(t);
    // What was bought is not part of the saved state. It is rebuilt at each start from the sample
    // library and the options, and is kept apart from m_owned, which records what is in the
    // library.
    for (const auto& l : catalog.sample.library) m_purchased.insert(l.game);
    for (const auto& slug : options.owns) m_purchased.insert(slug);
    save_locked();
}

// Expects empty containers: the owned games, unlocks and notes are added to what is there, not put
// in its place. load_state() therefore clears whatever it had read before it reports a failure.
void World::seed_from_catalog() {
    auto now = now_seconds();
    const auto& s = m_catalog.sample;
    m_online = m_catalog.me().online;
    m_friends = s.friends;
    m_incoming = s.incoming;
    m_outgoing = s.outgoing;
    // Sample requests count as sent a day ago, so one to a person with accepts_after from 0 to
    // 86400 is accepted at the first enter().
    for (const auto& id : m_outgoing) m_outgoing_since[id] = now - day;
    m_wishlist = s.wishlist;
    for (const auto& l : s.library) {
        Owned o;
        o.playtime = l.playtime;
        // A negative age stands for a game that was not played and is stored as 0. Otherwise the
        // extra hour keeps the time in the past even for 0 days; 2 days ago gives now - 172800 -
        // 3600.
        o.last_played = l.last_played_days_ago < 0 ? 0 : now - l.last_played_days_ago * day - hour;
        o.added = now - 30 * day;
        m_owned[l.game] = o;
    }
    // The extra half hour puts an unlock from 0 days ago before the present moment; 1 day ago
    // gives now - 86400 - 1800.
    for (const auto& u : s.unlocked) m_unlocked[u.game][u.achievement] = now - u.days_ago * day - 30 * minute;
    for (const auto& n : s.notifications) {
        // Ids are handed out in catalogue order, before the sort below, so a higher number among
        // the seeded notes does not have to mean a newer one.
        Note note{"n_" + std::to_string(m_next_note++), n.type, n.game, n.achievement, n.actor, n.read,
                  now - n.minutes_ago * minute};
        m_notes.push_back(note);
    }
    // Newest first, to agree with add_note_locked(), which puts later notes in front. Notes with
    // equal times keep the catalogue's order.
    std::stable_sort(m_notes.begin(), m_notes.end(), [](const Note& a, const Note& b) { return a.at > b.at; });
}

// The state file is ours alone; anything unexpected in it means it is not
// worth keeping, and the catalogue's sample state is used instead.
bool World::load_state() {
    // With an error code, exists() reports a file system problem as false and does not throw, so
    // an unreachable file is treated like an absent one.
    std::error_code ec;
    if (!std::filesystem::exists(m_state_file, ec)) return false;
    try {
        const std::string text = read_text_file(m_state_file);
        // Tested on the raw text before it is parsed. No member has been touched at this point, so
        // this return needs no clearing.
        if (!quilmor::os::json_nesting_within(text)) return false;
        auto j = nlohmann::json::parse(text);
        m_tokens = j.at("tokens").get<std::set<std::string>>();
        for (const auto& [slug, o] : j.at("owned").items()) {
            // Games that have left the catalogue are dropped here and in the lists below.
            // library() and me_json() use the result of game_by_slug() without a null test, so an
            // unknown slug must not get into these members.
            if (m_catalog.game_by_slug(slug) == nullptr) continue;
            m_owned[slug] = Owned{o.at("playtime").get<std::uint64_t>(), o.at("lastPlayed").get<std::int64_t>(),
                                  o.at("added").get<std::int64_t>()};
        }
        for (const auto& slug : j.at("wishlist").get<std::vector<std::string>>())
            if (m_catalog.game_by_slug(slug) != nullptr) m_wishlist.push_back(slug);
        for (const auto& [slug, achs] : j.at("unlocked").items()) {
            const Game* g = m_catalog.game_by_slug(slug);
            if (g == nullptr) continue;
            for (const auto& [id, at] : achs.items())
                if (g->achievement(id) != nullptr) m_unlocked[slug][id] = at.get<std::int64_t>();
        }
        // Reads one list of user ids and leaves out people the catalogue no longer has; friends()
        // follows the pointer from m_catalog.user() unchecked. A missing key throws and ends the
        // whole load.
        auto users = [&](const char* key) {
            std::vector<std::string> out;
            for (const auto& id : j.at(key).get<std::vector<std::string>>())
                if (m_catalog.user(id) != nullptr) out.push_back(id);
            return out;
        };
        m_friends = users("friends");
        m_incoming = users("incoming");
        m_outgoing = users("outgoing");
        m_blocked = users("blocked");
        // Taken over unfiltered: settle_requests_locked() goes through m_outgoing and merely looks
        // up times here, so an entry for a person dropped above is not acted on.
        m_outgoing_since = j.at("outgoingSince").get<std::map<std::string, std::int64_t>>();
        // id, type, read and at must be present or the load fails. The other three default to an
        // empty text, because save_locked() leaves them out when they are empty.
        for (const auto& n : j.at("notifications")) {
            m_notes.push_back(Note{n.at("id").get<std::string>(), n.at("type").get<std::string>(),
                                   n.value("game", std::string()), n.value("achievement", std::string()),
                                   n.value("actor", std::string()), n.at("read").get<bool>(),
                                   n.at("at").get<std::int64_t>()});
        }
        // The counter is saved along with the notes, so a restart does not hand out an id that a
        // stored note already has.
        m_next_note = j.at("nextNotification").get<std::uint64_t>();
        m_online = j.value("online", false);
        m_playing = j.value("playing", std::string());
        return true;
    } catch (const std::exception& e) {
        std::cerr << "quilmor-devstore: ignoring the saved state in " << m_state_file << ": " << e.what() << "\n";
        // The exception may have come halfway through, with some members filled and others not.
        // All of the containers are emptied so that the sample is not mixed with leftovers, and
        // note numbers start again at 1.
        m_tokens.clear();
        m_owned.clear();
        m_wishlist.clear();
        m_unlocked.clear();
        m_friends.clear();
        m_incoming.clear();
        m_outgoing.clear();
        m_blocked.clear();
        m_outgoing_since.clear();
        m_notes.clear();
        m_next_note = 1;
        return false;
    }
}

// Writes the whole state at each call, in the layout load_state() reads; a member added to one
// must be added to the other. The caller holds the lock, so the file shows one consistent moment.
// Without a state file this does nothing and the state lives in memory.
void World::save_locked() {
    if (m_state_file.empty()) return;
    OrderedJson j;
    j["tokens"] = m_tokens;
    OrderedJson owned = OrderedJson::object();
    for (const auto& [slug, o] : m_owned)
        owned[slug] = {{"playtime", o.playtime}, {"lastPlayed", o.last_played}, {"added", o.added}};
    j["owned"] = owned;
    j["wishlist"] = m_wishlist;
    OrderedJson unlocked = OrderedJson::object();
    for (const auto& [slug, achs] : m_unlocked) unlocked[slug] = achs;
    j["unlocked"] = unlocked;
    j["friends"] = m_friends;
    j["incoming"] = m_incoming;
    j["outgoing"] = m_outgoing;
    j["blocked"] = m_blocked;
    j["outgoingSince"] = m_outgoing_since;
    OrderedJson notes = OrderedJson::array();
    for (const auto& n : m_notes) {
        OrderedJson o{{"id", n.id}, {"type", n.type}, {"read", n.read}, {"at", n.at}};
        if (!n.game.empty()) o["game"] = n.game;
        if (!n.achievement.empty()) o["achievement"] = n.achievement;
        if (!n.actor.empty()) o["actor"] = n.actor;
        notes.push_back(o);
    }
    j["notifications"] = notes;
    j["nextNotification"] = m_next_note;
    j["online"] = m_online;
    j["playing"] = m_playing;
    try {
        // The replace handler puts a substitute character where a text is not valid UTF-8; with
        // the default handler dump() would throw and nothing would be saved.
        write_file_atomic(m_state_file, j.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n");
    } catch (const std::exception& e) {
        // The memory state stays in force; the next change tries again.
        std::cerr << "quilmor-devstore: cannot save " << m_state_file << ": " << e.what() << "\n";
    }
}

// Returns the held lock, so the caller must keep it in a named variable until it has finished with
// the state. The mutex is not recursive: code that already holds the lock must not call this
// again, which is why the helpers work on the caller's lock.
std::unique_lock<std::mutex> World::enter() {
    std::unique_lock lock(m_mutex);
    settle_requests_locked(now_seconds());
    return lock;
}

// Some sample people accept a friend request a few seconds after it was sent,
// so that the launcher's "accepted your friend request" path can be seen live.
void World::settle_requests_locked(std::int64_t now) {
    bool changed = false;
    // Walks a copy, because accepted ids are erased from m_outgoing inside the loop. The copy also
    // keeps id alive after its entry there is gone.
    for (const auto& id : std::vector<std::string>(m_outgoing)) {
        const User* u = m_catalog.user(id);
        auto since = m_outgoing_since.find(id);
        // A negative accepts_after marks a person who does not answer by themselves. Such a
        // request stays pending, as does one with no recorded time.
        if (u == nullptr || u->accepts_after < 0 || since == m_outgoing_since.end()) continue;
        // A request sent at 1000 to someone with accepts_after 5 is due from 1005 on. If the next
        // call arrives only at 1060, the note still carries 1005, since nothing runs between
        // calls.
        std::int64_t accepted_at = since->second + u->accepts_after;
        if (now < accepted_at) continue;
        erase(m_outgoing, id);
        m_outgoing_since.erase(since);
        if (!contains(m_friends, id)) m_friends.push_back(id);
        add_note_locked(Note{"", "FRIEND_ACCEPTED", "", "", id, false, accepted_at});
        changed = true;
    }
    // enter() runs this for nearly every request, so the file is written only if something was
    // accepted.
    if (changed) save_locked();
}

// Callers leave the id empty and it is filled in here, so numbering stays in one place. The note
// goes to the front, and the control routes rely on m_notes.front() being the one just added.
// Saving is left to the caller.
void World::add_note_locked(Note note) {
    note.id = "n_" + std::to_string(m_next_note++);
    m_notes.insert(m_notes.begin(), std::move(note));
}

int World::unread_locked() const {
    return static_cast<int>(std::count_if(m_notes.begin(), m_notes.end(), [](const Note& n) { return !n.read; }));
}

// ---- JSON views ------------------------------------------------------------

std::string World::web_url(const Game& g) const { return m_base + "/play/" + g.slug + "/"; }
std::string World::profile_url(const User& u) const { return m_base + "/u/" + u.username; }
std::string World::store_page_url(const Game& g) const { return m_base + "/games/" + g.slug; }

// The account's own presence comes from m_online, with no game given. For others, an entry set by
// control_presence() replaces the catalogue's values as a whole.
World::Presence World::presence_of(const User& u) const {
    if (u.id == m_catalog.sample.user) return Presence{m_online, ""};
    auto it = m_presence.find(u.id);
    return it != m_presence.end() ? it->second : Presence{u.online, u.playing};
}

// Accepts an id or a user name, both compared exactly, and the first match in catalogue order
// wins. The control routes use it; friend_action() takes ids alone.
const User* World::person(const std::string& id_or_name) const {
    for (const auto& u : m_catalog.users)
        if (u.id == id_or_name || u.username == id_or_name) return &u;
    return nullptr;
}

OrderedJson World::user_json(const User& u) const {
    bool online = presence_of(u).online;
    return OrderedJson{{"id", u.id},
                       {"displayName", u.display_name},
                       {"username", u.username},
                       {"avatarUrl", u.avatar_url.empty() ? OrderedJson(nullptr) : OrderedJson(u.avatar_url)},
                       {"avatarColor", u.avatar_color},
                       {"online", online},
                       {"profileUrl", profile_url(u)}};
}

// Counts over all unlocked games at each call, so no separate total has to be kept in step. g is
// used without a null test and depends on m_unlocked holding only slugs the catalogue knows.
OrderedJson World::me_json() const {
    int achievements = 0, points = 0;
    for (const auto& [slug, achs] : m_unlocked) {
        const Game* g = m_catalog.game_by_slug(slug);
        for (const auto& [id, at] : achs) {
            ++achievements;
            // An unlock whose achievement is not in the catalogue still counts as one but brings
            // no points.
            if (const Achievement* a = g->achievement(id)) points += a->points;
        }
    }
    return OrderedJson{{"user", user_json(m_catalog.me())},
                       {"unread", unread_locked()},
                       {"achievements", achievements},
                       {"points", points}};
}

std::vector<std::string> World::platforms_of(const Game& g) const {
    std::vector<std::string> out;
    for (const char* p : platform_order) {
        // WEB comes from the game's own flag, the others from its list of builds. A browser game
        // with LINUX and WINDOWS builds gives WEB, WINDOWS, LINUX, whatever order the builds are
        // listed in.
        bool has = std::string(p) == "WEB" ? g.web
                                           : std::any_of(g.builds.begin(), g.builds.end(),
                                                         [&](const BuildSpec& b) { return b.platform == p; });
        if (has) out.emplace_back(p);
    }
    return out;
}

OrderedJson World::summary_json(const Game& g) const {
    const Studio* studio = m_catalog.studio(g.studio);
    return OrderedJson{{"id", g.id},
                       {"slug", g.slug},
                       {"title", g.title},
                       {"coverUrl", g.cover_url.empty() ? OrderedJson(nullptr) : OrderedJson(g.cover_url)},
                       {"coverGradient", g.gradient},
                       {"glyph", g.glyph},
                       {"genre", g.genre},
                       {"free", g.free},
                       {"price", g.free ? "" : g.price},
                       {"platforms", platforms_of(g)},
                       {"gameOfWeek", g.slug == m_catalog.game_of_week},
                       {"studio", studio ? studio->name : ""},
                       {"tagline", g.tagline},
                       {"releasedAt", g.released},
                       {"rating", g.rating}};
}

OrderedJson World::achievement_json(const Game& g, const Achievement& a, bool signed_in) const {
    // Zero stands for "not earned". It stays so for callers who are not signed in, who therefore
    // see hidden achievements masked even if the account has them.
    std::int64_t unlocked_at = 0;
    if (signed_in) {
        if (auto it = m_unlocked.find(g.slug); it != m_unlocked.end()) {
            if (auto at = it->second.find(a.id); at != it->second.end()) unlocked_at = at->second;
        }
    }
    // Like any store, we keep a hidden achievement's text secret until it is earned.
    bool secret = a.hidden && unlocked_at == 0;
    // The name, description and icon are withheld together, as each could give the achievement
    // away. Points, share of players and the hidden flag are sent either way.
    return OrderedJson{{"id", a.id},
                       {"name", secret ? "Hidden achievement" : a.name},
                       {"description", secret ? "Keep playing to find out." : a.description},
                       {"points", a.points},
                       {"iconUrl", a.icon_url.empty() || secret ? OrderedJson(nullptr) : OrderedJson(a.icon_url)},
                       {"hidden", a.hidden},
                       {"unlockedAt", unlocked_at ? OrderedJson(iso_time(unlocked_at)) : OrderedJson(nullptr)},
                       {"globalPct", a.global_pct}};
}

// Starts from the summary and adds to it. "studio" is replaced on the way: a plain name in the
// summary, an object with id and name here, or null when the catalogue lacks the studio.
OrderedJson World::detail_json(const Game& g, bool signed_in) const {
    OrderedJson d = summary_json(g);
    d["description"] = g.description;
    d["screenshots"] = g.screenshots;
    OrderedJson builds = OrderedJson::array();
    for (const PackedBuild* b : m_builds.of_game(g.slug))
        builds.push_back(
            {{"id", b->id}, {"platform", b->spec.platform}, {"version", b->spec.version}, {"sizeBytes", b->size}});
    d["builds"] = builds;
    OrderedJson achievements = OrderedJson::array();
    for (const auto& a : g.achievements) achievements.push_back(achievement_json(g, a, signed_in));
    d["achievements"] = achievements;
    OrderedJson reviews = OrderedJson::array();
    for (const auto& r : g.reviews) {
        // The catalogue stores the age of a review, and the date is worked out at each request, so
        // a review 3 days old stays 3 days old however long the service runs.
        reviews.push_back({{"user", {{"displayName", r.by}}},
                           {"rating", r.rating},
                           {"body", r.body},
                           {"at", iso_time(now_seconds() - r.days_ago * day)}});
    }
    d["reviews"] = reviews;
    d["tags"] = g.tags;
    d["webUrl"] = g.web ? OrderedJson(web_url(g)) : OrderedJson(nullptr);
    d["url"] = store_page_url(g);
    // The member is present only for games sold to owners; its absence tells the client that
    // ownership does not matter for this game.
    if (g.owners_only) d["owned"] = signed_in && m_purchased.count(g.slug) > 0;
    const Studio* studio = m_catalog.studio(g.studio);
    d["studio"] = studio ? OrderedJson{{"id", studio->id}, {"name", studio->name}} : OrderedJson(nullptr);
    d["staffPick"] = g.staff_pick;
    d["wishlisted"] = signed_in && contains(m_wishlist, g.slug);
    // A version set by control_publish() takes the place of the catalogue's. m_versions is not in
    // the saved state, so after a restart the catalogue's version shows until the next publish.
    auto published = m_versions.find(g.slug);
    d["version"] = published != m_versions.end() ? published->second : g.version;
    std::uint64_t playtime = 0;
    if (signed_in)
        if (auto it = m_owned.find(g.slug); it != m_owned.end()) playtime = it->second.playtime;
    d["playtimeSeconds"] = playtime;
    return d;
}

// Turns the stored ids into what the client displays, at the time of asking. If the game,
// achievement or actor cannot be found, the note is still sent, without "data" or "actor".
OrderedJson World::note_json(const Note& n) const {
    OrderedJson o{{"id", n.id}, {"type", n.type}, {"read", n.read}, {"at", n.at}};
    if (n.type == "ACHIEVEMENT") {
        const Game* g = m_catalog.game_by_slug(n.game);
        const Achievement* a = g ? g->achievement(n.achievement) : nullptr;
        if (g && a) {
            o["data"] = {{"name", a->name},
                         {"game", g->title},
                         {"slug", g->slug},
                         {"points", a->points},
                         {"icon", a->icon_url.empty() ? OrderedJson(nullptr) : OrderedJson(a->icon_url)}};
        }
    } else if (const User* u = m_catalog.user(n.actor)) {
        o["actor"] = user_json(*u);
    }
    return o;
}

// ---- Device sign-in --------------------------------------------------------

Reply World::device_start(const OrderedJson& body) {
    std::string name = "an unnamed device";
    // An absent, empty or non-text name keeps the default above, so a nameless request is not
    // refused.
    if (const std::string* n = text_member(body, "name"); n && !n->empty()) name = n->substr(0, 200);
    auto lock = enter();
    Device d;
    d.device_code = "qdc_" + random_hex(20);
    // Draws again until no known device has the code. device_page() and decide() search by user
    // code and stop at the first match, so two devices sharing one could be mistaken for each
    // other.
    do {
        d.user_code = random_user_code();
    } while (std::any_of(m_devices.begin(), m_devices.end(),
                         [&](const auto& e) { return e.second.user_code == d.user_code; }));
    d.name = name;
    d.expires = now_seconds() + m_options.code_ttl;
    m_devices[d.device_code] = d;
    return Reply{200, OrderedJson{{"device_code", d.device_code},
                                  {"user_code", d.user_code},
                                  {"verification_uri", m_base + "/device"},
                                  {"verification_uri_complete", m_base + "/device?code=" + d.user_code},
                                  {"expires_in", m_options.code_ttl},
                                  {"interval", m_options.poll_interval}}};
}

// The answers follow the usual device-authorization grant: 400 with an error
// code while there is no token, 200 with the token once the user approved.
Reply World::device_token(const OrderedJson& body) {
    const std::string* code = text_member(body, "device_code");
    if (code == nullptr) return error_reply(400, "invalid_request");
    auto lock = enter();
    auto it = m_devices.find(*code);
    if (it == m_devices.end()) return error_reply(400, "invalid_grant");
    Device& d = it->second;
    // Expiry is tested before the decision, so a device approved in time but polled at or after
    // d.expires gets expired_token, and so does one that already had its token.
    if (now_seconds() >= d.expires) return error_reply(400, "expired_token");
    if (d.kind == DevicePage::Kind::Denied) return error_reply(400, "access_denied");
    if (d.kind == DevicePage::Kind::Pending) {
        // With auto_approve the first poll itself approves the device and goes straight on to the
        // token, with no visit to the page.
        if (!m_options.auto_approve) return error_reply(400, "authorization_pending");
        d.kind = DevicePage::Kind::Approved;
    }
    // Several polls may be in flight when the user approves; each gets the same token.
    if (d.token.empty()) {
        // The token is made at the first poll after approval, not in decide(). It is stored in the
        // device for later polls and in m_tokens for token_valid(), and signing in also brings the
        // account online.
        d.token = "qlt_" + random_hex(24);
        m_tokens.insert(d.token);
        m_online = true;
        save_locked();
    }
    return Reply{200,
                 OrderedJson{{"access_token", d.token}, {"token_type", "Bearer"}, {"user", user_json(m_catalog.me())}}};
}

DevicePage World::device_page(const std::string& user_code) {
    auto lock = enter();
    std::string code = normalise_user_code(user_code);
    for (const auto& [_, d] : m_devices) {
        if (d.user_code != code) continue;
        DevicePage page{d.kind, d.user_code, d.name};
        // Expiry is worked out for the page alone and not stored, and it applies to undecided
        // devices; an approved or denied one keeps showing its decision.
        if (d.kind == DevicePage::Kind::Pending && now_seconds() >= d.expires) page.kind = DevicePage::Kind::Expired;
        return page;
    }
    return DevicePage{DevicePage::Kind::Unknown, code, ""};
}

DevicePage World::decide(const std::string& user_code, bool approve) {
    auto lock = enter();
    std::string code = normalise_user_code(user_code);
    for (auto& [_, d] : m_devices) {
        if (d.user_code != code) continue;
        // Unlike device_page(), this answers Expired whatever was decided before, and it changes
        // nothing.
        if (now_seconds() >= d.expires) return DevicePage{DevicePage::Kind::Expired, d.user_code, d.name};
        // A decision is final: a second click on the other button changes nothing.
        if (d.kind == DevicePage::Kind::Pending)
            d.kind = approve ? DevicePage::Kind::Approved : DevicePage::Kind::Denied;
        return DevicePage{d.kind, d.user_code, d.name};
    }
    return DevicePage{DevicePage::Kind::Unknown, code, ""};
}

// Takes the plain lock in place of enter(), so checking a token settles no friend requests and
// writes no file.
bool World::token_valid(const std::string& token) {
    std::lock_guard lock(m_mutex);
    return m_tokens.count(token) > 0;
}

Reply World::logout(const std::string& token) {
    auto lock = enter();
    m_tokens.erase(token);
    // The account may be signed in on several devices and goes offline only when the last token is
    // gone. An unknown token changes no sign-in and is answered with ok as well.
    if (m_tokens.empty()) {
        m_online = false;
        m_playing.clear();
    }
    save_locked();
    return Reply{200, OrderedJson{{"ok", true}}};
}

// ---- Account, presence, notifications -------------------------------------

Reply World::me() {
    auto lock = enter();
    return Reply{200, me_json()};
}

Reply World::presence(const OrderedJson& body) {
    if (!body.is_object()) return error_reply(400, "Expected a JSON object");
    auto lock = enter();
    auto offline = body.find("offline");
    // "offline": true wins over a playingGameId in the same body. False, or a value that is not a
    // boolean, is treated as an ordinary heartbeat.
    if (offline != body.end() && offline->is_boolean() && offline->get<bool>()) {
        m_online = false;
        m_playing.clear();
    } else {
        auto it = body.find("playingGameId");
        // Refused before m_online or m_playing is touched, so a bad heartbeat leaves the presence
        // as it was.
        if (it != body.end() && !it->is_null() && !it->is_string())
            return error_reply(400, "playingGameId must be a game id or null");
        m_online = true;
        // Each heartbeat sets the game anew: a missing or null id, or one the catalogue does not
        // know, clears it while the account stays online. This holds a game id, whereas
        // Presence::playing for other people holds a slug.
        m_playing = (it != body.end() && it->is_string() && m_catalog.game_by_id(*it)) ? it->get<std::string>() : "";
    }
    save_locked();
    return Reply{200, OrderedJson{{"ok", true}, {"online", m_online}, {"unread", unread_locked()}}};
}

Reply World::notifications() {
    auto lock = enter();
    OrderedJson list = OrderedJson::array();
    for (const auto& n : m_notes) list.push_back(note_json(n));
    return Reply{200, OrderedJson{{"notifications", list}, {"unread", unread_locked()}}};
}

Reply World::mark_notifications_read() {
    auto lock = enter();
    for (auto& n : m_notes) n.read = true;
    save_locked();
    // Zero can be written without counting, since all notes were marked under the same lock.
    return Reply{200, OrderedJson{{"ok", true}, {"unread", 0}}};
}

// ---- Catalogue -------------------------------------------------------------

Reply World::home() {
    auto lock = enter();
    OrderedJson staff = OrderedJson::array(), desktop = OrderedJson::array(), browser = OrderedJson::array(),
                fresh = OrderedJson::array();
    for (const auto& g : m_catalog.games) {
        // The tests are independent, so a game may appear in several lists or in none of the
        // three.
        if (g.staff_pick) staff.push_back(summary_json(g));
        if (!g.builds.empty()) desktop.push_back(summary_json(g));
        if (g.web) browser.push_back(summary_json(g));
    }
    std::vector<const Game*> by_date;
    for (const auto& g : m_catalog.games) by_date.push_back(&g);
    // Newest first; games released at the same time keep the catalogue's order. The loop below
    // takes the first ten, or all if there are fewer.
    std::stable_sort(by_date.begin(), by_date.end(),
                     [](const Game* a, const Game* b) { return a->released > b->released; });
    for (std::size_t i = 0; i < by_date.size() && i < 10; ++i) fresh.push_back(summary_json(*by_date[i]));
    // The result is used without a null test, so game_of_week must name a game of the catalogue.
    const Game* gotw = m_catalog.game_by_slug(m_catalog.game_of_week);
    return Reply{200, OrderedJson{{"gameOfWeek", summary_json(*gotw)},
                                  {"staffPicks", staff},
                                  {"desktop", desktop},
                                  {"browser", browser},
                                  {"newReleases", fresh}}};
}

Reply World::catalog_search(const std::string& q_in, const std::string& genre, const std::string& platform,
                            const std::string& sort) {
    auto lock = enter();
    std::string q = os::ascii_lower(os::trim(q_in));
    std::vector<std::string> wanted;
    // Splits at commas. For "WEB,desktop" (11 characters) the first round takes "WEB" and sets
    // start to 4, the second takes "desktop" and sets it to 12, which ends the loop. After a
    // trailing comma the last piece is empty and skipped.
    for (std::size_t start = 0; start <= platform.size() && !platform.empty();) {
        auto comma = platform.find(',', start);
        if (comma == std::string::npos) comma = platform.size();
        std::string p(os::trim(std::string_view(platform).substr(start, comma - start)));
        if (p == "desktop") {
            // "desktop" is short for the three installable platforms. Names are compared as they
            // stand, so "linux" does not match LINUX.
            wanted.insert(wanted.end(), {"WINDOWS", "MAC", "LINUX"});
        } else if (!p.empty()) {
            wanted.push_back(p);
        }
        start = comma + 1;
    }
    std::vector<const Game*> hits;
    for (const auto& g : m_catalog.games) {
        if (!genre.empty() && os::ascii_lower(g.genre) != os::ascii_lower(genre)) continue;
        // One matching platform is enough. With nothing wanted, the filter is off and does not
        // reject every game.
        if (!wanted.empty()) {
            auto mine = platforms_of(g);
            if (std::none_of(wanted.begin(), wanted.end(), [&](const std::string& p) { return contains(mine, p); }))
                continue;
        }
        if (!q.empty()) {
            const Studio* s = m_catalog.studio(g.studio);
            // The whole query must appear in one of these texts; it is not split into words. s may
            // be null for an unknown studio and is tested before its name is read.
            bool match =
                contains_ci(g.title, q) || contains_ci(g.genre, q) || contains_ci(g.tagline, q) ||
                (s && contains_ci(s->name, q)) ||
                std::any_of(g.tags.begin(), g.tags.end(), [&](const std::string& t) { return contains_ci(t, q); });
            if (!match) continue;
        }
        hits.push_back(&g);
    }
    // Any other value of sort, the empty one included, leaves the games in catalogue order. The
    // stable sorts also fall back to that order between equals.
    if (sort == "new")
        std::stable_sort(hits.begin(), hits.end(),
                         [](const Game* a, const Game* b) { return a->released > b->released; });
    else if (sort == "top")
        std::stable_sort(hits.begin(), hits.end(), [](const Game* a, const Game* b) { return a->rating > b->rating; });
    OrderedJson games = OrderedJson::array();
    for (const Game* g : hits) games.push_back(summary_json(*g));
    OrderedJson genres = OrderedJson::array();
    for (const auto& g : m_catalog.genres) genres.push_back({{"id", g.id}, {"ico", g.ico}, {"cz", g.cz}});
    return Reply{200, OrderedJson{{"games", games}, {"total", hits.size()}, {"genres", genres}}};
}

Reply World::game(const std::string& slug, bool signed_in) {
    auto lock = enter();
    const Game* g = m_catalog.game_by_slug(slug);
    if (g == nullptr) return error_reply(404, "Game not found");
    return Reply{200, detail_json(*g, signed_in)};
}

Reply World::manifest(const std::string& slug, const std::string& platform, bool signed_in) {
    auto lock = enter();
    const Game* g = m_catalog.game_by_slug(slug);
    if (g == nullptr) return error_reply(404, "Game not found");
    if (platform.empty()) return error_reply(400, "Say which platform: ?platform=LINUX");
    // Asked only after the game and platform tests, so an unknown game gives 404, a missing
    // platform 400, and a known game without such a build a 404 that names the platform.
    const PackedBuild* b = m_builds.for_game(slug, platform);
    if (b == nullptr) return error_reply(404, g->title + " has no build for " + platform + " yet");
    // A store sells a build only to its owners, and says so with 403 and an
    // error text (the browser version, if any, stays free to play).
    if (g->owners_only && !(signed_in && m_purchased.count(slug))) {
        return error_reply(403, "You don’t own " + g->title + " yet – buy it on the store to download it");
    }
    // Asking is not downloading: the game joins the library once the whole
    // build has gone out (a download that fails or is cancelled leaves no trace).
    if (signed_in) m_manifests_asked.insert(b->id);
    OrderedJson m{{"gameId", g->id},
                  {"slug", g->slug},
                  {"title", g->title},
                  {"version", b->spec.version},
                  {"buildId", b->id},
                  {"platform", b->spec.platform},
                  {"url", m_base + "/builds/" + b->id + "/" + b->spec.file_name},
                  {"fileName", b->spec.file_name},
                  {"archive", b->spec.archive},
                  {"sizeBytes", b->size},
                  {"sha256", b->sha256}};
    // Left out when empty, so the client can tell "no launch entry" from an empty text.
    if (!b->spec.launch.empty()) m["launch"] = b->spec.launch;
    return Reply{200, m};
}

void World::build_downloaded(const std::string& build_id) {
    auto lock = enter();
    if (!m_manifests_asked.count(build_id)) return;
    const PackedBuild* b = m_builds.by_id(build_id);
    // A game already in the library is left alone; a new entry would reset its playtime and dates.
    // This covers downloading an update or another platform's build.
    if (b == nullptr || m_owned.count(b->game_slug)) return;
    m_owned[b->game_slug] = Owned{0, 0, now_seconds()};
    save_locked();
}

Reply World::session(const std::string& slug) {
    auto lock = enter();
    const Game* g = m_catalog.game_by_slug(slug);
    if (g == nullptr) return error_reply(404, "Game not found");
    std::string token = "qgt_" + random_hex(24);
    // Kept apart from m_tokens, so token_valid() does not accept a game token as an account
    // sign-in. Each call adds a new one, whereas apiKey is computed from the slug and stays the
    // same for a game.
    m_game_tokens.insert(token);
    return Reply{200, OrderedJson{{"token", token},
                                  {"apiKey", "qgk_" + sha256_hex("game key " + g->slug).substr(0, 32)},
                                  {"username", m_catalog.me().username},
                                  {"gameId", g->id},
                                  {"expiresIn", 86400}}};
}

// ---- Library and wishlist --------------------------------------------------

Reply World::wishlist(const OrderedJson& body) {
    const std::string* id = text_member(body, "gameId");
    // The order of the tests matters: text_member() has shown that body is an object, and
    // contains() must come before [], because [] on a const JSON object needs the key to exist.
    if (id == nullptr || !body.contains("on") || !body["on"].is_boolean())
        return error_reply(400, "Expected {\"gameId\": text, \"on\": true or false}");
    bool on = body["on"].get<bool>();
    auto lock = enter();
    const Game* g = m_catalog.game_by_id(*id);
    if (g == nullptr) return error_reply(404, "Game not found");
    // Erased in both cases, then put in front if wanted. Adding a game twice thus leaves one
    // entry, moved to the top, and removing an absent one is no error.
    erase(m_wishlist, g->slug);
    if (on) m_wishlist.insert(m_wishlist.begin(), g->slug);
    save_locked();
    return Reply{200, OrderedJson{{"gameId", g->id}, {"wishlisted", on}}};
}

Reply World::library() {
    auto lock = enter();
    std::vector<std::pair<std::string, Owned>> owned(m_owned.begin(), m_owned.end());
    // Last played first. Unplayed games have 0 there, so they come after all played ones, with the
    // latest added first among themselves.
    std::stable_sort(owned.begin(), owned.end(), [](const auto& a, const auto& b) {
        if (a.second.last_played != b.second.last_played) return a.second.last_played > b.second.last_played;
        return a.second.added > b.second.added;
    });
    OrderedJson owned_list = OrderedJson::array();
    for (const auto& [slug, o] : owned) {
        OrderedJson s = summary_json(*m_catalog.game_by_slug(slug));
        s["playtimeSeconds"] = o.playtime;
        s["lastPlayedAt"] = o.last_played;
        owned_list.push_back(s);
    }
    OrderedJson wish = OrderedJson::array();
    for (const auto& slug : m_wishlist) wish.push_back(summary_json(*m_catalog.game_by_slug(slug)));
    return Reply{200, OrderedJson{{"owned", owned_list}, {"wishlist", wish}}};
}

// ---- Friends ---------------------------------------------------------------

Reply World::friends() {
    auto lock = enter();
    std::vector<const User*> list;
    for (const auto& id : m_friends) list.push_back(m_catalog.user(id));
    // Playing first, then online, then the rest; by name within each group.
    auto rank = [this](const User* u) {
        // Goes through presence_of(), so changes made by control_presence() affect the order at
        // once.
        Presence p = presence_of(*u);
        return !p.playing.empty() ? 0 : p.online ? 1 : 2;
    };
    std::stable_sort(list.begin(), list.end(), [&](const User* a, const User* b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return a->display_name < b->display_name;
    });
    OrderedJson friends = OrderedJson::array();
    for (const User* u : list) {
        OrderedJson f = user_json(*u);
        const std::string playing = presence_of(*u).playing;
        const Game* g = playing.empty() ? nullptr : m_catalog.game_by_slug(playing);
        // "nowPlaying" is null both when the friend plays nothing and when the catalogue has no
        // such game.
        f["nowPlaying"] = g ? OrderedJson{{"slug", g->slug}, {"title", g->title}} : OrderedJson(nullptr);
        friends.push_back(f);
    }
    auto users_of = [&](const std::vector<std::string>& ids) {
        OrderedJson out = OrderedJson::array();
        for (const auto& id : ids) out.push_back(user_json(*m_catalog.user(id)));
        return out;
    };
    OrderedJson activity = OrderedJson::array();
    for (const auto& a : m_activity) {
        // Filtered at each request against the current friends, so a new friend's past activity
        // appears and a removed friend's goes.
        if (!contains(m_friends, a.seed.user)) continue;
        const Game* g = m_catalog.game_by_slug(a.seed.game);
        OrderedJson e{{"type", a.seed.type},
                      {"user", user_json(*m_catalog.user(a.seed.user))},
                      {"game", {{"slug", g->slug}, {"title", g->title}}}};
        // Achievement entries carry a name, and all other types a number of seconds. The
        // achievement is looked up without a null test, so the sample must name one that its game
        // has.
        if (a.seed.type == "ACHIEVEMENT")
            e["achievement"] = {{"name", g->achievement(a.seed.achievement)->name}};
        else
            e["seconds"] = a.seed.seconds;
        e["at"] = a.at;
        activity.push_back(e);
    }
    return Reply{200, OrderedJson{{"friends", friends},
                                  {"incoming", users_of(m_incoming)},
                                  {"outgoing", users_of(m_outgoing)},
                                  {"activity", activity}}};
}

Reply World::friend_action(const OrderedJson& body) {
    const std::string* action = text_member(body, "action");
    const std::string* user_id = text_member(body, "userId");
    if (action == nullptr || user_id == nullptr)
        return error_reply(400, "Expected {\"action\": text, \"userId\": text}");
    auto lock = enter();
    const User* u = m_catalog.user(*user_id);
    if (u == nullptr) return error_reply(404, "No such user");
    if (u->id == m_catalog.sample.user) return error_reply(400, "That’s you");
    // Refers to the catalogue's user, not to an element of the lists below, so it stays good while
    // they are erased from. Each branch moves a person between the lists so that someone found in
    // at most one of them remains so.
    const std::string& id = u->id;
    std::string relation;
    if (*action == "add") {
        if (contains(m_friends, id)) return error_reply(409, "You’re already friends with " + u->display_name);
        if (contains(m_outgoing, id)) return error_reply(409, "Request already sent");
        // Asking someone lifts an earlier block, and this is the action that does so. The two
        // refusals above return before anything has changed.
        erase(m_blocked, id);
        if (contains(m_incoming, id)) {
            // Asking someone who already asked us makes us friends at once.
            erase(m_incoming, id);
            m_friends.push_back(id);
            relation = "friends";
        } else {
            m_outgoing.push_back(id);
            // The start of the waiting time that settle_requests_locked() measures; without this
            // entry the request would stay pending.
            m_outgoing_since[id] = now_seconds();
            relation = "out";
        }
    } else if (*action == "accept" || *action == "decline") {
        if (!contains(m_incoming, id)) return error_reply(409, "No friend request from " + u->display_name);
        erase(m_incoming, id);
        if (*action == "accept") m_friends.push_back(id);
        relation = *action == "accept" ? "friends" : "none";
    } else if (*action == "remove") {
        // "remove" both ends a friendship and withdraws a request that was sent. The erases below
        // need not know which of the two it was.
        if (!contains(m_friends, id) && !contains(m_outgoing, id))
            return error_reply(409, u->display_name + " is not your friend");
        erase(m_friends, id);
        erase(m_outgoing, id);
        m_outgoing_since.erase(id);
        relation = "none";
    } else if (*action == "block") {
        // Clears every other relation first, so requests in both directions vanish with the
        // friendship. Blocking again succeeds and adds no second entry.
        erase(m_friends, id);
        erase(m_incoming, id);
        erase(m_outgoing, id);
        m_outgoing_since.erase(id);
        if (!contains(m_blocked, id)) m_blocked.push_back(id);
        relation = "blocked";
    } else {
        return error_reply(400, "Unknown action " + *action);
    }
    save_locked();
    return Reply{200, OrderedJson{{"ok", true}, {"userId", id}, {"relation", relation}}};
}

Reply World::users(const std::string& q_in) {
    auto lock = enter();
    std::string q = os::ascii_lower(os::trim(q_in));
    OrderedJson out = OrderedJson::array();
    // A query shorter than two bytes after trimming gives an empty list, not an error.
    if (q.size() >= 2) {
        for (const auto& u : m_catalog.users) {
            // Leaves out the account itself and the people it has blocked, before the limit of 20
            // is counted, so they take no places in the list.
            if (u.id == m_catalog.sample.user || contains(m_blocked, u.id)) continue;
            if (contains_ci(u.username, q) || contains_ci(u.display_name, q)) out.push_back(user_json(u));
            if (out.size() >= 20) break;
        }
    }
    return Reply{200, OrderedJson{{"users", out}}};
}

// ---- Achievements and playtime ---------------------------------------------

Reply World::unlock(const OrderedJson& body) {
    const std::string* game_id = text_member(body, "gameId");
    const std::string* ach_id = text_member(body, "achievement");
    if (game_id == nullptr || ach_id == nullptr)
        return error_reply(400, "Expected {\"gameId\": text, \"achievement\": text}");
    auto lock = enter();
    const Game* g = m_catalog.game_by_id(*game_id);
    if (g == nullptr) return error_reply(404, "Game not found");
    const Achievement* a = g->achievement(*ach_id);
    if (a == nullptr) return error_reply(404, "No achievement “" + *ach_id + "” in " + g->title);
    // Reached only with a known game and achievement, because [] adds an entry for the game; an
    // earlier refusal leaves no empty one behind.
    auto& mine = m_unlocked[g->slug];
    bool fresh = !mine.count(a->id);
    // A repeated unlock keeps the first time, adds no second note and writes no file. It still
    // gets 200, with newlyUnlocked false and the original date.
    if (fresh) {
        mine[a->id] = now_seconds();
        add_note_locked(Note{"", "ACHIEVEMENT", g->slug, a->id, "", false, now_seconds()});
        // Earning something puts the game in the library, for it may be played in the browser
        // without a download. An existing entry keeps its playtime.
        if (!m_owned.count(g->slug)) m_owned[g->slug] = Owned{0, 0, now_seconds()};
        save_locked();
    }
    return Reply{200,
                 OrderedJson{{"ok", true},
                             {"newlyUnlocked", fresh},
                             {"achievement",
                              {{"id", a->id},
                               {"name", a->name},
                               {"game", g->title},
                               {"points", a->points},
                               {"iconUrl", a->icon_url.empty() ? OrderedJson(nullptr) : OrderedJson(a->icon_url)}}},
                             {"unlockedAt", iso_time(mine[a->id])}}};
}

Reply World::playtime(const OrderedJson& body) {
    const std::string* game_id = text_member(body, "gameId");
    // The integer test comes before the conversion. A number too large for long long, such as
    // 9223372036854775808, turns negative in it and is refused along with real negatives.
    if (game_id == nullptr || !body.contains("seconds") || !body["seconds"].is_number_integer() ||
        body["seconds"].get<long long>() < 0)
        return error_reply(400, "Expected {\"gameId\": text, \"seconds\": a whole number}");
    auto seconds = body["seconds"].get<std::uint64_t>();
    auto lock = enter();
    const Game* g = m_catalog.game_by_id(*game_id);
    if (g == nullptr) return error_reply(404, "Game not found");
    Owned& o = m_owned[g->slug];
    // [] makes a zeroed entry for a game not yet in the library, and added == 0 reveals that. The
    // seconds are an amount to add, not a total: two reports of 600 give 1200.
    if (o.added == 0) o.added = now_seconds();
    o.playtime += seconds;
    o.last_played = now_seconds();
    save_locked();
    return Reply{200, OrderedJson{{"ok", true}, {"gameId", g->id}, {"playtimeSeconds", o.playtime}}};
}

// ---- Control routes --------------------------------------------------------

Reply World::control_friend_request(const OrderedJson& body) {
    const std::string* from = text_member(body, "from");
    if (from == nullptr) return error_reply(400, "Expected {\"from\": a user id or user name}");
    auto lock = enter();
    const User* u = person(*from);
    if (u == nullptr) return error_reply(404, "No such user: " + *from);
    if (u->id == m_catalog.sample.user) return error_reply(400, "The sample user cannot ask themselves");
    const std::string& id = u->id;
    // All four lists are tested, so a new request cannot put a person into two of them, and each
    // case says why it was refused.
    if (contains(m_friends, id)) return error_reply(409, u->display_name + " is already a friend");
    if (contains(m_incoming, id)) return error_reply(409, u->display_name + " has already sent a request");
    if (contains(m_outgoing, id)) return error_reply(409, "The sample user has already asked " + u->display_name);
    if (contains(m_blocked, id)) return error_reply(409, u->display_name + " is blocked");
    m_incoming.push_back(id);
    add_note_locked(Note{"", "FRIEND_REQUEST", "", "", id, false, now_seconds()});
    save_locked();
    return Reply{200, OrderedJson{{"ok", true}, {"notification", note_json(m_notes.front())}}};
}

Reply World::control_notification(const OrderedJson& body) {
    const std::string* type = text_member(body, "type");
    if (type == nullptr || type->empty())
        return error_reply(400, "Expected {\"type\": text, \"actor\"?, \"game\"?, \"achievement\"?, \"read\"?}");
    auto read = body.find("read");
    if (read != body.end() && !read->is_boolean()) return error_reply(400, "read must be true or false");
    auto lock = enter();
    // Built as a local value and added only after all tests below, so a refused request leaves no
    // note and uses up no number.
    Note note{"", *type, "", "", "", read != body.end() && read->get<bool>(), now_seconds()};
    if (const std::string* actor = text_member(body, "actor")) {
        const User* u = person(*actor);
        if (u == nullptr) return error_reply(404, "No such user: " + *actor);
        note.actor = u->id;
    }
    if (const std::string* slug = text_member(body, "game")) {
        const Game* g = m_catalog.game_by_slug(*slug);
        if (g == nullptr) return error_reply(404, "Game not found: " + *slug);
        note.game = g->slug;
        // Looked at only together with a known game, since an achievement id has a meaning only
        // inside its game.
        const std::string* ach = text_member(body, "achievement");
        if (ach != nullptr && g->achievement(*ach) == nullptr)
            return error_reply(404, "No achievement “" + *ach + "” in " + g->title);
        if (ach != nullptr) note.achievement = *ach;
    }
    // The launcher's toasts need these; a note without them would only test our
    // own answers, so they are asked for here.
    if (note.type == "ACHIEVEMENT" && note.achievement.empty())
        return error_reply(400, "An ACHIEVEMENT notification needs \"game\" and \"achievement\"");
    if ((note.type == "FRIEND_REQUEST" || note.type == "FRIEND_ACCEPTED") && note.actor.empty())
        return error_reply(400, "A " + note.type + " notification needs an \"actor\"");
    // Adds a copy, and that copy is the one that gets the id. The reply must therefore read
    // m_notes.front() and not note, whose id is still empty.
    add_note_locked(note);
    save_locked();
    return Reply{200, OrderedJson{{"ok", true}, {"notification", note_json(m_notes.front())}}};
}

Reply World::control_presence(const OrderedJson& body) {
    const std::string* who = text_member(body, "user");
    // Each end() stands for "not given". For a body that is not an object both are set so, and the
    // missing user then leads to the 400 below.
    auto online = body.is_object() ? body.find("online") : body.end();
    auto playing = body.is_object() ? body.find("playing") : body.end();
    if (who == nullptr || (online != body.end() && !online->is_boolean()) ||
        (playing != body.end() && !playing->is_null() && !playing->is_string()))
        return error_reply(400, "Expected {\"user\": text, \"online\"?: true or false, \"playing\"?: a slug or null}");
    auto lock = enter();
    const User* u = person(*who);
    if (u == nullptr) return error_reply(404, "No such user: " + *who);
    if (u->id == m_catalog.sample.user)
        return error_reply(400, "The sample user’s presence comes from the launcher’s heartbeat");
    // Starts from the presence in force, so a member left out of the body keeps its value.
    Presence p = presence_of(*u);
    // The game is handled before "online", so an explicit "online" has the last word: a slug
    // together with "online": false ends offline with no game. A null or empty slug stops the game
    // and leaves the person online or not, as before.
    if (playing != body.end()) {
        std::string slug = playing->is_string() ? playing->get<std::string>() : "";
        if (!slug.empty() && m_catalog.game_by_slug(slug) == nullptr)
            return error_reply(404, "Game not found: " + slug);
        p.playing = slug;
        if (!slug.empty()) p.online = true;  // starting a game brings a person online
    }
    if (online != body.end()) {
        p.online = online->get<bool>();
        if (!p.online) p.playing.clear();  // nobody plays offline
    }
    // Replaces what the catalogue says about this person from now on. It is not in the saved
    // state, so a restart brings the catalogue's values back.
    m_presence[u->id] = p;
    const Game* g = p.playing.empty() ? nullptr : m_catalog.game_by_slug(p.playing);
    OrderedJson user = user_json(*u);
    user["nowPlaying"] = g ? OrderedJson{{"slug", g->slug}, {"title", g->title}} : OrderedJson(nullptr);
    return Reply{200, OrderedJson{{"ok", true}, {"user", user}}};
}

namespace {

// "1.4.2" → "1.4.3": the last number goes up by one; without one, ".1" is added.
std::string next_version(const std::string& version) {
    // Finds the last run of digits, not the last dot part: in "2.9-beta" it is the "9", and the
    // tail "-beta" is put back unchanged at the end.
    auto end = version.find_last_of("0123456789");
    if (end == std::string::npos) return version + ".1";
    auto begin = version.find_last_not_of("0123456789", end);
    // npos means the digits reach back to the start of the text, as in "7"; otherwise the run
    // begins one place after the last non-digit.
    begin = begin == std::string::npos ? 0 : begin + 1;
    std::string digits = version.substr(begin, end + 1 - begin);
    // Carry by hand: the number may be longer than any integer type.
    int i = static_cast<int>(digits.size()) - 1;
    // Trailing nines turn to zeros and the digit before them goes up: "199" becomes "200". If all
    // were nines, i ends at -1 and a 1 is put in front, so "2.9-beta" gives "2.10-beta".
    for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
    if (i < 0)
        digits.insert(digits.begin(), '1');
    else
        ++digits[i];
    return version.substr(0, begin) + digits + version.substr(end + 1);
}

// Tests plain character ranges, so the result does not depend on the locale. An empty text and one
// of 41 characters are both refused.
bool plain_version(const std::string& v) {
    return !v.empty() && v.size() <= 40 && std::all_of(v.begin(), v.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
               c == '+' || c == '_';
    });
}

}  // namespace

Reply World::control_publish(const OrderedJson& body) {
    const std::string* slug = text_member(body, "game");
    const std::string* platform = text_member(body, "platform");
    const std::string* version = text_member(body, "version");
    // text_member() gives nullptr for an absent member and for one of the wrong type; contains()
    // tells them apart, so leaving out a platform is fine but sending a number is an error.
    if (slug == nullptr || (body.contains("platform") && platform == nullptr) ||
        (body.contains("version") && version == nullptr))
        return error_reply(400, "Expected {\"game\": slug, \"platform\"?: text, \"version\"?: text}");
    if (version != nullptr && !plain_version(*version))
        return error_reply(400, "A version is up to 40 letters, digits and . - + _");
    const Game* g = m_catalog.game_by_slug(*slug);
    if (g == nullptr) return error_reply(404, "Game not found: " + *slug);
    std::vector<const PackedBuild*> current = m_builds.of_game(g->slug);
    // Without a platform, a new build follows each of the game's current ones. With one, the rest
    // are dropped, and an empty result is answered with 404.
    if (platform != nullptr)
        std::erase_if(current, [&](const PackedBuild* b) { return b->spec.platform != *platform; });
    if (current.empty())
        return error_reply(404,
                           g->title + " has no " + (platform ? *platform + " " : std::string()) + "build to follow");
    // Every platform gets the same new version, the one after the first current build's.
    const std::string next = version ? *version : next_version(current.front()->spec.version);
    OrderedJson published = OrderedJson::array();
    // No lock of ours while packing: the launcher's calls keep being answered.
    for (const PackedBuild* old : current) {
        const PackedBuild* b = nullptr;
        try {
            b = m_builds.publish(g->slug, old->spec.platform, next);
        } catch (const std::exception& e) {
            return error_reply(500, std::string("Cannot pack the new build: ") + e.what());
        }
        // A null result means that this version already exists for the platform, which is reported
        // as a conflict and not as a failure to pack.
        if (b == nullptr) return error_reply(409, g->title + " already had a " + old->spec.platform + " build " + next);
        {
            // The lock is held just for this assignment and let go before the next build is
            // packed. Setting the version after each success means it is shown once the first
            // build is out, even if a later platform fails.
            auto lock = enter();
            m_versions[g->slug] = next;
        }
        published.push_back({{"id", b->id},
                             {"platform", b->spec.platform},
                             {"version", b->spec.version},
                             {"url", m_base + "/builds/" + b->id + "/" + b->spec.file_name},
                             {"sizeBytes", b->size},
                             {"sha256", b->sha256}});
    }
    return Reply{200, OrderedJson{{"ok", true}, {"game", g->slug}, {"version", next}, {"builds", published}}};
}

}  // namespace quilmor::devstore

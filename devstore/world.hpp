// Everything the store knows and remembers: the catalogue (fixed) and packed
// builds (newer ones may be published), the changing state of the sample user
// (tokens, library, wishlist, achievements, friends, notifications, presence),
// the presence of the other people, and the device sign-ins in progress. Every public function may be called from any
// thread of the HTTP server; one lock guards the changing state, and every change is saved to the state file when there
// is one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "builds.hpp"
#include "catalog.hpp"
#include "options.hpp"

namespace quilmor::devstore {

using OrderedJson = nlohmann::ordered_json;

// One answer of the launcher API: a status and its JSON body.
struct Reply {
    int status = 200;
    OrderedJson body;
};

Reply error_reply(int status, const std::string& message);

// What the confirmation page shows for a user code.
struct DevicePage {
    enum class Kind { Unknown, Expired, Pending, Approved, Denied } kind = Kind::Unknown;
    std::string user_code;
    std::string device_name;
};

class World {
  public:
    // `state_file` empty: nothing is saved. Otherwise the saved state is taken up
    // unless `options.fresh` is set.
    World(const Catalog& catalog, Builds& builds, const Options& options, std::filesystem::path state_file);

    // The address the service answers on, e.g. http://127.0.0.1:8787. Set once,
    // before the first request.
    void set_base_url(std::string url) { m_base = std::move(url); }
    const std::string& base_url() const { return m_base; }
    const Catalog& catalog() const { return m_catalog; }
    const Builds& builds() const { return m_builds; }

    // Device sign-in.
    Reply device_start(const OrderedJson& body);
    Reply device_token(const OrderedJson& body);
    DevicePage device_page(const std::string& user_code);
    DevicePage decide(const std::string& user_code, bool approve);

    bool token_valid(const std::string& token);
    Reply logout(const std::string& token);

    // The launcher API. `signed_in` tells the public calls whether to add the
    // sample user's own data (wishlist flags, playtime, unlocked achievements).
    Reply me();
    Reply presence(const OrderedJson& body);
    Reply notifications();
    Reply mark_notifications_read();
    Reply home();
    Reply catalog_search(const std::string& q, const std::string& genre, const std::string& platform,
                         const std::string& sort);
    Reply game(const std::string& slug, bool signed_in);
    Reply manifest(const std::string& slug, const std::string& platform, bool signed_in);
    // The last byte of a build went out: when the signed-in user asked for its
    // manifest, the game now counts as downloaded in their library.
    void build_downloaded(const std::string& build_id);
    Reply session(const std::string& slug);
    Reply wishlist(const OrderedJson& body);
    Reply library();
    Reply friends();
    Reply friend_action(const OrderedJson& body);
    Reply users(const std::string& q);
    Reply unlock(const OrderedJson& body);
    Reply playtime(const OrderedJson& body);

    // The control routes (/dev/…): things that happen in the store while the
    // launcher runs, so that it can be seen reacting. Their bodies are checked
    // like the launcher's.
    // {"from": user id or name}: that person asks the sample user to be friends.
    Reply control_friend_request(const OrderedJson& body);
    // {"type", "actor"?, "game"?, "achievement"?, "read"?}: a notification
    // arrives; it changes nothing else.
    Reply control_notification(const OrderedJson& body);
    // {"user", "online"?, "playing"?: slug or null}: another person comes
    // online, goes offline or starts or stops a game.
    Reply control_presence(const OrderedJson& body);
    // {"game", "platform"?, "version"?}: a newer build of the game is
    // published, for one platform or all it has builds for.
    Reply control_publish(const OrderedJson& body);

    // For the web pages.
    std::string web_url(const Game& game) const;
    std::string profile_url(const User& user) const;
    std::string store_page_url(const Game& game) const;

  private:
    struct Owned {
        std::uint64_t playtime = 0;
        std::int64_t last_played = 0;
        std::int64_t added = 0;
    };
    struct Note {
        std::string id, type, game, achievement, actor;
        bool read = false;
        std::int64_t at = 0;
    };
    struct Device {
        std::string device_code, user_code, name, token;
        std::int64_t expires = 0;
        DevicePage::Kind kind = DevicePage::Kind::Pending;
    };
    struct Activity {
        ActivitySeed seed;
        std::int64_t at = 0;
    };
    struct Presence {
        bool online = false;
        std::string playing;  // slug
    };

    std::unique_lock<std::mutex> enter();
    void seed_from_catalog();
    bool load_state();
    void save_locked();
    void settle_requests_locked(std::int64_t now);
    void add_note_locked(Note note);
    int unread_locked() const;
    Presence presence_of(const User& u) const;
    const User* person(const std::string& id_or_name) const;

    OrderedJson user_json(const User& u) const;
    OrderedJson me_json() const;
    OrderedJson summary_json(const Game& g) const;
    OrderedJson detail_json(const Game& g, bool signed_in) const;
    OrderedJson achievement_json(const Game& g, const Achievement& a, bool signed_in) const;
    OrderedJson note_json(const Note& n) const;
    std::vector<std::string> platforms_of(const Game& g) const;

    const Catalog& m_catalog;
    Builds& m_builds;
    const Options& m_options;
    std::filesystem::path m_state_file;
    std::string m_base;
    std::vector<Activity> m_activity;

    std::mutex m_mutex;
    // Changing state, under m_mutex.
    std::set<std::string> m_tokens;
    std::map<std::string, Owned> m_owned;  // by slug
    // Games the sample user has bought: the catalogue's library and --owns.
    // Playing a game (its free browser version too) buys nothing.
    std::set<std::string> m_purchased;
    std::set<std::string> m_manifests_asked;                                // build ids the signed-in user asked for
    std::vector<std::string> m_wishlist;                                    // slugs, most recent first
    std::map<std::string, std::map<std::string, std::int64_t>> m_unlocked;  // slug -> achievement -> time
    std::vector<std::string> m_friends, m_incoming, m_outgoing, m_blocked;  // user ids
    std::map<std::string, std::int64_t> m_outgoing_since;
    std::vector<Note> m_notes;  // newest first
    std::uint64_t m_next_note = 1;
    bool m_online = false;
    std::string m_playing;                    // game id
    std::map<std::string, Device> m_devices;  // by device code
    std::set<std::string> m_game_tokens;
    // Changed by the control routes and, like presence, not saved.
    std::map<std::string, Presence> m_presence;     // by user id; absent: as the catalogue says
    std::map<std::string, std::string> m_versions;  // by slug: the version last published
};

}  // namespace quilmor::devstore

// Fixtures for the install tests: archives written with libarchive's writer,
// and a store-and-build host on the loopback interface whose faults each
// test programs (drop the connection, ignore Range, answer another status,
// serve other bytes, hold the body at a gate).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/bytes.hpp"
#include "support/loopback_server.hpp"

namespace quilmor::test {

enum class ArchiveFormat { ZipDeflate, ZipStore, TarGz, TarPlain };

struct ArchiveEntry {
    enum class Type { File, Dir, Symlink, Hardlink, Fifo, Chardev };
    std::string name;
    Type type = Type::File;
    std::string data;
    // When set, the file holds this many zero bytes (written in blocks).
    uint64_t zeros = 0;
    std::string link;
    unsigned perm = 0644;
    int64_t mtime = 1600000000;
};

ArchiveEntry file_entry(std::string name, std::string data, unsigned perm = 0644);
ArchiveEntry dir_entry(std::string name);
ArchiveEntry link_entry(ArchiveEntry::Type type, std::string name, std::string target);
ArchiveEntry special_entry(ArchiveEntry::Type type, std::string name);

// The archive's bytes.
std::string make_archive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries);

// Every path below `root`, relative, sorted; `skip` (relative) and what lies
// below it left out.
std::vector<std::string> tree(const std::filesystem::path& root, const std::string& skip = "");

// Compares bytes without printing megabytes when they differ.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected);

// A store service and build host in one. Serves:
//   GET /api/launcher/games/<slug>           the details set for the slug
//   GET /api/launcher/games/<slug>/manifest  the manifest set for the slug
//   GET /builds/<name>                       the build bytes, with Range
//   GET /hop/<n>                             a redirect chain n long to /builds/game
class BuildHost {
  public:
    struct Faults {
        // Close the connection after this many body bytes of a response.
        std::optional<size_t> drop_after;
        // Answer every request with the whole file and status 200.
        bool ignore_range = false;
        // Answer with this status and no body.
        int status = 0;
        // Serve these bytes instead of the build (Range still applies).
        std::optional<std::string> wrong_bytes;
        // Hold the body after this many bytes until open_gate().
        std::optional<size_t> gate_at;
        // Send the body in pieces of this size, so that a client sees many chunks.
        size_t piece = 64 * 1024;
        // Pause this long between pieces.
        std::chrono::milliseconds piece_delay{0};
        // Send this many filler bytes after the build, counted in the
        // Content-Length.
        size_t extra = 0;
        // Send the build, then filler for ever, chunked (no Content-Length).
        bool endless = false;
    };

    struct Seen {
        std::string path;
        std::string range;
        std::string user_agent;
        std::string authorization;
        std::string platform;
    };

    explicit BuildHost(std::string build);
    ~BuildHost();

    void set_faults(const Faults& faults);
    void set_build(std::string build);
    // The manifest's data for the slug, answered with `status`.
    void set_manifest(const std::string& slug, nlohmann::ordered_json data, int status = 200);
    // The game's details for the slug (decoded from the path), answered with `status`.
    void set_details(const std::string& slug, nlohmann::ordered_json data, int status = 200);
    // A manifest naming this host's build with its real size and hash.
    nlohmann::ordered_json manifest_for(const std::string& archive, const std::string& build_id = test_build_id) const;
    void open_gate();

    std::string base_url() const { return m_server.base_url(); }
    std::string build_url() const { return base_url() + "/builds/game"; }
    std::vector<Seen> seen() const;
    std::vector<Seen> build_requests() const;
    // Bytes of build bodies written to clients so far.
    size_t body_bytes_sent() const;

    static constexpr const char* test_build_id = "0a1b2c3d-1111-2222-3333-444455556666";

  private:
    // By slug: the status and the JSON body to answer.
    using GameAnswers = std::map<std::string, std::pair<int, nlohmann::ordered_json>>;
    void answer_game_call(const GameAnswers& answers, const httplib::Request& req, httplib::Response& res);
    void serve_build(const httplib::Request& req, httplib::Response& res);

    LoopbackServer m_server;
    mutable std::mutex m_lock;
    std::condition_variable m_gate_changed;
    bool m_gate_open = false;
    bool m_stopping = false;
    std::string m_build;
    Faults m_faults;
    std::vector<Seen> m_seen;
    size_t m_body_sent = 0;
    GameAnswers m_manifests;
    GameAnswers m_details;
};

}  // namespace quilmor::test

/*
 * Builds test archives in memory with libarchive's writer and serves bytes over a loopback HTTP
 * server that misbehaves as the test asks. The entry helpers fill in descriptions that one writer
 * turns into a zip or tar string, and that string becomes the host's build. The host answers game
 * calls from per-slug maps and build requests from a snapshot of the current faults, recording
 * both kinds of request. Handlers share those maps, the faults, the gate and the counters with the
 * test, so one mutex guards them. A gated body waits until the test opens the gate, which
 * programming new faults closes again.
 */
#include "install/install_fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace quilmor::test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

ArchiveEntry file_entry(std::string name, std::string data, unsigned perm) {
    ArchiveEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.perm = perm;
    return e;
}

ArchiveEntry dir_entry(std::string name) {
    ArchiveEntry e;
    e.name = std::move(name);
    e.type = ArchiveEntry::Type::Dir;
    e.perm = 0755;
    return e;
}

// Serves both symlinks and hard links; `type` decides which libarchive link field `target` ends up
// in.
ArchiveEntry link_entry(ArchiveEntry::Type type, std::string name, std::string target) {
    ArchiveEntry e;
    e.name = std::move(name);
    e.type = type;
    e.link = std::move(target);
    e.perm = 0777;
    return e;
}

ArchiveEntry special_entry(ArchiveEntry::Type type, std::string name) {
    ArchiveEntry e;
    e.name = std::move(name);
    e.type = type;
    return e;
}

namespace {

// Libarchive's write callback; `client` is the output string that make_archive hands to
// archive_write_open. Returning the full length tells libarchive that the whole block was taken.
la_ssize_t append_to_string(archive*, void* client, const void* buffer, size_t length) {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

// Libarchive's codes go down as they get worse, so ARCHIVE_OK and ARCHIVE_WARN pass, while
// ARCHIVE_FAILED and ARCHIVE_FATAL throw with the archive's own message.
void check(archive* a, int r, const char* what) {
    if (r < ARCHIVE_WARN) {
        throw std::runtime_error(std::string(what) + ": " +
                                 (archive_error_string(a) ? archive_error_string(a) : "libarchive error"));
    }
}

}  // namespace

// Writes the entries in the order given and throws on a libarchive failure. Names and link targets
// go to the writer as they are, so a test can ask for paths an ordinary packer would not produce.
std::string make_archive(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    switch (format) {
        case ArchiveFormat::ZipDeflate:
        case ArchiveFormat::ZipStore:
            check(a, archive_write_set_format_zip(a), "zip format");
            check(a,
                  archive_write_set_format_option(a, "zip", "compression",
                                                  format == ArchiveFormat::ZipStore ? "store" : "deflate"),
                  "zip compression");
            break;
        case ArchiveFormat::TarGz:
            check(a, archive_write_set_format_pax_restricted(a), "tar format");
            check(a, archive_write_add_filter_gzip(a), "gzip");
            break;
        case ArchiveFormat::TarPlain:
            check(a, archive_write_set_format_pax_restricted(a), "tar format");
            break;
    }
    // Whole blocks would pad the file; the exact bytes are all we want.
    archive_write_set_bytes_in_last_block(a, 1);
    check(a, archive_write_open(a, &out, nullptr, append_to_string, nullptr), "open");
    // One shared block keeps a large run of zeros from being held in memory as entry data. With
    // `zeros` at 2.5 MiB the loop below writes 1 MiB, 1 MiB and then 512 KiB.
    const std::string zero_block(1024 * 1024, '\0');
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_mtime(entry, e.mtime, 0);
        archive_entry_set_perm(entry, e.perm);
        // Stays 0 for everything but regular files, since the other types carry no data. For
        // files, a nonzero `zeros` wins over `data`, here and again when the body is written.
        uint64_t size = 0;
        switch (e.type) {
            case ArchiveEntry::Type::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                size = e.zeros > 0 ? e.zeros : e.data.size();
                break;
            case ArchiveEntry::Type::Dir:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case ArchiveEntry::Type::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.link.c_str());
                break;
            // A hard link is a regular-file header that names its target and has no body of its
            // own.
            case ArchiveEntry::Type::Hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.link.c_str());
                break;
            case ArchiveEntry::Type::Fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
            case ArchiveEntry::Type::Chardev:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdevmajor(entry, 1);
                archive_entry_set_rdevminor(entry, 3);
                break;
        }
        // The size has to be set before the header is written, because the header comes ahead of
        // the data.
        archive_entry_set_size(entry, static_cast<la_int64_t>(size));
        check(a, archive_write_header(a, entry), "header");
        if (e.type == ArchiveEntry::Type::File) {
            if (e.zeros > 0) {
                for (uint64_t left = e.zeros; left > 0;) {
                    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zero_block.size()));
                    // archive_write_data returns a byte count or a negative code, so any negative
                    // result is passed on as ARCHIVE_FATAL to make check throw.
                    if (archive_write_data(a, zero_block.data(), n) < 0) check(a, ARCHIVE_FATAL, "data");
                    left -= n;
                }
            } else if (!e.data.empty() && archive_write_data(a, e.data.data(), e.data.size()) < 0) {
                check(a, ARCHIVE_FATAL, "data");
            }
        }
        archive_entry_free(entry);
    }
    // Closing flushes the compressor and writes the archive's trailer, such as zip's central
    // directory, so `out` is complete only after this.
    check(a, archive_write_close(a), "close");
    archive_write_free(a);
    return out;
}

// A root that can't be opened gives an empty list, and an error on the way ends the walk with what
// was found so far. Sorting is needed because directory iteration has no set order.
std::vector<std::string> tree(const fs::path& root, const std::string& skip) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        // The added slash keeps the match to whole path parts: skipping "a" drops "a" and "a/b"
        // but keeps "ab".
        if (!skip.empty() && (rel == skip || rel.starts_with(skip + "/"))) {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // If one string is a prefix of the other, this ends at the shorter length: "abc" against
    // "abcd" reports byte 3.
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were expected; first difference at byte " << at;
}

// The routes are registered before the server starts. The slug pattern excludes slashes, so the
// details route can't take a manifest request.
BuildHost::BuildHost(std::string build) : m_build(std::move(build)) {
    auto& s = m_server.server();
    s.Get(R"(/api/launcher/games/([^/]+))",
          [this](const httplib::Request& req, httplib::Response& res) { answer_game_call(m_details, req, res); });
    s.Get(R"(/api/launcher/games/([^/]+)/manifest)",
          [this](const httplib::Request& req, httplib::Response& res) { answer_game_call(m_manifests, req, res); });
    s.Get(R"(/builds/(.+))", [this](const httplib::Request& req, httplib::Response& res) { serve_build(req, res); });
    s.Get(R"(/hop/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        // /hop/3 leads to /hop/2, then /hop/1, then the build: three redirects in all.
        const int n = std::stoi(req.matches[1]);
        res.status = 302;
        res.set_header("Location", n <= 1 ? build_url() : base_url() + "/hop/" + std::to_string(n - 1));
    });
    m_server.start();
}

// Opens the gate before stopping, so that a body held there need not wait out its timeout. The
// lock is released first because handlers need it to finish.
BuildHost::~BuildHost() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        m_gate_open = true;
    }
    m_gate_changed.notify_all();
    m_server.stop();
}

// Also closes the gate, so call open_gate() after this, not before. Responses already under way
// keep the faults they started with.
void BuildHost::set_faults(const Faults& faults) {
    std::lock_guard lock(m_lock);
    m_faults = faults;
    m_gate_open = false;
}

// Manifests made earlier keep the old build's hash and size; call manifest_for again if they
// should match.
void BuildHost::set_build(std::string build) {
    std::lock_guard lock(m_lock);
    m_build = std::move(build);
}

// `answers` is one of the two slug maps, read only under the lock taken here. The request is
// recorded before the lookup, so unknown slugs show up in seen() too.
void BuildHost::answer_game_call(const GameAnswers& answers, const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_lock);
    m_seen.push_back({req.path, req.get_header_value("Range"), req.get_header_value("User-Agent"),
                      req.get_header_value("Authorization"), req.get_param_value("platform")});
    auto it = answers.find(req.matches[1]);
    if (it == answers.end()) {
        res.status = 404;
        res.set_content(R"({"error":"Game not found"})", "application/json");
        return;
    }
    res.status = it->second.first;
    res.set_content(it->second.second.dump(), "application/json");
}

void BuildHost::set_manifest(const std::string& slug, Json data, int status) {
    std::lock_guard lock(m_lock);
    m_manifests[slug] = {status, std::move(data)};
}

void BuildHost::set_details(const std::string& slug, Json data, int status) {
    std::lock_guard lock(m_lock);
    m_details[slug] = {status, std::move(data)};
}

// Only builds the JSON; pass it to set_manifest to have it served. The hash and size come from the
// build as it is now and take no account of `wrong_bytes`.
Json BuildHost::manifest_for(const std::string& archive, const std::string& build_id) const {
    std::lock_guard lock(m_lock);
    Json m = Json::object();
    m["gameId"] = "g-1";
    m["title"] = "Space Rocks";
    m["version"] = "1.2.0";
    m["buildId"] = build_id;
    m["url"] = base_url() + "/builds/game";
    m["sha256"] = sha256_hex(m_build);
    m["sizeBytes"] = m_build.size();
    m["archive"] = archive;
    m["fileName"] = "builds/space-rocks.bin";
    m["launch"] = "";
    return m;
}

void BuildHost::open_gate() {
    {
        std::lock_guard lock(m_lock);
        m_gate_open = true;
    }
    m_gate_changed.notify_all();
}

std::vector<BuildHost::Seen> BuildHost::seen() const {
    std::lock_guard lock(m_lock);
    return m_seen;
}

// Takes no lock itself: seen() does, and the mutex is not recursive.
std::vector<BuildHost::Seen> BuildHost::build_requests() const {
    std::vector<Seen> out;
    for (auto& s : seen()) {
        if (s.path.starts_with("/builds/")) out.push_back(s);
    }
    return out;
}

size_t BuildHost::body_bytes_sent() const {
    std::lock_guard lock(m_lock);
    return m_body_sent;
}

// Copies the faults and bytes under the lock, then prepares the answer without it. The body is
// sent by `send`, which the HTTP library calls repeatedly after this method has returned.
void BuildHost::serve_build(const httplib::Request& req, httplib::Response& res) {
    Faults faults;
    std::string bytes;
    {
        std::lock_guard lock(m_lock);
        m_seen.push_back({req.path, req.get_header_value("Range"), req.get_header_value("User-Agent"),
                          req.get_header_value("Authorization"), ""});
        faults = m_faults;
        bytes = faults.wrong_bytes ? *faults.wrong_bytes : m_build;
    }
    // We answer ranges ourselves, so each test decides how; the library
    // would otherwise cut the body to the requested range on its own.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (faults.status != 0) {
        res.status = faults.status;
        return;
    }
    size_t start = 0;
    // Inclusive, as in a Content-Range header.
    size_t last = bytes.empty() ? 0 : bytes.size() - 1;
    const std::string range = req.get_header_value("Range");
    if (!range.empty() && !faults.ignore_range) {
        // "bytes=N-" (a resumed download) or "bytes=N-M" (a repair's piece).
        const size_t dash = range.find('-');
        // The number starts after the six characters of "bytes=". For "bytes=100-199" on a
        // 150-byte build, start is 100, last is cut to 149, and 50 bytes go out as "bytes
        // 100-149/150".
        start = std::stoull(range.substr(6, dash - 6));
        // A client that already holds the whole build and asks for the rest lands here, as does
        // any range on an empty build.
        if (start >= bytes.size()) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(bytes.size()));
            return;
        }
        if (dash + 1 < range.size()) last = std::min<size_t>(std::stoull(range.substr(dash + 1)), bytes.size() - 1);
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(last) + "/" +
                                            std::to_string(bytes.size()));
    } else {
        res.status = 200;
    }
    // Shared ownership keeps the bytes alive for `send` after this method's locals are gone.
    auto body = std::make_shared<std::string>(bytes.substr(start, last + 1 - start));
    // Past the build's bytes comes filler: a megabyte of it, sent again and again.
    static const std::string filler(1024 * 1024, 'x');
    // `offset` counts from the start of this response's body, not of the build, so `drop_after`
    // and `gate_at` do too on a resumed download. Returning false makes the library abandon the
    // response.
    const auto send = [this, body, faults](size_t offset, size_t length, httplib::DataSink& sink) {
        const size_t limit = faults.drop_after.value_or(SIZE_MAX);
        if (offset >= limit) return false;
        if (faults.gate_at && offset >= *faults.gate_at) {
            std::unique_lock lock(m_lock);
            // Waiting releases the mutex, so open_gate() can get in. After 20 seconds the body
            // goes on even if the gate is still closed.
            m_gate_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_gate_open; });
        }
        size_t n = std::min({length, faults.piece, limit - offset});
        // Ends a piece exactly at the gate. With the gate at 100000 and pieces of 65536, the
        // second piece shrinks to 34464 bytes and the next call waits.
        if (faults.gate_at && offset < *faults.gate_at) n = std::min(n, *faults.gate_at - offset);
        const char* from = nullptr;
        if (offset < body->size()) {
            // Stops at the end of the build, so filler never shares a piece with real bytes.
            n = std::min(n, body->size() - offset);
            from = body->data() + offset;
        } else {
            n = std::min(n, filler.size());
            from = filler.data();
        }
        if (faults.piece_delay.count() > 0) std::this_thread::sleep_for(faults.piece_delay);
        if (!sink.write(from, n)) return false;
        std::lock_guard lock(m_lock);
        // Counted only after a successful write; filler counts as well.
        m_body_sent += n;
        return true;
    };
    if (faults.endless) {
        // Chunked sending has no remaining length to pass, so SIZE_MAX leaves the piece size and
        // the other faults as the limits.
        res.set_chunked_content_provider("application/octet-stream", [send](size_t offset, httplib::DataSink& sink) {
            return send(offset, SIZE_MAX, sink);
        });
        return;
    }
    // The declared length includes the extra filler but ignores `drop_after`, so a dropped body
    // falls short of its Content-Length.
    res.set_content_provider(body->size() + faults.extra, "application/octet-stream", send);
}

}  // namespace quilmor::test

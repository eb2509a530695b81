#include "install/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/launcher.hpp"
#include "install/blocking.hpp"
#include "install/downloads.hpp"
#include "install/hash.hpp"
#include "install/jobs.hpp"
#include "install/paths.hpp"
#include "install/progress.hpp"
#include "os/config.hpp"
#include "os/env.hpp"
#include "os/files.hpp"
#include "os/sys_error.hpp"
#include "os/unique_fd.hpp"
#include "os/volume.hpp"
#include "store/json_read.hpp"

namespace quilmor::install {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view offline_text = "You’re offline – connect to the internet to install games.";
constexpr std::string_view no_download_text = "Could not get the download";
constexpr std::string_view unreadable_manifest_text =
    "The store’s answer about this game could not be read – try again.";
constexpr std::string_view corrupted_text = "Download was corrupted (SHA-256 mismatch) – please try again.";
constexpr std::string_view too_long_text = "Download was larger than announced – please try again.";
constexpr auto progress_interval = std::chrono::milliseconds(150);
// Bytes gathered before they go on to the disk and the digest: one write and
// one hand-off per mebibyte, not one per network read of a few kilobytes.
constexpr size_t block_bytes = 1024 * 1024;
// Bytes received but not yet both on disk and hashed. Enough to ride out a
// slow write without stalling the connection, small enough that a 1 GiB
// build costs the launcher a few megabytes.
constexpr size_t max_queued_bytes = 8 * 1024 * 1024;
// How long a consumer with nothing queued waits before it takes the block
// being filled as it is.
constexpr auto partial_wait = std::chrono::milliseconds(20);

// Writes a download to the partial file and hashes it, on the blocking pool,
// so the connection is read while the disk and the digest work. Writing and
// hashing are two tasks that go through the same blocks side by side: one
// after the other they would take as long as both together. A resumed
// file's existing bytes are hashed first, so the digest always covers the
// whole file. One producer (the job's task) and two consumers.
class PartWriter {
  public:
    PartWriter(os::Executor& executor, os::UniqueFd fd, uint64_t existing, DownloadFollower* follower)
        : m_state(std::make_shared<State>()) {
        State& s = *m_state;
        s.existing = existing;
        s.follower = follower;
        if (existing > 0) {
            // The digest reads the kept bytes while the writer appends: a
            // descriptor of its own, so neither closes the other's.
            s.prefix_fd = os::UniqueFd{::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)};
            if (!s.prefix_fd) s.fail_with("Disk write failed: " + os::describe_errno(errno));
        }
        s.fd = std::move(fd);
        spawn(executor, [](State& state) { state.write_loop(); });
        spawn(executor, [](State& state) { state.hash_loop(); });
    }

    ~PartWriter() { (void)finish(); }
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    // Copies a chunk in, handing on each full block, and waits while too
    // much is queued. False once the writer has failed (the chunk is then
    // dropped).
    bool push(std::string_view chunk) { return m_state->fill(chunk); }

    bool failed() const {
        std::lock_guard lock(m_state->lock);
        return m_state->failed;
    }

    struct Outcome {
        std::optional<std::string> error;
        std::string sha256;
    };

    // Hands on what is gathered, waits until every byte is written and
    // hashed, closes the file, and gives the first failure or the digest of
    // the whole file. Idempotent.
    Outcome finish() {
        State& s = *m_state;
        std::unique_lock lock(s.lock);
        s.hand_on_filling();
        s.closing = true;
        s.changed.notify_all();
        s.changed.wait(lock, [&] { return s.running == 0; });
        return {s.error, s.digest};
    }

  private:
    struct Block {
        std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(block_bytes);
        size_t size = 0;
        // Consumers that have yet to finish with it.
        int pending = 0;
    };

    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::unique_ptr<Block>> blocks;
        std::vector<Block*> spare;
        std::deque<Block*> to_write;
        std::deque<Block*> to_hash;
        // The block the producer copies into; queued when full, at the end,
        // or when a consumer runs dry.
        Block* filling = nullptr;
        size_t queued_bytes = 0;
        int running = 2;
        bool closing = false;
        bool failed = false;
        std::optional<std::string> error;
        std::string digest;
        os::UniqueFd fd;
        os::UniqueFd prefix_fd;
        uint64_t existing = 0;
        DownloadFollower* follower = nullptr;

        void fail_with(std::string message) {
            std::lock_guard guard(lock);
            if (!failed) error = std::move(message);
            failed = true;
            // Blocks still queued are never released one by one: they stay
            // with `blocks` until the writer goes.
            to_write.clear();
            to_hash.clear();
            changed.notify_all();
        }

        // Copies `chunk` into the block being filled, under the lock, so a
        // consumer with nothing to do can take a part-filled block.
        bool fill(std::string_view chunk) {
            std::unique_lock guard(lock);
            while (!chunk.empty()) {
                if (filling == nullptr) {
                    changed.wait(guard, [&] { return failed || queued_bytes < max_queued_bytes; });
                    if (failed) return false;
                    if (spare.empty()) {
                        filling = blocks.emplace_back(std::make_unique<Block>()).get();
                    } else {
                        filling = spare.back();
                        spare.pop_back();
                    }
                }
                const size_t n = std::min(chunk.size(), block_bytes - filling->size);
                std::memcpy(filling->bytes.get() + filling->size, chunk.data(), n);
                filling->size += n;
                chunk.remove_prefix(n);
                if (filling->size == block_bytes) {
                    hand_on_filling();
                    changed.notify_all();
                }
            }
            return !failed;
        }

        // Queues the block being filled for both consumers. Called with the
        // lock held.
        void hand_on_filling() {
            if (filling == nullptr || filling->size == 0 || failed) return;
            Block* b = std::exchange(filling, nullptr);
            b->pending = 2;
            queued_bytes += b->size;
            to_write.push_back(b);
            to_hash.push_back(b);
        }

        // The next block of `queue`; none when the download is over. A
        // consumer that has waited a moment with nothing queued takes the
        // part-filled block: the bytes of a stalled connection reach the
        // file, while a fast one still goes on in whole blocks.
        Block* next(std::deque<Block*>& queue) {
            std::unique_lock guard(lock);
            for (;;) {
                if (changed.wait_for(guard, partial_wait, [&] { return !queue.empty() || closing || failed; })) break;
                if (filling != nullptr && filling->size > 0) {
                    hand_on_filling();
                    changed.notify_all();
                }
            }
            if (queue.empty() || failed) return nullptr;
            Block* b = queue.front();
            queue.pop_front();
            return b;
        }

        void release(Block* b) {
            {
                std::lock_guard guard(lock);
                if (failed || --b->pending > 0) return;
                queued_bytes -= b->size;
                b->size = 0;
                spare.push_back(b);
            }
            changed.notify_all();
        }

        void done() {
            {
                std::lock_guard guard(lock);
                --running;
            }
            changed.notify_all();
        }

        void write_loop() {
            uint64_t on_disk = existing;
            while (Block* b = next(to_write)) {
                if (const int err = os::write_all(fd.get(), std::string_view(b->bytes.get(), b->size)); err != 0) {
                    fail_with("Disk write failed: " + os::describe_errno(err));
                    break;
                }
                on_disk += b->size;
                if (follower != nullptr) follower->grew(on_disk);
                release(b);
            }
            // A write the file system only refuses at close (a full disk on
            // some of them) makes the file shorter than its digest says.
            if (const int err = fd.close(); err != 0) fail_with("Disk write failed: " + os::describe_errno(err));
            done();
        }

        void hash_loop() {
            Sha256 sha;
            if (existing > 0 && prefix_fd) {
                Status primed = hash_prefix(prefix_fd.get(), existing, sha);
                prefix_fd.reset();
                if (!primed.ok()) fail_with(primed.error());
            }
            while (Block* b = next(to_hash)) {
                sha.update(std::string_view(b->bytes.get(), b->size));
                release(b);
            }
            std::string hex = sha.hex_digest();
            {
                std::lock_guard guard(lock);
                if (!failed) digest = std::move(hex);
            }
            done();
        }
    };

    // Runs `loop` on the blocking pool. When the pool drops the task unrun
    // (the runtime is shutting down), the writer fails and counts it as
    // done, so nobody waits forever.
    void spawn(os::Executor& executor, void (*loop)(State&)) {
        struct Guard {
            explicit Guard(std::shared_ptr<State> s) : state(std::move(s)) {}
            ~Guard() {
                if (ran) return;
                state->fail_with("blocking task failed: the task runner stopped");
                state->done();
            }
            Guard(const Guard&) = delete;
            Guard& operator=(const Guard&) = delete;
            std::shared_ptr<State> state;
            bool ran = false;
        };
        auto guard = std::make_shared<Guard>(m_state);
        executor.spawn_blocking([guard, loop] {
            guard->ran = true;
            loop(*guard->state);
        });
    }

    std::shared_ptr<State> m_state;
};

enum class Stop { None, Paused, Cancelled, WriteFailed, OpenFailed, TooLong, NoSpace };

// Without an announced size, the most a download may bring: no build of a
// game comes near it, and it keeps a body that never ends from running on.
constexpr uint64_t unknown_size_ceiling = uint64_t{256} << 30;

// The room a download of unknown size may take on the downloads folder's
// volume: its free space, less what the volume keeps for everything else (a
// hundredth, at most 64 MiB), as unpacking keeps it.
uint64_t unknown_size_room(const fs::path& folder) {
    const std::optional<os::VolumeSpace> volume = os::volume_space(folder);
    if (!volume) return unknown_size_ceiling;
    const uint64_t reserve = std::min<uint64_t>(volume->total_bytes / 100, uint64_t{64} << 20);
    return volume->free_bytes > reserve ? volume->free_bytes - reserve : 0;
}

uint64_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

uint64_t to_u64_saturating(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

// One download of a build into its partial file: what the HTTP client's two
// callbacks (the answer's status, then each piece of the body) share, and the
// outcome they leave, read by end() once the client returns.
class BuildDownload {
  public:
    BuildDownload(const InstallContext& ctx, const DownloadTarget& target, const ControlFlag& flag, uint64_t throttle,
                  DownloadFollower* follower, fs::path part, uint64_t received)
        : m_ctx(ctx),
          m_target(target),
          m_flag(flag),
          m_throttle(throttle),
          m_follower(follower),
          m_part(std::move(part)),
          m_received(received) {}

    // The answer's status is known: opens the partial file (appending to
    // what is kept when the server honoured the range). False stops the
    // transfer.
    bool begin(long status) {
        m_delivered = true;
        bool append = false;
        if (status == 200) {
            // The range was ignored: the server sends the whole file.
            m_received = 0;
        } else if (status >= 201 && status <= 299) {
            append = m_received > 0;
        } else {
            return false;
        }
        os::UniqueFd fd{::open(m_part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644)};
        if (!fd) {
            m_open_error = os::describe_errno(errno);
            m_stop = Stop::OpenFailed;
            return false;
        }
        const uint64_t kept = append ? m_received : 0;
        if (m_follower != nullptr) m_follower->begin(m_part, kept);
        m_writer = std::make_unique<PartWriter>(m_ctx.executor, std::move(fd), kept, m_follower);
        m_start_received = m_received;
        if (m_target.total == 0) m_room = unknown_size_room(m_part.parent_path());
        m_started = Clock::now();
        m_last_emit = m_started;
        return true;
    }

    // A piece of the body. False stops the transfer, with the reason kept.
    bool take(std::string_view chunk) {
        switch (control_of(m_flag)) {
            case Control::Pause:
                m_stop = Stop::Paused;
                return false;
            case Control::Cancel:
                m_stop = Stop::Cancelled;
                return false;
            case Control::Run:
                break;
        }
        const uint64_t total = m_target.total;
        // A body longer than the manifest's size can only fail the hash, and
        // one that never ends would fill the disk: the first byte too many
        // ends the download. Without a size, the volume's room (measured when
        // the body began) and a ceiling bound it.
        if (total != 0 && chunk.size() > total - m_received) {
            m_stop = Stop::TooLong;
            return false;
        }
        if (total == 0 && chunk.size() > m_room) {
            m_stop = Stop::NoSpace;
            return false;
        }
        if (total == 0 && chunk.size() > unknown_size_ceiling - std::min(m_received, unknown_size_ceiling)) {
            m_stop = Stop::TooLong;
            return false;
        }
        if (total == 0) m_room -= chunk.size();
        if (!m_writer->push(chunk)) {
            m_stop = Stop::WriteFailed;
            return false;
        }
        m_received += chunk.size();
        const uint64_t got = m_received - m_start_received;
        if (m_throttle != 0) {
            const double wait = static_cast<double>(got) / static_cast<double>(m_throttle) - seconds_since(m_started);
            if (wait > 0) {
                std::this_thread::sleep_for(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait)));
            }
        }
        const auto now = Clock::now();
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last_emit) >= progress_interval) {
            m_last_emit = now;
            const double elapsed = std::max(seconds_since(m_started), 0.001);
            emit_progress(m_ctx.events, m_target.slug, phase::downloading, m_received, total,
                          to_u64_saturating(static_cast<double>(got) / elapsed));
        }
        return true;
    }

    // What the transfer came to, once the client has returned.
    Result<Downloaded> end(const api::HttpResult& result) {
        if (m_stop == Stop::OpenFailed) return fail(m_open_error);

        // A body that broke off counts as an arrived item: the flag is looked
        // at first, so a pause or cancel wins over the error.
        const bool response_ok = result.got_response && result.status >= 200 && result.status <= 299;
        if (m_stop == Stop::None && result.failed && response_ok) {
            if (control_of(m_flag) == Control::Pause) m_stop = Stop::Paused;
            if (control_of(m_flag) == Control::Cancel) m_stop = Stop::Cancelled;
        }

        PartWriter::Outcome written;
        if (m_writer) written = m_writer->finish();

        switch (m_stop) {
            case Stop::Paused:
                // A write that failed before the pause would leave fewer bytes
                // on disk than we would report; say what went wrong instead.
                if (written.error) return fail(*written.error);
                emit_progress(m_ctx.events, m_target.slug, phase::paused, m_received, m_target.total, 0);
                return paused();
            case Stop::Cancelled:
                os::remove_leftover(m_part);
                return cancelled();
            case Stop::WriteFailed:
                return fail(written.error.value_or("Disk write failed"));
            case Stop::TooLong:
                // Which of its bytes are wrong nobody can tell; as for a
                // checksum mismatch, the file goes.
                os::remove_leftover(m_part);
                return fail(std::string(too_long_text));
            case Stop::NoSpace:
                // Of a size nobody announced, it would have filled the disk.
                os::remove_leftover(m_part);
                return fail(os::describe_errno(ENOSPC));
            case Stop::OpenFailed:
            case Stop::None:
                break;
        }

        // Resume helps when the body had begun: the bytes so far are kept. An
        // answer whose headers could not even be read would fail the same way again.
        if (result.failed && response_ok && m_delivered) {
            return fail("Connection lost: " + result.error + " – press Resume to continue");
        }
        if (result.failed && response_ok) return fail("Download failed: " + result.error);
        // No response we could look at (no connection, too many redirects, a
        // bad address): the request itself failed.
        if (result.failed && !m_delivered) return fail("Download failed: " + result.error);
        if (!response_ok) return fail("Download failed: HTTP " + std::to_string(result.status));
        if (written.error) return fail(*written.error);
        Downloaded out;
        out.part = m_part;
        out.received = m_received;
        if (m_writer) out.sha256 = written.sha256;
        return out;
    }

  private:
    const InstallContext& m_ctx;
    const DownloadTarget& m_target;
    const ControlFlag& m_flag;
    const uint64_t m_throttle;
    DownloadFollower* const m_follower;
    const fs::path m_part;
    uint64_t m_received;

    std::unique_ptr<PartWriter> m_writer;
    Stop m_stop = Stop::None;
    bool m_delivered = false;
    std::string m_open_error;
    uint64_t m_start_received = 0;
    uint64_t m_room = 0;
    Clock::time_point m_started;
    Clock::time_point m_last_emit;
};

}  // namespace

BuildManifest read_manifest(const Json& data) {
    BuildManifest m;
    m.url = store::member_text_or_empty(data, "url");
    m.build_id = store::member_text_or_empty(data, "buildId");
    m.sha256 = lower_text(store::member_text_or_empty(data, "sha256"));
    m.file_name = store::member_text_or_empty(data, "fileName");
    m.archive = store::member_text_or_empty(data, "archive");
    m.launch = store::member_text_or_empty(data, "launch");
    m.game_id = store::member_text_or_empty(data, "gameId");
    m.title = store::member_text_or_empty(data, "title");
    m.version = store::member_text_or_empty(data, "version");
    if (data.is_object()) {
        auto it = data.find("sizeBytes");
        if (it != data.end() && it->is_number_unsigned()) m.size_bytes = it->get<uint64_t>();
        // A non-negative value may also arrive typed as signed.
        if (it != data.end() && it->is_number_integer() && !it->is_number_unsigned() && it->get<int64_t>() >= 0) {
            m.size_bytes = static_cast<uint64_t>(it->get<int64_t>());
        }
    }
    return m;
}

std::string_view platform_or_native(std::string_view platform) {
    return platform.empty() ? config::platform_key : platform;
}

std::string manifest_path(const std::string& slug, std::string_view platform) {
    return "/api/launcher/games/" + api::path_segment(slug) +
           "/manifest?platform=" + std::string(platform_or_native(platform));
}

Result<Json> fetch_manifest(store::Store& store, const std::string& slug, std::string_view platform) {
    const api::ApiResponse r = api::launcher_request(store, "GET", manifest_path(slug, platform), std::nullopt);
    // Never install from the cache: the build it names may be long gone.
    if (r.offline) return fail(std::string(offline_text));
    if (r.status != 200) {
        if (auto error = store::member_text(r.data, "error")) return fail(std::move(*error));
        return fail(std::string(no_download_text));
    }
    // A cut-off or garbled answer is the store's fault, not the game's name.
    if (!r.data.is_object()) return fail(std::string(unreadable_manifest_text));
    return r.data;
}

uint64_t parse_throttle(std::optional<std::string_view> value) {
    if (!value) return 0;
    std::string_view v = *value;
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return 0;
    for (char c : v) {
        if (c < '0' || c > '9') return 0;
    }
    uint64_t out = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || end != v.data() + v.size()) return 0;
    return out;
}

uint64_t throttle_from_environment() { return parse_throttle(os::env_text("QUILMOR_DL_THROTTLE")); }

api::HttpOptions download_http_options() {
    api::HttpOptions o;
    o.connect_timeout = std::chrono::seconds(10);
    o.total_timeout = std::chrono::milliseconds(0);
    o.max_redirects = 5;
    o.stall_timeout = std::chrono::seconds(60);
    return o;
}

Result<Downloaded> download_build(const InstallContext& ctx, const DownloadTarget& target, const ControlFlag& flag,
                                  const DownloadTuning& tuning, DownloadFollower* follower) {
    if (!is_valid_slug(target.slug) || !is_valid_build_id(target.build_id)) {
        return fail(std::string(invalid_identifier_text));
    }
    const fs::path downloads = downloads_dir(target.library_dir);
    std::error_code ec;
    fs::create_directories(downloads, ec);
    if (ec) return fail("Library folder is not writable: " + os::describe(ec));

    Downloaded out;
    out.part = part_path(target.library_dir, target.slug, target.build_id);

    // Partial files of other builds of this game are downloads the store no
    // longer offers.
    {
        std::error_code list_ec;
        fs::directory_iterator it(downloads, list_ec);
        for (; !list_ec && it != fs::directory_iterator(); it.increment(list_ec)) {
            if (part_slug(it->path().filename().string()) != target.slug) continue;
            if (it->path() == out.part) continue;
            os::remove_leftover(it->path());
        }
    }

    const uint64_t total = target.total;
    uint64_t received = file_size_or_zero(out.part);
    if (total != 0 && received > total) {
        os::remove_leftover(out.part);
        received = 0;
    } else if (total != 0 && received == total) {
        out.received = received;
        return out;
    }

    api::HttpRequest request;
    request.url = target.url;
    // An empty value makes the HTTP client leave out its own User-Agent:
    // the build host learns nothing about the launcher.
    request.headers.emplace_back("User-Agent", "");
    if (received > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(received) + "-");

    BuildDownload download(ctx, target, flag, tuning.throttle, follower, out.part, received);
    const api::HttpClient client(tuning.http);
    const api::HttpResult result = client.stream(
        request, [&](long status, const api::HttpHeaders&) { return download.begin(status); },
        [&](std::string_view chunk) { return download.take(chunk); });
    return download.end(result);
}

Status verify_build(const InstallContext& ctx, const std::string& slug, const Downloaded& file, uint64_t total,
                    const std::string& expected_sha256) {
    emit_progress(ctx.events, slug, phase::verifying, file.received, total, 0);
    std::string actual;
    if (file.sha256) {
        actual = *file.sha256;
    } else {
        const fs::path part = file.part;
        Result<std::string> hashed =
            run_blocking<std::string>(ctx.executor, [part]() -> Result<std::string> { return hash_file(part); });
        if (!hashed.ok()) return hashed.failure();
        actual = std::move(hashed.value());
    }
    if (expected_sha256.empty() || expected_sha256 == actual) return ok_status();
    os::remove_leftover(file.part);
    return fail(std::string(corrupted_text));
}

}  // namespace quilmor::install

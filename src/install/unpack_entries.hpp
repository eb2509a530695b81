// What both drivers do with an entry: plan it from its header, claim its
// place in the layout, make its folders and write its file within the
// room left, and make the links last.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "install/extract.hpp"
#include "install/unpack_names.hpp"
#include "install/unpack_sources.hpp"
#include "install/write_behind.hpp"
#include "os/result.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::install::unpack {

namespace fs = std::filesystem;
using os::UniqueFd;

// libarchive converts entry names that an archive marks as UTF-8 (as ZIP
// tools do for any non-ASCII name) to the thread's locale; in the "C" locale
// a command-line run starts with, that conversion fails and so would the
// install. Unpacking therefore runs in a UTF-8 locale of its own, set for
// the unpacking thread only.
class Utf8LocaleScope {
  public:
    Utf8LocaleScope() {
        static const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8 != static_cast<locale_t>(nullptr)) m_previous = uselocale(utf8);
    }
    ~Utf8LocaleScope() {
        if (m_previous != static_cast<locale_t>(nullptr)) uselocale(m_previous);
    }
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

  private:
    locale_t m_previous = static_cast<locale_t>(nullptr);
};

// What the unpacked files may still take. Shared by the unpacking threads.
class Budget {
  public:
    Budget(uint64_t space, uint64_t block) : m_space(space), m_block(block) {}
    // What a file takes beyond its bytes, at most: its last, partly filled
    // block. Counting bytes alone, thousands of small files would fill the
    // volume while the count still says there is room.
    uint64_t block() const { return m_block; }
    // Takes `bytes` from what is left; false (nothing taken) when they do not fit.
    bool take(uint64_t bytes) {
        uint64_t used = m_used.load();
        do {
            if (bytes > m_space - used) return false;
        } while (!m_used.compare_exchange_weak(used, used + bytes));
        return true;
    }
    bool fits(uint64_t bytes) const { return bytes <= m_space - m_used.load(); }

  private:
    const uint64_t m_space;
    const uint64_t m_block;
    std::atomic<uint64_t> m_used{0};
};

Status no_space();

// Opens the folder `parts` names below the staging folder, one component at
// a time and none of them through a link, making those that are missing.
// The layout never leaves a link above an entry, and links are made last;
// this makes sure of it at the one place everything is written through.
Result<UniqueFd> open_folder(int root, std::span<const std::string> parts);

// Permissions an unpacked file gets: the archive's, without set-id, sticky
// or group- and world-writable bits. Archivers that record no permissions
// at all write 0, which would leave the owner unable to read the file.
mode_t file_permissions(mode_t archived);

// libarchive names the entry's compression in the format name, for example
// "ZIP 2.0 (deflation)". We install only stored and Deflate entries: the
// formats every ZIP tool writes and the ones a build host is expected to use.
std::optional<std::string> unsupported_zip_method(archive* a);

// Copies the entry's data into the open file, block by block as libarchive
// decompresses it, charging every byte to the budget first.
Status write_entry_data(archive* a, int fd, Budget& budget, WriteBehind* behind, FileHash* hash);

// Makes the file an entry writes at `parts` below `root`.
Result<UniqueFd> create_entry_file(int root, const std::vector<std::string>& parts);

// Once its data is written: records the file's digest, gives it its mode
// and time, and closes it.
Status finish_entry_file(UniqueFd fd, Status written, FileHash& hash, size_t index, Digests& digests, mode_t mode,
                         std::optional<timespec> mtime);

// Unpacks one file entry; with `behind`, its writing is left to that thread.
Status unpack_file(archive* a, archive_entry* entry, size_t index, int root, const std::vector<std::string>& parts,
                   Kind kind, Budget& budget, Digests& digests, WriteBehind* behind = nullptr);

// What to do with one entry, decided from its header alone.
struct Plan {
    // A refused link is skipped, and remembered.
    enum class Action { Skip, Folder, File, Link, RefusedLink } action = Action::Skip;
    std::vector<std::string> parts;
    uint64_t size = 0;
    std::string target;
};

// Checks an entry's name and says what it becomes. Unsafe names fail with
// the format's unsafe-paths text.
Result<Plan> plan_entry(archive* a, archive_entry* entry, Kind kind);

// Puts the planned entry in the layout; a skipped entry still claims its
// folders.
Result<std::vector<Layout::Node>> claim(Layout& layout, const Plan& plan, size_t entry);

// Makes the layout's links, once every file and folder is in place: after
// the first link no entry is written any more, so none can be written
// through one.
Status make_links(int root, const Layout& layout, Budget& budget);

// The two drivers: each unpacks its kind of build below `root`, shaping
// `layout` and filling `digests` as it goes.
Status unpack_zip(const fs::path& part, int root, Layout& layout, Budget& budget, Digests& digests);
Status unpack_tar(const fs::path& part, int root, Layout& layout, Budget& budget, Digests& digests,
                  const GrowingFile* grown);

}  // namespace quilmor::install::unpack

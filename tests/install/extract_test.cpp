/*
 * Tests for unpacking a downloaded build into a staging folder, run against real files in a
 * sandbox. Most tests build an archive in memory, write it to a part file through `Unpacked`, and
 * look at the returned status and at what is left in staging. A finished unpack is recognised by
 * its `.quilmor` marker; a failed one must leave no marker, and in many cases no staging folder at
 * all. Tests that loop over `Way` feed the same entries through several readers and expect the
 * same result from each. Damaged input is made by changing single header or data bytes of a good
 * archive, so the byte offsets follow the ZIP and gzip layouts.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <future>
#include <map>

#include "install/extract.hpp"
#include "install/install_fixtures.hpp"
#include "os/volume.hpp"
#include "support/polling.hpp"
#include "support/sandbox.hpp"
#include "support/tmpfs.hpp"

namespace fs = std::filesystem;
using namespace quilmor;
using namespace quilmor::test;
using Type = ArchiveEntry::Type;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. A path that cannot be read
// gives 0xFFFFFFFF, which no mode masked to 07777 can equal, so a comparison with an expected mode
// fails instead of passing by chance. The mask keeps the set-id and sticky bits, so a set-id bit
// that survived unpacking would show up.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0xFFFFFFFF;
    return st.st_mode & 07777;
}

// Whole seconds only. When lstat fails the zeroed struct is returned as it is, so a missing file
// reads as time 0 and a test should expect some other time.
int64_t mtime_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mtim.tv_sec;
}

// The ways an archive is unpacked: a tar.gz in one pass, the same read
// while its file is still being written (as during a download), a ZIP on
// one thread, and a ZIP big enough to be unpacked on two.
enum class Way { TarGz, StreamedTarGz, Zip, BigZip };
constexpr Way all_ways[] = {Way::TarGz, Way::StreamedTarGz, Way::Zip, Way::BigZip};

const char* way_name(Way way) {
    switch (way) {
        case Way::TarGz:
            return "tar.gz";
        case Way::StreamedTarGz:
            return "streamed tar.gz";
        case Way::Zip:
            return "zip";
        case Way::BigZip:
            return "big zip";
    }
    return "?";
}
// Gives the kind string that `extract_build` takes. Both tar.gz ways share one kind because they
// differ in how the file is read and not in its format.
std::string kind_of(Way way) { return way == Way::TarGz || way == Way::StreamedTarGz ? "tar.gz" : "zip"; }
// A tar.gz case runs both ways a tar.gz is read.
std::vector<Way> ways_of(Way way) {
    // Only `Way::TarGz` expands to two ways. Every other value, `StreamedTarGz` included, runs
    // just as itself.
    if (way == Way::TarGz) return {Way::TarGz, Way::StreamedTarGz};
    return {way};
}

// Writes `bytes` to `part` a few at a time, announcing each step as the
// download's writer does, while the unpacking reads behind it.
Status unpack_while_written(const fs::path& part, std::string_view bytes, const fs::path& staging,
                            const install::ExtractLimits& limits) {
    // The file has to exist before the reading thread starts, since that thread may open it before
    // the writer below does.
    write_file(part, "");
    install::GrowingFile grown;
    // The task borrows `part`, `grown`, `staging` and `limits` by reference. The future is
    // declared after `grown` and, coming from std::async, waits for its task when destroyed, so
    // the task cannot outlive what it borrows.
    auto result =
        std::async(std::launch::async, [&] { return install::extract_growing_build(part, grown, staging, limits); });
    {
        // Opening truncates the same file and does not replace it, so a reader that already has it
        // open still sees the bytes written here. The inner block closes the stream before the
        // file is declared complete.
        std::ofstream out(part, std::ios::binary);
        size_t step = 1;
        // The step added at the end of a round is the one chosen within it. At 0 the step is 1; at
        // 1 it is 1 + 7919 % 4093 = 3827, which leads to 3828. The minimum with the bytes left
        // makes the last step end exactly at the size, and empty input skips the loop.
        for (size_t at = 0; at < bytes.size(); at += step) {
            // Uneven steps, so gzip and TAR boundaries fall everywhere.
            step = std::min<size_t>(bytes.size() - at, 1 + (at * 7919) % 4093);
            out.write(bytes.data() + at, static_cast<std::streamsize>(step));
            // The flush must come before the announcement: bytes still in the stream's buffer are
            // not in the file, and the reader would be told of data it cannot find.
            out.flush();
            // Takes the total length so far, not the length of this step: the first two calls pass
            // 1 and 3828 when the input is long enough.
            grown.grew(at + step);
        }
    }
    // Tells the reader that no more bytes will come, which is how it can tell the end of the file
    // from a pause. Only then is it right to wait for the result; waiting first could block both
    // sides.
    grown.complete();
    return result.get();
}

// One unpacking in a sandbox of its own. The paths are built from `box`, so `box` has to stay the
// first member. Staging sits inside `library`, apart from the part file, which lets a test check
// that nothing else appears beside it.
struct Unpacked {
    Sandbox box;
    fs::path part = box / "build.part";
    fs::path staging = box / "library" / ".game.staging";

    // Writes the whole file first and then unpacks it. `file_name` matters to the single-file
    // tests, which take the installed name from it; archive tests leave it empty.
    Status run(const std::string& bytes, std::string_view archive, std::string_view file_name = "",
               install::ExtractLimits limits = {}) {
        write_file(part, bytes);
        return install::extract_build(part, staging, archive, file_name, limits);
    }

    // Picks the reader by `way`: the streamed way writes and unpacks at the same time, the others
    // go through the overload above with the kind string.
    Status run(const std::string& bytes, Way way, install::ExtractLimits limits = {}) {
        if (way == Way::StreamedTarGz) return unpack_while_written(part, bytes, staging, limits);
        return run(bytes, kind_of(way), "", limits);
    }
};

// Takes the entries by value because the big ZIP adds one of its own. Both ZIP ways store the data
// uncompressed, so the filler keeps its full size in the archive.
std::string pack(Way way, std::vector<ArchiveEntry> entries) {
    if (way == Way::TarGz || way == Way::StreamedTarGz) return make_archive(ArchiveFormat::TarGz, entries);
    if (way == Way::BigZip) {
        // 17 MiB of random bytes, made once and shared by all calls. The filler goes in front, so
        // the entries under test keep their order among themselves, which matters where a later
        // entry replaces an earlier one. `contents` leaves it out, but `tree` does not.
        static const std::string filler = random_bytes(17 * 1024 * 1024, 11);
        entries.insert(entries.begin(), file_entry("filler.bin", filler));
    }
    return make_archive(ArchiveFormat::ZipStore, entries);
}

// The staging folder's entries as "path: what", links not followed, the
// marker and the big ZIP's filler left out.
std::map<std::string, std::string> contents(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (rel == ".quilmor" || rel == "filler.bin") continue;
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be listed as a folder. The iterator does not descend into linked folders by
        // default, so such a link is one entry and its target's files are not listed twice.
        if (it->is_symlink()) {
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[rel] = "folder";
        } else {
            out[rel] = read_file(it->path());
        }
    }
    return out;
}

ArchiveEntry link_to(std::string name, std::string target) {
    return link_entry(Type::Symlink, std::move(name), std::move(target));
}

}  // namespace

TEST(ExtractZip, UnpacksUnderTheTopFolderSkipsMacMetadataAndWritesTheMarker) {
    Unpacked u;
    const auto zip = make_archive(
        ArchiveFormat::ZipDeflate,
        {file_entry("MyGame/Game.x86_64", "elf", 0755), file_entry("MyGame/data/a.pak", "A"),
         file_entry("__MACOSX/._Game.x86_64", "junk"), dir_entry("docs/"), file_entry("MyGame/setuid", "s", 04777)});
    const Status s = u.run(zip, "zip");
    ASSERT_TRUE(s.ok()) << s.error();
    // The full listing is compared, so an extra file fails the test as much as a missing one. It
    // shows that the top folder `MyGame` is kept, that the empty folder `docs` is created, and
    // that nothing of `__MACOSX` arrives.
    EXPECT_EQ(tree(u.staging), (std::vector<std::string>{".quilmor", "MyGame", "MyGame/Game.x86_64", "MyGame/data",
                                                         "MyGame/data/a.pak", "MyGame/setuid", "docs"}));
    EXPECT_EQ(read_file(u.staging / "MyGame/data/a.pak"), "A");
    EXPECT_EQ(read_file(u.staging / ".quilmor"), "installed by the Quilmor app\n");
    // Unix permission bits survive, masked to 0755: execute kept, set-id and
    // group/world write dropped.
    EXPECT_EQ(mode_of(u.staging / "MyGame/Game.x86_64"), 0755u);
    EXPECT_EQ(mode_of(u.staging / "MyGame/data/a.pak"), 0644u);
    EXPECT_EQ(mode_of(u.staging / "MyGame/setuid"), 0755u);
}

TEST(ExtractZip, AStoredArchiveAndAnEmptyArchiveBothInstall) {
    Unpacked stored;
    ASSERT_TRUE(
        stored.run(make_archive(ArchiveFormat::ZipStore, {file_entry("run.sh", "#!/bin/sh\n", 0755)}), "zip").ok());
    EXPECT_EQ(read_file(stored.staging / "run.sh"), "#!/bin/sh\n");

    // An archive without entries is a success and not an error: staging is still created and holds
    // the marker alone.
    Unpacked empty;
    const Status s = empty.run(make_archive(ArchiveFormat::ZipDeflate, {}), "zip");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(tree(empty.staging), std::vector<std::string>{".quilmor"});
}

// Files left from an earlier run must not end up in the new install, so the old content has to go
// before the first entry is written. The exact listing would show `stale` if it had stayed.
TEST(ExtractZip, ClearsALeftoverStagingFolderFirst) {
    Unpacked u;
    write_file(u.staging / "stale/old.bin", "old");
    ASSERT_TRUE(u.run(make_archive(ArchiveFormat::ZipDeflate, {file_entry("new.bin", "new")}), "zip").ok());
    EXPECT_EQ(tree(u.staging), (std::vector<std::string>{".quilmor", "new.bin"}));
}

TEST(ExtractZip, KeepsNonAsciiNamesExactly) {
    for (auto format : {ArchiveFormat::ZipDeflate, ArchiveFormat::TarGz}) {
        Unpacked u;
        const std::string kind = format == ArchiveFormat::TarGz ? "tar.gz" : "zip";
        std::string bytes = make_archive(format, {file_entry("Überlauf/Ωmega spiel.sh", "x")});
        if (format == ArchiveFormat::ZipDeflate) {
            // Mark the name as UTF-8 (flag bit 11 in the local and central
            // headers), as most ZIP tools do for such names.
            bytes[7] = static_cast<char>(bytes[7] | 0x08);
            // The flags are two bytes, low byte first, at offset 6 of a local header and 8 of a
            // central one. Bit 11 is therefore bit 3 (0x08) of the byte at 7 or at 9. With a
            // single entry the local header starts at 0 and the search finds the one central
            // header.
            bytes[bytes.find("PK\x01\x02") + 9] |= 0x08;
        }
        const Status s = u.run(bytes, kind);
        ASSERT_TRUE(s.ok()) << kind << ": " << s.error();
        EXPECT_TRUE(fs::exists(u.staging / "Überlauf" / "Ωmega spiel.sh")) << kind;
    }
}

TEST(ExtractZip, ReportsBrokenArchives) {
    const std::string good = make_archive(ArchiveFormat::ZipStore, {file_entry("a.txt", "hello")});
    // Compression method 12 (bzip2) in the local and central headers.
    std::string bzip2 = good;
    // The method field is at offset 8 in the local header and at 10 in the central one. Both
    // copies are changed so that they agree and the method itself is what gets refused.
    bzip2[8] = 12;
    bzip2[bzip2.find("PK\x01\x02") + 10] = 12;
    // The "encrypted" flag in both headers.
    std::string encrypted = good;
    // Bit 0 of the flags, whose low byte is at offset 6 in the local header and at 8 in the
    // central one. The data stays plain; the flag alone has to be enough for a refusal.
    encrypted[6] = 1;
    encrypted[encrypted.find("PK\x01\x02") + 8] = 1;

    struct Case {
        const char* what;
        std::string bytes;
        // True when the file as a whole is no ZIP, and the error must start with the prefix. False
        // when the container can be read but its entry cannot, and then the prefix must be absent.
        bool not_a_zip;
    };
    const Case cases[] = {
        {"plain text", "this is not an archive", true},
        {"empty file", "", true},
        {"a tar.gz", make_archive(ArchiveFormat::TarGz, {file_entry("a.txt", "x")}), true},
        {"bzip2 entry", bzip2, false},
        {"encrypted entry", encrypted, false},
    };
    for (const auto& c : cases) {
        Unpacked u;
        const Status s = u.run(c.bytes, "zip");
        ASSERT_FALSE(s.ok()) << c.what;
        EXPECT_EQ(s.error().starts_with("Not a valid ZIP: "), c.not_a_zip) << c.what << ": " << s.error();
        // For the prefixed errors this means that a reason follows the prefix, which by itself is
        // 17 characters long.
        EXPECT_GT(s.error().size(), std::string_view("Not a valid ZIP: ").size()) << c.what;
        // The file must not be there with its full content. This check alone would let an empty or
        // partial one pass, so the missing marker is what shows that the install did not finish.
        EXPECT_FALSE(fs::exists(u.staging / "a.txt") && read_file(u.staging / "a.txt") == "hello") << c.what;
        EXPECT_FALSE(fs::exists(u.staging / ".quilmor")) << c.what;
    }
}

TEST(ExtractZip, ABigArchiveUnpacksOnTwoThreadsToTheSameFiles) {
    std::vector<ArchiveEntry> entries;
    for (uint32_t i = 0; i < 60; ++i) {
        // Sizes run from 64 KiB to 536 KiB, 18000 KiB in all, which is a little above the 16 MiB
        // asserted below. The files are spread over four folders, and odd ones get 0644 + 0111 =
        // 0755, so a mix-up between files would show in the data or the mode.
        entries.push_back(file_entry("pack" + std::to_string(i % 4) + "/file" + std::to_string(i) + ".bin",
                                     random_bytes(64 * 1024 + i * 8 * 1024, i), 0644 + (i % 2) * 0111));
    }
    entries.push_back(dir_entry("empty/"));
    uint64_t total = 0;
    for (const auto& e : entries) total += e.data.size();
    ASSERT_GT(total, 16u * 1024 * 1024);
    Unpacked u;
    const Status s = u.run(make_archive(ArchiveFormat::ZipDeflate, entries), "zip");
    ASSERT_TRUE(s.ok()) << s.error();
    for (const auto& e : entries) {
        if (e.type == Type::Dir) {
            EXPECT_TRUE(fs::is_directory(u.staging / e.name));
            // A folder entry has no data or mode to compare, so its existence is the whole check.
            continue;
        }
        EXPECT_TRUE(same_bytes(read_file(u.staging / e.name), e.data)) << e.name;
        EXPECT_EQ(mode_of(u.staging / e.name), e.perm) << e.name;
    }
}

TEST(ExtractZip, ACorruptEntryFailsWithTheReadersDescription) {
    // Small and big (two threads) archives; in each, one stored entry's
    // bytes are changed after packing, so only its CRC can tell.
    for (size_t files : {2, 40}) {
        std::vector<ArchiveEntry> entries;
        for (size_t i = 0; i < files; ++i) {
            entries.push_back(file_entry("f" + std::to_string(i), random_bytes(512 * 1024, static_cast<uint32_t>(i))));
        }
        std::string zip = make_archive(ArchiveFormat::ZipStore, entries);
        // With 2 files the second is damaged, with 40 the one at index 20. The archives hold 1 MiB
        // and 20 MiB of data.
        const std::string& victim = entries[files / 2].data;
        // The entries are stored, so their bytes appear unchanged in the ZIP and the first 64
        // random bytes are enough to find where this one starts. With Deflate the search would
        // fail.
        const size_t at = zip.find(victim.substr(0, 64));
        ASSERT_NE(at, std::string::npos);
        // Offset 1000 is well inside the 512 KiB entry and away from any header. An XOR with a
        // value other than zero always changes the byte, whatever it was.
        zip[at + 1000] = static_cast<char>(zip[at + 1000] ^ 0x55);
        Unpacked u;
        const Status s = u.run(zip, "zip");
        ASSERT_FALSE(s.ok()) << files;
        EXPECT_FALSE(s.error().starts_with("Not a valid ZIP")) << s.error();
        EXPECT_NE(s.error().find("CRC"), std::string::npos) << s.error();
        EXPECT_FALSE(fs::exists(u.staging / ".quilmor"));
    }
}

TEST(ExtractZip, AMissingFileGivesTheSystemDescription) {
    Unpacked u;
    const Status s = install::extract_build(u.box / "nothing.part", u.staging, "zip", "");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "No such file or directory (os error 2)");
}

TEST(ExtractTar, KeepsModificationTimesAndTheReadOnlyRule) {
    ArchiveEntry old = file_entry("bin/game.x86_64", "elf", 0775);
    old.mtime = 1234567890;
    // Three modes for one mask of 0755: 0775 loses group write and becomes 0755, 0666 becomes
    // 0644, and 0444 stays 0444. The last shows that a read-only file is not made writable, and
    // also that its content and mode can both be put in place.
    const auto tgz = make_archive(
        ArchiveFormat::TarGz, {old, file_entry("data/readme.txt", "ro", 0444), file_entry("data/world", "w", 0666)});
    for (Way way : ways_of(Way::TarGz)) {
        Unpacked u;
        const Status s = u.run(tgz, way);
        ASSERT_TRUE(s.ok()) << way_name(way) << ": " << s.error();
        EXPECT_EQ(mtime_of(u.staging / "bin/game.x86_64"), 1234567890) << way_name(way);
        EXPECT_EQ(mode_of(u.staging / "bin/game.x86_64"), 0755u) << way_name(way);
        EXPECT_EQ(mode_of(u.staging / "data/readme.txt"), 0444u) << way_name(way);
        EXPECT_EQ(mode_of(u.staging / "data/world"), 0644u) << way_name(way);
        EXPECT_EQ(read_file(u.staging / "data/readme.txt"), "ro") << way_name(way);
    }
}

TEST(ExtractTar, RefusesATarWithoutGzipAndReportsATruncatedStream) {
    const std::string tgz = make_archive(ArchiveFormat::TarGz, {file_entry("big.bin", random_bytes(200000))});
    for (Way way : ways_of(Way::TarGz)) {
        // The two failures come at different moments: plain TAR bytes are no gzip stream from the
        // start, while the half archive breaks inside `big.bin`, when staging may already hold
        // part of it. Neither may leave the folder behind.
        Unpacked plain;
        const Status s = plain.run(make_archive(ArchiveFormat::TarPlain, {file_entry("a", "x")}), way);
        EXPECT_FALSE(s.ok()) << way_name(way);
        EXPECT_FALSE(fs::exists(plain.staging)) << way_name(way);

        Unpacked cut;
        const Status t = cut.run(tgz.substr(0, tgz.size() / 2), way);
        ASSERT_FALSE(t.ok()) << way_name(way);
        EXPECT_FALSE(t.error().empty()) << way_name(way);
        EXPECT_FALSE(fs::exists(cut.staging)) << way_name(way);
    }
}

namespace {

// `bytes` as one gzip member.
std::string gzip_member(const std::string& bytes) {
    // The raw format writes an entry's data without any header around it, so the output is `bytes`
    // passed through the gzip filter and nothing else. Format and filter have to be set before the
    // archive is opened.
    archive* a = archive_write_new();
    archive_write_set_format_raw(a);
    archive_write_add_filter_gzip(a);
    // No padding after the member: a second one follows right after it.
    archive_write_set_bytes_per_block(a, 0);
    std::string out;
    // Appends each block to `out`, which is handed over as the callback's user pointer. Returning
    // `n` reports the whole block as written; a smaller number would count as a partial write.
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* self, const void* data, size_t n) -> la_ssize_t {
            static_cast<std::string*>(self)->append(static_cast<const char*>(data), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    // Even the raw format wants one entry header before data is accepted, and that entry must be a
    // regular file. Nothing of the header reaches the output.
    archive_entry* e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_write_header(a, e);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(e);
    // Closing pushes out the rest of the compressed data and the gzip trailer through the
    // callback, so `out` is complete only after this call.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

}  // namespace

TEST(ExtractTar, ReadsGzipMembersOneAfterTheOtherAndNamesWhatIsWrongWithTheStream) {
    const std::string data = random_bytes(300000, 5);
    const std::string tar = make_archive(ArchiveFormat::TarPlain, {file_entry("game/data.bin", data)});
    const std::string whole = gzip_member(tar);
    std::string bad_crc = whole;
    // A gzip member ends with 8 bytes, the CRC and then the length, so size - 8 is the first byte
    // of the CRC. The compressed data stays whole and only the checksum disagrees.
    bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 0x55);
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;  // empty: unpacks
    };
    // The two-member case splits the TAR at 70001, which is 369 bytes into a 512-byte block, so
    // one TAR block has to be put together from both members. The cut of 30 bytes takes the 8 of
    // the trailer and 22 of the compressed stream.
    const Case cases[] = {
        {"two members", gzip_member(tar.substr(0, 70001)) + gzip_member(tar.substr(70001)), ""},
        {"padding after the member", whole + std::string(1024, '\0'), ""},
        {"a TAR without gzip", tar, "Archive is not gzip-compressed"},
        {"a wrong CRC", bad_crc, "gzip data is corrupted (CRC mismatch)"},
        {"cut short", whole.substr(0, whole.size() / 2), "truncated gzip input"},
        // The TAR reader has what it needs long before these cuts; only the
        // gzip trailer (CRC and length) can tell the file is not whole.
        {"the last byte cut", whole.substr(0, whole.size() - 1), "truncated gzip input"},
        {"the trailer cut", whole.substr(0, whole.size() - 8), "truncated gzip input"},
        {"the trailer and the TAR end cut", whole.substr(0, whole.size() - 30), "truncated gzip input"},
    };
    for (const auto& c : cases) {
        for (Way way : ways_of(Way::TarGz)) {
            Unpacked u;
            const Status s = u.run(c.bytes, way);
            if (c.error.empty()) {
                ASSERT_TRUE(s.ok()) << c.what << ", " << way_name(way) << ": " << s.error();
                EXPECT_TRUE(same_bytes(read_file(u.staging / "game/data.bin"), data)) << c.what;
            } else {
                ASSERT_FALSE(s.ok()) << c.what << ", " << way_name(way);
                // The text is compared in full and for both ways, so the streamed reader has to
                // describe a fault in the same words as the one-pass reader.
                EXPECT_EQ(s.error(), c.error) << c.what << ", " << way_name(way);
                EXPECT_FALSE(fs::exists(u.staging)) << c.what << ", " << way_name(way);
            }
        }
    }
}

TEST(ExtractStream, AFileThatStopsGrowingEndsTheUnpackingAndLeavesNoStagingFolder) {
    Unpacked u;
    const std::string tgz = make_archive(ArchiveFormat::TarGz, {file_entry("a.bin", random_bytes(300000, 3)),
                                                                file_entry("b.bin", random_bytes(300000, 4))});
    // Random data hardly compresses, so half of the archive covers about the first file. Reading
    // that far works, and the unpacking then has to wait for bytes that do not come.
    write_file(u.part, tgz.substr(0, tgz.size() / 2));
    install::GrowingFile grown;
    grown.grew(tgz.size() / 2);
    auto result =
        std::async(std::launch::async, [&] { return install::extract_growing_build(u.part, grown, u.staging, {}); });
    // The first file is unpacked while the rest is awaited.
    const bool started = wait_until([&] { return fs::exists(u.staging / "a.bin"); });
    // Called before any ASSERT, whether or not the file showed up. A failed ASSERT returns from
    // the test, and the future's destructor would then wait for a task that is itself still
    // waiting for more data.
    grown.abandon();
    const Status s = result.get();
    ASSERT_TRUE(started);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Download stopped");
    EXPECT_FALSE(fs::exists(u.staging));
    // The half-written part file is left alone at its full length; only staging is removed.
    EXPECT_EQ(read_file(u.part).size(), tgz.size() / 2);
}

TEST(ExtractSingle, CopiesTheFileUnderTheLastComponentOfItsName) {
    Unpacked u;
    const Status s = u.run("MZ...", "exe", "Setup/MyGame.exe");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(tree(u.staging), (std::vector<std::string>{".quilmor", "MyGame.exe"}));
    EXPECT_EQ(read_file(u.staging / "MyGame.exe"), "MZ...");

    // Any kind but "zip" and "tar.gz", the empty one too, is a single file.
    Unpacked other;
    ASSERT_TRUE(other.run("AI", "", "game.AppImage").ok());
    EXPECT_EQ(read_file(other.staging / "game.AppImage"), "AI");

    // The last component here is `..`, which names a folder, so creating a file there must fail
    // and not write outside staging.
    Unpacked nameless;
    const Status n = nameless.run("x", "exe", "builds/..");
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error(), "Is a directory (os error 21)");
}

TEST(ExtractLimits, TwoHundredMebibytesOfZerosUnpackWhenThereIsRoomAndFailCleanlyWhenNot) {
    constexpr uint64_t size = 200ull * 1024 * 1024;
    ArchiveEntry zeros = file_entry("zeros.bin", "");
    // `zeros` gives the entry this many zero bytes without holding them in memory. They deflate to
    // under 2 MiB, so the archive's own size says little about the room it needs.
    zeros.zeros = size;
    const std::string zip = make_archive(ArchiveFormat::ZipDeflate, {zeros});
    ASSERT_LT(zip.size(), 2u * 1024 * 1024);

    Unpacked roomy;
    const Status s = roomy.run(zip, "zip");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(fs::file_size(roomy.staging / "zeros.bin"), size);

    Unpacked tight;
    // One byte less than the file needs, the tightest limit that must still be refused. Without an
    // explicit limit, as in the run above, the free space of the volume decides.
    const Status t = tight.run(zip, "zip", "", install::ExtractLimits{size - 1});
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), "No space left on device (os error 28)");
    EXPECT_FALSE(fs::exists(tight.staging / ".quilmor"));

    // For tar.gz the total is not known up front: `a.bin` with its 1000 bytes fits into the 4 MiB,
    // and the 8 MiB of zeros after it do not. The refusal therefore comes midway and has to clean
    // up.
    ArchiveEntry tar_zeros = zeros;
    tar_zeros.zeros = 8 * 1024 * 1024;
    Unpacked counted;
    const Status c =
        counted.run(make_archive(ArchiveFormat::TarGz, {file_entry("a.bin", std::string(1000, 'a')), tar_zeros}),
                    "tar.gz", "", install::ExtractLimits{4 * 1024 * 1024});
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), "No space left on device (os error 28)");
    // a.bin was unpacked before the zeros were refused; it goes with the folder.
    EXPECT_FALSE(fs::exists(counted.staging));
}

TEST(ExtractLimits, SmallFilesAreCountedByTheBlocksTheyTakeAndAFailureLeavesNoStagingFolder) {
    // 300 files of one byte: 300 bytes of data, but 300 blocks on disk.
    std::vector<ArchiveEntry> entries;
    entries.reserve(300);
    for (int i = 0; i < 300; ++i) entries.push_back(file_entry("data/f" + std::to_string(i), "x"));
    // The limit of 300 KiB is 1024 bytes per file. By data alone the 300 bytes would fit, but with
    // blocks of 4 KiB, for example, the files take 1200 KiB. `BigZip` is left out because its 17
    // MiB filler would break the limit by itself.
    for (Way way : {Way::TarGz, Way::StreamedTarGz, Way::Zip}) {
        Unpacked u;
        const Status s = u.run(pack(way, entries), way, install::ExtractLimits{300 * 1024});
        ASSERT_FALSE(s.ok()) << way_name(way);
        EXPECT_EQ(s.error(), "No space left on device (os error 28)") << way_name(way);
        EXPECT_FALSE(fs::exists(u.staging)) << way_name(way);
        EXPECT_TRUE(fs::exists(u.part)) << way_name(way);
    }
}

namespace {

// A 64 MiB volume of its own, so that unpacking meets a real full disk.
class SmallVolume {
  public:
    // False when the tmpfs could not be mounted, for instance without root. Tests must ask this
    // first and skip, or they would write to the ordinary file system.
    bool mounted() const { return m_volume.mounted(); }
    const fs::path& dir() const { return m_volume.dir(); }
    // If the volume cannot be queried, the value comes from a default `VolumeSpace`.
    uint64_t free_bytes() const { return os::volume_space(dir()).value_or(os::VolumeSpace{}).free_bytes; }

  private:
    // The mount point lies in this sandbox, so it must be declared before the volume: members are
    // built in order and destroyed in reverse, and the folder then outlives the mount.
    Sandbox m_box;
    MountedTmpfs m_volume{m_box / "volume", 0, "size=64m"};
};

// Writes the lowest byte first, as ZIP fields are stored: 1000 is 0x3E8 and becomes E8 03 00 00.
// It overwrites four bytes in place, so at + 4 must not pass the end.
void put_le32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t get_le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    // Starts from the highest byte and shifts it up. The cast to unsigned char matters: a byte
    // such as 0xE8 may be negative as a plain char, and its sign bits would then overwrite the
    // upper part of the value.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Rewrites every header's uncompressed size `real` (local header, data
// descriptor, central directory) to `claimed`: the data still inflates to
// `real` bytes. Gives the number of fields changed.
int lie_about_sizes(std::string& zip, uint32_t real, uint32_t claimed) {
    int changed = 0;
    // Each pair is a header's signature and the distance from it to the uncompressed size: 22 in a
    // local header, 12 in a data descriptor and 24 in the central directory.
    const std::pair<std::string, size_t> fields[] = {
        {std::string("PK\x03\x04", 4), 22}, {std::string("PK\x07\x08", 4), 12}, {std::string("PK\x01\x02", 4), 24}};
    for (const auto& [signature, offset] : fields) {
        for (size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
            // The four signature bytes may also turn up by chance in compressed data, so a field
            // is changed only if it lies within the file and holds `real`. This also leaves alone
            // a local header whose size is 0 because a data descriptor carries it.
            if (at + offset + 4 <= zip.size() && get_le32(zip, at + offset) == real) {
                put_le32(zip, at + offset, claimed);
                ++changed;
            }
        }
    }
    return changed;
}

}  // namespace

TEST(ExtractZip, DamagedDeflateDataOrADirectoryThatLiesIsRefused) {
    // Text compresses: its Deflate stream is full of codes, so a changed
    // byte breaks the stream or its CRC, never only a stored run of bytes.
    std::string text;
    // Multiplying by 7919 and reducing by 100003 makes the numbers jump about, so the lines vary
    // but still compress well. The cast to long long keeps the product from overflowing an int.
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i)
        text += "line " + std::to_string(static_cast<long long>(i) * 7919 % 100003) + "\n";
    std::vector<ArchiveEntry> entries;
    entries.reserve(8);
    for (int i = 0; i < 8; ++i) entries.push_back(file_entry("data/level" + std::to_string(i) + ".txt", text));
    const std::string good = make_archive(ArchiveFormat::ZipDeflate, entries);
    const size_t directory = good.find("PK\x01\x02");
    ASSERT_NE(directory, std::string::npos);
    // The last local header belongs to `data/level7.txt`. Offset 2000 from there is past the
    // header and name and inside the compressed stream of that entry.
    const size_t last_local = good.rfind("PK\x03\x04");

    std::string flipped = good;
    flipped[last_local + 2000] = static_cast<char>(flipped[last_local + 2000] ^ 0x5a);
    std::string crc_in_directory = good;
    // Offset 16 of a central header is the CRC. The data and the other headers stay right, so the
    // refusal shows that the directory's CRC is compared with what was unpacked.
    crc_in_directory[directory + 16] = static_cast<char>(crc_in_directory[directory + 16] ^ 1);
    // The first entry's compressed size, in the directory only, cut in half.
    std::string shorter = good;
    // Offset 20 of a central header is the compressed size. Half of it ends the input in the
    // middle of the Deflate stream.
    put_le32(shorter, directory + 20, get_le32(shorter, directory + 20) / 2);

    struct Case {
        const char* what;
        const std::string* bytes;
        // A word the error must contain. The rest of the message is left open.
        const char* names;
    };
    for (const Case& c : {Case{"a changed byte in the stream", &flipped, "ZIP"},
                          Case{"another CRC in the directory", &crc_in_directory, "CRC"},
                          Case{"a compressed size cut short", &shorter, "Truncated"}}) {
        Unpacked u;
        const Status s = u.run(*c.bytes, "zip");
        ASSERT_FALSE(s.ok()) << c.what;
        EXPECT_NE(s.error().find(c.names), std::string::npos) << c.what << ": " << s.error();
        EXPECT_FALSE(fs::exists(u.staging / ".quilmor")) << c.what;
    }
    Unpacked u;
    // The unchanged archive has to unpack, which shows that the failures above come from the
    // changed bytes and not from the way the archive was built.
    ASSERT_TRUE(u.run(good, "zip").ok());
    EXPECT_TRUE(same_bytes(read_file(u.staging / "data/level7.txt"), text));
}

TEST(ExtractLimits, AFullVolumeLeavesNoStagingFolderAndTheBuildFileAsItWas) {
    constexpr uint32_t inflated = 200u * 1024 * 1024;
    ArchiveEntry zeros = file_entry("zeros.bin", "");
    zeros.zeros = inflated;
    const std::string honest_zip = make_archive(ArchiveFormat::ZipDeflate, {zeros});
    std::string lying_zip = honest_zip;
    // At least one field must have been changed, or the lying archive would equal the honest one
    // and its case would test nothing new.
    ASSERT_GE(lie_about_sizes(lying_zip, inflated, 1000), 1);
    // Random bytes do not compress: the download takes 40 MiB of the 64, and
    // its contents need 40 more.
    const std::string tar_gz =
        make_archive(ArchiveFormat::TarGz, {file_entry("big.bin", random_bytes(40 * 1024 * 1024, 5))});
    constexpr const char* no_space = "No space left on device (os error 28)";
    struct Case {
        const char* what;
        const std::string* bytes;
        const char* kind;
        const char* error;
    };
    // A ZIP entry is read no further than its size in the directory: one
    // that inflates to more is refused there, before it can fill the disk.
    for (const Case& c :
         {Case{"zip of 200 MiB", &honest_zip, "zip", no_space},
          Case{"zip whose headers claim 1000 bytes", &lying_zip, "zip", "ZIP uncompressed data is wrong size"},
          Case{"tar.gz that just fits as a download", &tar_gz, "tar.gz", no_space}}) {
        // Each case gets a fresh volume, so leftovers of one cannot take space from the next.
        SmallVolume volume;
        if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
        const fs::path part = volume.dir() / "build.part";
        const fs::path staging = volume.dir() / ".game.staging";
        write_file(part, *c.bytes);
        // Measured once the part file is in place. The equal value at the end shows that a failed
        // unpack gives back all the space it took, even where no file can be seen any more.
        const uint64_t free_before = volume.free_bytes();
        const Status s = install::extract_build(part, staging, c.kind, "");
        ASSERT_FALSE(s.ok()) << c.what;
        EXPECT_EQ(s.error(), c.error) << c.what;
        EXPECT_FALSE(fs::exists(staging)) << c.what;
        EXPECT_TRUE(same_bytes(read_file(part), *c.bytes)) << c.what;
        EXPECT_EQ(volume.free_bytes(), free_before) << c.what;
    }
}

TEST(ExtractLimits, AGameThatWouldLeaveTheVolumeAllButFullIsRefused) {
    SmallVolume volume;
    if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root: " << std::strerror(errno);
    const fs::path part = volume.dir() / "build.part";
    const fs::path staging = volume.dir() / ".game.staging";
    // Zeros that leave 256 KiB of the 64 MiB free: they fit, but a
    // hundredth of the volume is kept.
    write_file(part, std::string(70 * 1024, 'p'));
    ArchiveEntry zeros = file_entry("zeros.bin", "");
    // The room is measured while a 70 KiB placeholder stands where the ZIP will go. The ZIP is
    // asserted to be no larger, so the zeros would still fit after the swap. A hundredth of 64 MiB
    // is about 655 KiB, more than the 256 KiB left over, and that is the reason for the refusal.
    zeros.zeros = volume.free_bytes() - 256 * 1024;
    const std::string zip = make_archive(ArchiveFormat::ZipDeflate, {zeros});
    ASSERT_LE(zip.size(), 70u * 1024);
    write_file(part, zip);
    const Status s = install::extract_build(part, staging, "zip", "");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "No space left on device (os error 28)");
    EXPECT_FALSE(fs::exists(staging));
}

TEST(ExtractLinks, VersionedLibrariesAndAStartLinkUnpackAndLeadToTheirFiles) {
    // Links come before the files they name, and one names another link.
    const std::vector<ArchiveEntry> entries = {
        link_to("lib/libfoo.so", "libfoo.so.1"),
        link_to("lib/libfoo.so.1", "libfoo.so.1.2.3"),
        file_entry("lib/libfoo.so.1.2.3", "ELF library", 0755),
        link_to("run", "bin/start.sh"),
        file_entry("bin/start.sh", "#!/bin/sh\n", 0755),
        link_to("bin/libfoo.so", "../lib/libfoo.so"),
        link_to("lib64", "./lib"),
    };
    struct Link {
        const char* name;
        const char* target;
        // The file or folder at the end of the chain, which may be several links away from
        // `target`: `bin/libfoo.so` goes through `lib/libfoo.so` and `lib/libfoo.so.1` to
        // `lib/libfoo.so.1.2.3`.
        const char* reaches;
    };
    const Link links[] = {
        {"lib/libfoo.so", "libfoo.so.1", "lib/libfoo.so.1.2.3"},
        {"lib/libfoo.so.1", "libfoo.so.1.2.3", "lib/libfoo.so.1.2.3"},
        {"run", "bin/start.sh", "bin/start.sh"},
        {"bin/libfoo.so", "../lib/libfoo.so", "lib/libfoo.so.1.2.3"},
        {"lib64", "./lib", "lib"},
    };
    for (Way way : all_ways) {
        Unpacked u;
        const Status s = u.run(pack(way, entries), way);
        ASSERT_TRUE(s.ok()) << way_name(way) << ": " << s.error();
        for (const auto& l : links) {
            ASSERT_TRUE(fs::is_symlink(u.staging / l.name)) << way_name(way) << ": " << l.name;
            // The target is kept as the archive spells it, `./lib` included, and not rewritten to
            // a resolved path. Where it really leads is the next check.
            EXPECT_EQ(fs::read_symlink(u.staging / l.name), l.target) << way_name(way);
            EXPECT_EQ(fs::canonical(u.staging / l.name), fs::canonical(u.staging / l.reaches)) << way_name(way);
        }
        EXPECT_EQ(read_file(u.staging / "bin/libfoo.so"), "ELF library") << way_name(way);
        EXPECT_EQ(read_file(u.staging / "lib64/libfoo.so.1"), "ELF library") << way_name(way);
        EXPECT_EQ(read_file(u.staging / "run"), "#!/bin/sh\n") << way_name(way);
        EXPECT_EQ(mode_of(u.staging / "lib/libfoo.so.1.2.3"), 0755u) << way_name(way);
    }
}

TEST(ExtractLinks, LinksThatLeadOutOfTheGameFolderAreSkipped) {
    // The staging folder is <box>/library/.game.staging.
    const std::vector<ArchiveEntry> entries = {
        file_entry("real.txt", "inside"),
        link_to("ok", "real.txt"),
        link_to("up", "../x"),
        link_to("etc", "/etc/passwd"),
        link_to("sub/outside", "../../outside/secret.txt"),
        link_to("climb", "a/../../x"),
        link_to("backslash", "..\\..\\outside"),
        // Links that are fine on their own but lead out through others: one
        // to a skipped link, one through a link to the game folder itself,
        // which a lexical reading of "d/top/../x" places inside.
        link_to("via-up", "up"),
        link_to("d/top", ".."),
        link_to("through", "d/top/../outside"),
        link_to("loop-a", "loop-b"),
        link_to("loop-b", "loop-a"),
    };
    // From `sub`, `../../outside` ends in the library folder, and so does `a/../../x` from the
    // top. `d/top` is the staging folder itself, so `d/top/../outside` also lands in the library
    // although it reads like `d/outside`. The two loops lead nowhere. A skipped link does not fail
    // the install.
    const char* skipped[] = {"up", "etc", "sub/outside", "climb", "backslash", "via-up", "through", "loop-a", "loop-b"};
    for (Way way : all_ways) {
        Unpacked u;
        write_file(u.box / "outside/secret.txt", "secret");
        // `run` writes the part file too, so it has to exist before the snapshot; otherwise it
        // would count as a change to the sandbox.
        write_file(u.part, "");
        const auto before = tree(u.box.path(), "library");
        const Status s = u.run(pack(way, entries), way);
        ASSERT_TRUE(s.ok()) << way_name(way) << ": " << s.error();
        EXPECT_EQ(fs::read_symlink(u.staging / "ok"), "real.txt") << way_name(way);
        EXPECT_EQ(fs::read_symlink(u.staging / "d/top"), "..") << way_name(way);
        for (const char* name : skipped) {
            // symlink_status looks at the link itself. A plain exists would follow it and call a
            // dangling link missing, so a link that was wrongly created could go unnoticed.
            EXPECT_FALSE(fs::exists(fs::symlink_status(u.staging / name))) << way_name(way) << ": " << name;
        }
        EXPECT_EQ(tree(u.box.path(), "library"), before) << way_name(way);
        EXPECT_EQ(std::distance(fs::directory_iterator(u.box / "library"), fs::directory_iterator()), 1)
            << way_name(way) << ": only the staging folder is in the library";
        EXPECT_EQ(read_file(u.box / "outside/secret.txt"), "secret") << way_name(way);
    }
}

TEST(ExtractLinks, ALaterEntryTakesALinksNameAndIsNeverWrittenThroughIt) {
    const std::vector<ArchiveEntry> entries = {
        file_entry("real/keep.txt", "keep"),
        // A file below a link's name: the name becomes a real folder.
        link_to("data", "real"),
        file_entry("data/level.pak", "level"),
        link_to("out", "../../outside"),
        file_entry("out/evil.txt", "evil"),
        // The same name twice: the later entry wins, link or file.
        link_to("x", "real/keep.txt"),
        file_entry("x", "file after link"),
        file_entry("y", "file before link"),
        link_to("y", "real/keep.txt"),
        link_to("z", "real/keep.txt"),
        link_to("z", "real"),
        file_entry("w/inner.txt", "gone"),
        link_to("w", "real"),
        // The marker is written last, in place of whatever bears its name.
        link_to(".quilmor", "real/keep.txt"),
    };
    // `data` and `out` began as links and end as real folders, because a file had to go below
    // them. `w` goes the other way: the folder and its `inner.txt` give way to a link. `real`
    // holds nothing but `keep.txt`, so nothing was written through a link to it.
    const std::map<std::string, std::string> expected = {
        {"real", "folder"}, {"real/keep.txt", "keep"}, {"data", "folder"},       {"data/level.pak", "level"},
        {"out", "folder"},  {"out/evil.txt", "evil"},  {"x", "file after link"}, {"y", "-> real/keep.txt"},
        {"z", "-> real"},   {"w", "-> real"},
    };
    for (Way way : all_ways) {
        Unpacked u;
        // From staging, `../../outside` is this very folder in the sandbox. A file written through
        // the link `out` would land here as `evil.txt`, which the listing at the end would show.
        write_file(u.box / "outside/keep.txt", "outside");
        const Status s = u.run(pack(way, entries), way);
        ASSERT_TRUE(s.ok()) << way_name(way) << ": " << s.error();
        EXPECT_EQ(contents(u.staging), expected) << way_name(way);
        EXPECT_FALSE(fs::is_symlink(u.staging / ".quilmor")) << way_name(way);
        EXPECT_EQ(read_file(u.staging / ".quilmor"), "installed by the Quilmor app\n") << way_name(way);
        // The marker's name was a link to this file. Had the marker been written through it, the
        // text here would be the marker's.
        EXPECT_EQ(read_file(u.staging / "real/keep.txt"), "keep") << way_name(way);
        EXPECT_EQ(tree(u.box / "outside"), std::vector<std::string>{"keep.txt"}) << way_name(way);
    }
}

TEST(ExtractRepeats, ALaterEntryReplacesWhatAnEarlierOneLeftAtItsPath) {
    struct Case {
        const char* what;
        std::vector<ArchiveEntry> entries;
        std::map<std::string, std::string> expected;
    };
    // The first case needs the old file replaced and not reopened, as a 0444 file refuses writing
    // to an ordinary user. A folder entry over an existing folder is the exception to replacing:
    // `d/x` from before it must stay.
    const Case cases[] = {
        {"a file twice, the first read-only",
         {file_entry("a.txt", "first", 0444), file_entry("a.txt", "second", 0644)},
         {{"a.txt", "second"}}},
        {"a file, then a file below its name",
         {file_entry("a", "1"), file_entry("a/b", "2")},
         {{"a", "folder"}, {"a/b", "2"}}},
        {"a folder with a file, then a file of its name", {file_entry("a/b", "1"), file_entry("a", "2")}, {{"a", "2"}}},
        {"a folder entry twice keeps what is in it",
         {file_entry("d/x", "1"), dir_entry("d/"), file_entry("d/y", "2")},
         {{"d", "folder"}, {"d/x", "1"}, {"d/y", "2"}}},
    };
    for (const auto& c : cases) {
        for (Way way : all_ways) {
            Unpacked u;
            const Status s = u.run(pack(way, c.entries), way);
            ASSERT_TRUE(s.ok()) << c.what << ", " << way_name(way) << ": " << s.error();
            EXPECT_EQ(contents(u.staging), c.expected) << c.what << ", " << way_name(way);
        }
    }
    Unpacked u;
    ASSERT_TRUE(
        u.run(pack(Way::TarGz, {file_entry("a.txt", "first", 0755), file_entry("a.txt", "second", 0444)}), "tar.gz")
            .ok());
    // The mode comes from the later entry as well: 0755 from the first must not survive under the
    // second's content.
    EXPECT_EQ(mode_of(u.staging / "a.txt"), 0444u);
}

TEST(ExtractCase, NamesThatDifferOnlyInCaseAreTwoFilesWhereTheFileSystemTellsThemApart) {
    // The sandbox lives on a case-sensitive file system; the probe finds out.
    const std::vector<ArchiveEntry> entries = {file_entry("Data/a", "1"), file_entry("data/a", "2"),
                                               file_entry("README", "3"), file_entry("readme", "4")};
    // `BigZip` is left out because `tree`, unlike `contents`, would count its filler and spoil the
    // number below.
    for (Way way : {Way::TarGz, Way::StreamedTarGz, Way::Zip}) {
        Unpacked u;
        const Status s = u.run(pack(way, entries), way);
        ASSERT_TRUE(s.ok()) << way_name(way) << ": " << s.error();
        EXPECT_EQ(contents(u.staging), (std::map<std::string, std::string>{{"Data", "folder"},
                                                                           {"Data/a", "1"},
                                                                           {"README", "3"},
                                                                           {"data", "folder"},
                                                                           {"data/a", "2"},
                                                                           {"readme", "4"}}))
            << way_name(way);
        // The six entries above and the marker make seven, so a file left from testing the file
        // system's case rule would be an eighth.
        EXPECT_EQ(tree(u.staging).size(), 7u) << way_name(way) << ": the probe's file is gone";
    }
}

TEST(ExtractCase, WhereTheFileSystemFoldsCaseTheyAreRefusedByName) {
    struct Case {
        Way way;
        std::vector<ArchiveEntry> entries;
        std::string refusal;
    };
    // Two names clash if any folder on their way does, as with `Data/x` and `data/y`, and the
    // message gives the whole entry names in archive order. Letters outside ASCII fold too, and a
    // link can clash with a folder that exists only as part of a file's path.
    const Case cases[] = {
        {Way::TarGz,
         {file_entry("Data/a", "1"), file_entry("data/a", "2")},
         "Archive contains names that differ only in case: Data/a and data/a"},
        {Way::TarGz,
         {file_entry("Data/x", "1"), file_entry("data/y", "2")},
         "Archive contains names that differ only in case: Data/x and data/y"},
        {Way::TarGz,
         {file_entry("Über.txt", "1"), file_entry("über.txt", "2")},
         "Archive contains names that differ only in case: Über.txt and über.txt"},
        {Way::Zip,
         {file_entry("README", "1"), file_entry("readme", "2")},
         "ZIP contains names that differ only in case: README and readme"},
        {Way::BigZip,
         {file_entry("lib/libA.so", "1"), link_to("LIB", "lib")},
         "ZIP contains names that differ only in case: lib/libA.so and LIB"},
    };
    // Asks for case folding outright, so the test does not depend on the file system below the
    // sandbox. The first field left empty sets no limit on space.
    const install::ExtractLimits folding{std::nullopt, install::NameCase::Insensitive};
    for (const auto& c : cases) {
        for (Way way : ways_of(c.way)) {
            Unpacked u;
            const Status s = u.run(pack(way, c.entries), way, folding);
            ASSERT_FALSE(s.ok()) << way_name(way) << ": " << c.refusal;
            EXPECT_EQ(s.error(), c.refusal) << way_name(way);
            EXPECT_FALSE(fs::exists(u.staging / ".quilmor")) << way_name(way) << ": " << c.refusal;
        }
    }
    // A name repeated exactly is one file there too: the later entry wins.
    Unpacked same;
    // Folding must not turn an exact repeat into a clash: both names are `Data/a`, so the usual
    // rule for repeats applies.
    const Status s =
        same.run(pack(Way::Zip, {file_entry("Data/a", "1"), file_entry("Data/a", "2")}), "zip", "", folding);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(read_file(same.staging / "Data/a"), "2");
}

// A ZIP may end with a comment of up to 64 KiB after its end record; the
// record is found whatever the comment's length.
TEST(ExtractZip, AnArchiveCommentOfAnyLengthIsAccepted) {
    const std::string data = random_bytes(50000, 9);
    const std::string zip = make_archive(ArchiveFormat::ZipDeflate, {file_entry("game/data.bin", data)});
    // With the 22 bytes of the end record, 16300 and 16400 put its start 16322 and 16422 bytes
    // before the end, on either side of 16 KiB. 65535 is the most the two-byte length can hold,
    // and 0 is the plain archive.
    for (const size_t length : {size_t{0}, size_t{16300}, size_t{16400}, size_t{40000}, size_t{65535}}) {
        std::string bytes = zip;
        // libarchive writes no comment: the end record is the last 22 bytes.
        bytes[bytes.size() - 2] = static_cast<char>(length & 0xff);
        // The comment's length is the last field of the end record, low byte first: 16300 is
        // 0x3FAC and is written as AC 3F. It must match the bytes appended next, as the record
        // would otherwise not reach the end of the file.
        bytes[bytes.size() - 1] = static_cast<char>(length >> 8);
        bytes += std::string(length, 'c');
        Unpacked u;
        const Status s = u.run(bytes, Way::Zip);
        ASSERT_TRUE(s.ok()) << length << ": " << s.error();
        EXPECT_TRUE(same_bytes(read_file(u.staging / "game/data.bin"), data)) << length;
    }
}

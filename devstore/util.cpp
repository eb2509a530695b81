/*
 * Turns files, strings, random bytes and timestamps into the text forms the store uses, and reads
 * and writes whole files. File and string hashing share one incremental SHA-256 wrapper, so both
 * give the same digest for the same bytes. The functions keep no state between calls. Failed
 * reads, writes and random draws surface as exceptions, so callers get no partial result to check
 * for.
 */
#include "util.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <span>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "os/clock.hpp"
#include "os/files.hpp"
#include "os/ssl_owners.hpp"
#include "os/text.hpp"

namespace quilmor::devstore {

namespace {

// Holds one digest computation: construct, call update any number of times, then hex once, because
// finalising ends the context's use.
struct Sha256 {
    os::MdCtx ctx{EVP_MD_CTX_new()};
    Sha256() {
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx.get(), data, size); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx.get(), digest, &len);
        return os::hex_encode(std::span<const unsigned char>(digest, len));
    }
};

}  // namespace

std::string sha256_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    Sha256 sha;
    std::vector<char> block(1 << 20);
    // The last read usually comes up short and sets the fail bit, yet its bytes still count, so
    // gcount decides what is hashed. With 1 MiB blocks, a 2.5 MiB file takes two full reads and
    // one of half a block.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (in.gcount() > 0) sha.update(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end also leaves the stream failed; only badbit tells a real I/O error from a
    // normal finish.
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return sha.hex();
}

std::string sha256_hex(std::string_view data) {
    Sha256 sha;
    sha.update(data.data(), data.size());
    return sha.hex();
}

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
        throw std::runtime_error("the random generator failed");
    return os::hex_encode(buf);
}

std::string random_user_code() {
    // No I, O, 0 or 1: the code is read off one screen and typed into another.
    static constexpr std::string_view letters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    std::array<unsigned char, 8> buf{};
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
        throw std::runtime_error("the random generator failed");
    std::string code;
    for (std::size_t i = 0; i < buf.size(); ++i) {
        if (i == 4) code += '-';
        // The remainder maps a byte onto the 24 letters: 25 % 24 is 1, which gives 'B'.
        code += letters[buf[i] % letters.size()];
    }
    return code;
}

// Digits past the 32nd are ignored, so a 64-digit SHA-256 can be passed whole. The input is not
// checked for being hex.
std::string uuid_from_hex(std::string_view hex) {
    if (hex.size() < 32) throw std::invalid_argument("uuid_from_hex needs 32 hex digits");
    std::string out;
    for (std::size_t i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        out += hex[i];
    }
    return out;
}

std::string base64(std::string_view data) {
    // Each started group of 3 bytes becomes 4 characters, padding included: 4 bytes give 4 * (6 /
    // 3) = 8. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
    // terminator.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string svg_data_uri(std::string_view svg) { return "data:image/svg+xml;base64," + base64(svg); }

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input keeps the '&' of a fresh entity from being escaped again.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string xml_escape(std::string_view text) { return html_escape(text); }

std::int64_t now_seconds() { return static_cast<std::int64_t>(os::unix_now()); }

std::string iso_time(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string read_text_file(const std::filesystem::path& path) {
    auto text = os::read_file(path);
    if (!text) throw std::runtime_error("cannot read " + path.string());
    return std::move(*text);
}

void write_file_atomic(const std::filesystem::path& path, std::string_view data) {
    auto tmp = path;
    // Appends to the full name, so "a.json" becomes "a.json.tmp" in the same folder, where a
    // rename need not cross filesystems.
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // A failed open or write leaves the stream failed, so this one check covers them too, and
        // the old file stays untouched.
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    // Runs after the block above has closed the stream; an existing target is replaced.
    std::filesystem::rename(tmp, path);
}

}  // namespace quilmor::devstore

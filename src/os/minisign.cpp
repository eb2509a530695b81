/*
 * Parses minisign public keys and signatures and verifies them with OpenSSL's Ed25519 and
 * BLAKE2b-512. Both parsers go through the strict base64_decode and check lengths before filling
 * fixed-size fields, so later steps need no length checks. verify and verify_file only compute a
 * digest; verify_digest makes the decision for both. Parsing alone proves nothing: trusted_comment
 * is authentic only once verify_digest has succeeded. A Blake2b512 takes its updates first and
 * then one finish.
 */
#include "os/minisign.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "os/sys_error.hpp"
#include "os/text.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::os::minisign {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
// The space at the end belongs to the prefix, so it is not part of the signed comment; the
// untrusted prefix needs none because its text is never used.
constexpr std::string_view trusted_prefix = "trusted comment: ";

constexpr std::string_view not_a_key = "The public key is not a minisign public key";
constexpr std::string_view not_a_signature = "The signature is not a minisign signature";

// Key line: "Ed" + key id + key. Signature line: algorithm + key id + signature.
constexpr size_t key_line_bytes = 2 + 8 + 32;
// 74 bytes, which is 100 Base64 characters including one '='. A key line is 42 bytes, or 56
// characters without padding.
constexpr size_t signature_line_bytes = 2 + 8 + 64;

// '=' also gives -1, so padding anywhere but in the last two places makes the decode fail.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict standard Base64: padded, no whitespace, no stray bits. Keys and
// signatures have exactly one spelling, so anything looser only hides a
// damaged value.
std::optional<std::string> base64_decode(std::string_view text) {
    // Full groups of four are required, so a text whose padding was left off is refused.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    // Collects six bits per character and emits a byte whenever eight are there. For "RWQ=" the
    // values 17, 22 and 16 make 18 bits: the bytes 'E' and 'd', and two zero bits left over.
    // "RWR=" would leave 01 and is refused below. Old high bits simply shift out of acc.
    uint32_t acc = 0;
    int bits = 0;
    const size_t data_chars = text.size() - padding;
    for (size_t i = 0; i < data_chars; ++i) {
        const int v = base64_value(text[i]);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits must be zero, or two texts would decode to the same bytes.
    if ((acc & ((1U << bits) - 1)) != 0) return std::nullopt;
    return out;
}

// Lines without their "\n" or "\r\n"; trailing empty lines dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        // Without a newline nl is npos, and substr then takes the whole rest as the last line.
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// `from` must hold at least N bytes, since memcpy checks nothing; the callers test the decoded
// length first.
template <size_t N>
void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
    std::memcpy(to.data(), from.data(), N);
}

// The encodings of the Ed25519 points of small order (order 1, 2, 4 or 8),
// with the sign bit cleared, including the non-canonical ones (y + p). For
// such a public key a forged signature verifies in OpenSSL, which does not
// refuse them itself: an all-zero key typed by mistake would accept anything.
constexpr std::array<std::array<unsigned char, 32>, 7> small_order_points = {{
    // 0 (order 4)
    {},
    // 1 (order 1, the identity)
    {0x01},
    // order 8
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    // order 8
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    // p - 1 (order 2)
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    // p, that is 0 (order 4)
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    // p + 1, that is 1 (order 1)
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
}};

bool has_small_order(const std::array<unsigned char, 32>& point) {
    std::array<unsigned char, 32> unsigned_point = point;
    // The top bit of the last byte holds the sign of x. Clearing it on a copy lets one table entry
    // match both signs of a point.
    unsigned_point[31] &= 0x7f;
    for (const auto& bad : small_order_points) {
        if (unsigned_point == bad) return true;
    }
    return false;
}

Result<PublicKey> decode_key_line(std::string_view line) {
    const auto bytes = base64_decode(line);
    // The length comes first, so the fixed offsets below stay in range: 0 to 1 algorithm, 2 to 9
    // key id, 10 to 41 key.
    if (!bytes || bytes->size() != key_line_bytes) return fail(std::string(not_a_key));
    if (bytes->substr(0, 2) != "Ed") return fail("The public key uses an algorithm other than Ed25519");
    PublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    // Refused while parsing, so a key obtained from parse_public_key has passed this test before
    // any signature is checked with it.
    if (has_small_order(key.key)) {
        return fail("The public key is a point of small order, for which signatures can be forged");
    }
    return key;
}

Result<PublicKey> parse_key_file(std::string_view text) {
    const auto lines = split_lines(text);
    // Exactly a comment line and a key line. split_lines has dropped trailing blank lines, but a
    // blank line between the two is counted and refused.
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) return fail(std::string(not_a_key));
    return decode_key_line(os::trim(lines[1]));
}

Result<Signature> parse_signature_file(std::string_view text) {
    const auto lines = split_lines(text);
    // The four lines are the untrusted comment, the signature line, the trusted comment and the
    // global signature. The untrusted comment is only recognised by its prefix; no signature
    // covers it, so its text is not kept.
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
        return fail(std::string(not_a_signature));
    }
    const auto line = base64_decode(os::trim(lines[1]));
    if (!line || line->size() != signature_line_bytes) return fail(std::string(not_a_signature));
    const std::string_view algorithm = std::string_view(*line).substr(0, 2);
    // The two forms differ only in the case of the second letter, so this comparison must stay
    // case-sensitive. The legacy form has its own message because it is a genuine minisign
    // signature, merely one not accepted.
    if (algorithm == "Ed") {
        return fail("The signature uses the legacy minisign form (not prehashed), which is not accepted");
    }
    if (algorithm != "ED") return fail("The signature uses an unknown minisign algorithm");
    const auto global = base64_decode(os::trim(lines[3]));
    // The global signature is a bare 64 bytes, with no algorithm or key id in front.
    if (!global || global->size() != 64) return fail(std::string(not_a_signature));

    Signature sig;
    copy_bytes(sig.key_id, std::string_view(*line).substr(2, 8));
    copy_bytes(sig.signature, std::string_view(*line).substr(10, 64));
    // Taken byte for byte: the global signature covers exactly these bytes.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_bytes(sig.global_signature, *global);
    return sig;
}

// `sig` must point to 64 bytes. A failure to allocate, to load the key or to start the check gives
// false, the same answer as a wrong signature.
bool ed25519_verify(const PublicKey& key, const unsigned char* sig, std::string_view message) {
    const PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    const MdCtx ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing, and OpenSSL offers it only as a
    // one-shot call over the whole message. Only a result of 1 counts as verified: 0 is a mismatch
    // and other values are errors.
    const bool ok = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size()) == 1;
    // A failed verification leaves entries on OpenSSL's per-thread error
    // queue; clear them so they are not blamed on someone else's later call.
    ERR_clear_error();
    return ok;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
    // Trimming comes first, so the newline usually found after a pasted key line does not make it
    // look like a key file.
    const std::string_view t = os::trim(text);
    if (t.find('\n') != std::string_view::npos) return parse_key_file(t);
    const auto bytes = base64_decode(t);
    if (!bytes) return fail(std::string(not_a_key));
    // The decoded length tells the two Base64 forms apart. A key file has at least the 18-byte
    // prefix, a newline and 56 key characters, so it can never be taken for a 42-byte key line.
    if (bytes->size() == key_line_bytes) return decode_key_line(t);
    if (std::string_view(*bytes).starts_with(untrusted_prefix)) return parse_key_file(*bytes);
    return fail(std::string(not_a_key));
}

Result<Signature> parse_signature(std::string_view text) {
    const std::string_view t = os::trim(text);
    // The prefix contains a space and a colon, which are not Base64 characters, so plain text and
    // encoded text cannot be confused.
    if (t.starts_with(untrusted_prefix)) return parse_signature_file(t);
    const auto decoded = base64_decode(t);
    if (decoded && std::string_view(*decoded).starts_with(untrusted_prefix)) return parse_signature_file(*decoded);
    return fail(std::string(not_a_signature));
}

std::string key_id_text(const KeyId& id) {
    // minisign prints the id as a little-endian 64-bit number...
    KeyId reversed{};
    // The id is stored lowest byte first: 23 CF 88 4B 83 C8 BA E7 is shown as E7BAC8834B88CF23.
    std::reverse_copy(id.begin(), id.end(), reversed.begin());
    const std::string out = hex_encode(reversed, HexCase::Upper);
    // ... without leading zeros, so that our texts name keys as minisign does.
    const size_t first = out.find_first_not_of('0');
    // An id of 01 followed by seven zero bytes gives "1"; an id of zeros alone keeps a single "0"
    // rather than becoming empty.
    return first == std::string::npos ? "0" : out.substr(first);
}

// The id is only a label inside the signature, so a match proves nothing by itself. The check lets
// a wrong key be reported as such instead of as a damaged file.
Status check_key_id(const PublicKey& key, const Signature& signature) {
    if (key.key_id != signature.key_id) {
        return fail("The signature was made with another key (key ID " + key_id_text(signature.key_id) + ", expected " +
                    key_id_text(key.key_id) + ")");
    }
    return ok_status();
}

Status verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest) {
    // Runs before any cryptography, so both ids in the message come straight from the parsed
    // values.
    if (auto s = check_key_id(key, signature); !s) return s;
    const std::string_view digest_bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
    if (!ed25519_verify(key, signature.signature.data(), digest_bytes)) {
        return fail("The signature does not match the file");
    }
    // The signed message is the 64 signature bytes followed directly by the comment. Including the
    // signature ties the comment to it, so a comment taken from another release's signature fails
    // here.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global_message += signature.trusted_comment;
    if (!ed25519_verify(key, signature.global_signature.data(), global_message)) {
        return fail("The signature’s trusted comment has been altered");
    }
    return ok_status();
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view message) {
    Blake2b512 hash;
    hash.update(message);
    return verify_digest(key, signature, hash.finish());
}

Status verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file) {
    const UniqueFd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!fd) return fail("Can’t read " + file.string() + ": " + describe_errno(errno));
    Blake2b512 hash;
    // Reading in pieces of 1 MiB keeps memory use the same whatever the size of the file.
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n == 0) break;
        // A read error ends the check with a failure; the digest of a partly read file never
        // reaches verify_digest.
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("Can’t read " + file.string() + ": " + describe_errno(errno));
        }
        hash.update(std::string_view(buf.data(), static_cast<size_t>(n)));
    }
    return verify_digest(key, signature, hash.finish());
}

Blake2b512::Blake2b512() : m_ctx(EVP_MD_CTX_new()) {
    // An empty m_ctx marks a digest that could not start: update then does nothing, and finish
    // reports it through its result.
    if (m_ctx && EVP_DigestInit_ex(m_ctx.get(), EVP_blake2b512(), nullptr) != 1) m_ctx.reset();
}

void Blake2b512::update(std::string_view bytes) {
    if (m_ctx) EVP_DigestUpdate(m_ctx.get(), bytes.data(), bytes.size());
}

Digest Blake2b512::finish() {
    // Without a working digest (no memory, or a provider without BLAKE2b)
    // the all-zero digest is returned, which no genuine signature covers.
    Digest out{};
    unsigned int len = 0;
    if (m_ctx && EVP_DigestFinal_ex(m_ctx.get(), out.data(), &len) != 1) out.fill(0);
    ERR_clear_error();
    return out;
}

}  // namespace quilmor::os::minisign

// minisign verification against keys and signatures made by the real
// `minisign` program at test time.
#include "os/minisign.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <random>

#include "support/bytes.hpp"
#include "support/minisign_keys.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"

namespace quilmor::os::minisign {
namespace {

namespace fs = std::filesystem;
using test::base64;
using test::random_bytes;
using test::read_file;
using test::run_process;
using test::Sandbox;
using test::write_file;

// Decodes padded Base64 to its exact bytes. The text must be valid, with a length that is a
// multiple of 4.
std::string unbase64(std::string_view text) {
    std::string out(3 * text.size() / 4, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    EXPECT_GE(n, 0);
    // EVP_DecodeBlock counts each '=' as a zero byte of output, so those bytes are cut off again:
    // 44 characters ending in one '=' decode to 33 bytes, of which 32 are kept.
    size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

// Splits at newlines without keeping them. A final newline adds no empty last line, so a key file
// gives two lines and a signature file four.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        // On a last line without a newline, nl is npos and the count becomes huge; substr then
        // stops at the end of the text.
        lines.push_back(text.substr(start, nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

// Ends every line with a newline, the last one too, so it undoes lines_of exactly for text that
// ends with one.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Key pairs and signatures made by minisign itself, in a sandbox folder.
class Minisign : public ::testing::Test {
  protected:
    // Must stay declared before keys, whose initializer uses its path; members are built in the
    // order of their declaration.
    Sandbox box;
    test::MinisignKeys keys{box.path()};
};

// Tries each form of the key (bare key line, whole file, whole file in Base64) with both forms of
// the signature (file text and its Base64). Every pairing must verify through the file and through
// the bytes in memory.
TEST_F(Minisign, AcceptsAGenuineSignatureInEveryFormWeReceiveIt) {
    const std::string pub = keys.make_key("release");
    // Past one read buffer and not a multiple of any block size, so the
    // digest is built from several uneven pieces.
    const std::string payload = random_bytes((3 << 20) + 17, 1);
    write_file(box / "quilmor", payload);
    const std::string sig_text = keys.sign("release", box / "quilmor", "release 2.0.0\tfile:quilmor");

    const std::string key_line = lines_of(pub).at(1);
    for (const std::string& key_text : {key_line, pub, base64(pub)}) {
        const auto key = parse_public_key(key_text);
        ASSERT_TRUE(key) << key.error() << " for " << key_text;
        // The id we print is the one minisign printed in the key's comment.
        EXPECT_EQ(lines_of(pub).at(0), "untrusted comment: minisign public key " + key_id_text(key->key_id));
        for (const std::string& signature_text : {sig_text, base64(sig_text)}) {
            const auto sig = parse_signature(signature_text);
            ASSERT_TRUE(sig) << sig.error();
            EXPECT_EQ(sig->trusted_comment, "release 2.0.0\tfile:quilmor");
            const Status by_file = verify_file(*key, *sig, box / "quilmor");
            EXPECT_TRUE(by_file) << by_file.error();
            const Status by_bytes = verify(*key, *sig, payload);
            EXPECT_TRUE(by_bytes) << by_bytes.error();
        }
    }
    // The file is 113 bytes: 55 of comment, 56 of key line and two newlines. That makes 38 groups
    // of three, the last one padded, and so 38 * 4 = 152 characters.
    EXPECT_EQ(base64(pub).size(), 152u);
}

// One row of the refusal table: how to spoil a genuine signature or its payload, and a part of the
// message that must come back.
struct Refusal {
    std::string name;
    // Given the genuine pieces, makes the ones to check: (signature text, signed bytes).
    std::function<std::pair<std::string, std::string>(const std::string& sig, const std::string& payload)> make;
    std::string expected;
};

// Each case should break one thing and leave the rest genuine, so that the check under test is the
// one that answers. The expected message tells which check that was; a refusal for another reason
// fails the test.
TEST_F(Minisign, RefusesEverySignatureItMustNotTrust) {
    const std::string pub = keys.make_key("release");
    keys.make_key("other");
    const std::string payload = "#!/bin/sh\necho 2.0.0\n";
    write_file(box / "quilmor", payload);
    const std::string genuine = keys.sign("release", box / "quilmor", "release 2.0.0");
    const std::string other_key = keys.sign("other", box / "quilmor", "release 2.0.0");
    const std::string legacy = keys.sign("release", box / "quilmor", "release 2.0.0", /*legacy=*/true);
    write_file(box / "quilmor-b", payload);
    // Same payload and key, but another trusted comment. The global signature covers the file
    // signature together with that comment, so this one is valid by itself yet cannot stand in for
    // the first.
    const std::string second = keys.sign("release", box / "quilmor-b", "release 2.0.1");

    // Replaces bytes [at, at + with.size()) of the signature line's decoded form.
    const auto patch_line = [](const std::string& sig, size_t at, const std::string& with) {
        // Decoded, the line holds a 2-byte algorithm, an 8-byte key id and a 64-byte signature.
        // Overwriting in place keeps the length at 74 bytes, so a patched line still parses as far
        // as its size goes.
        auto lines = lines_of(sig);
        std::string bytes = unbase64(lines.at(1));
        bytes.replace(at, with.size(), with);
        lines.at(1) = base64(bytes);
        return join_lines(lines);
    };
    // Replaces a whole line by index: 0 is the untrusted comment, 1 the signature, 2 the trusted
    // comment and 3 the global signature.
    const auto with_line = [](const std::string& sig, size_t index, const std::string& text) {
        auto lines = lines_of(sig);
        lines.at(index) = text;
        return join_lines(lines);
    };
    // The key line has the same start as a signature line, two algorithm bytes and then the key
    // id, so the id is bytes 2 to 9.
    const std::string release_id = unbase64(lines_of(pub).at(1)).substr(2, 8);

    const std::vector<Refusal> cases = {
        {"one byte of the file changed",
         [](const std::string& s, std::string p) {
             // Index 10 is the 'e' of "echo", just past the ten bytes of "#!/bin/sh\n"; flipping
             // its lowest bit gives 'd'. The payload is taken by value here, so the other cases
             // still get the genuine one.
             p[10] ^= 1;
             return std::pair{s, p};
         },
         "does not match the file"},
        {"a byte appended to the file",
         [](const std::string& s, const std::string& p) {
             return std::pair{s, p + "\n"};
         },
         "does not match the file"},
        {"signed with another key",
         [&](const std::string&, const std::string& p) {
             return std::pair{other_key, p};
         },
         "made with another key"},
        {"another key's signature under our key id",
         [&](const std::string&, const std::string& p) {
             // With the id at offset 2 overwritten, the comparison of key ids passes, and only the
             // signature itself can show that another key made it.
             return std::pair{patch_line(other_key, 2, release_id), p};
         },
         "does not match the file"},
        {"trusted comment changed",
         [&](const std::string& s, const std::string& p) {
             // The file signature still holds here, so the refusal has to come from the global
             // signature.
             return std::pair{with_line(s, 2, "trusted comment: release 9.9.9"), p};
         },
         "trusted comment has been altered"},
        {"trusted comment with a space added",
         [&](const std::string& s, const std::string& p) {
             // Catches a parser that trims the comment: without its trailing space it would match
             // the signed text again.
             return std::pair{with_line(s, 2, "trusted comment: release 2.0.0 "), p};
         },
         "trusted comment has been altered"},
        {"global signature of another signing",
         [&](const std::string& s, const std::string& p) {
             return std::pair{with_line(s, 3, lines_of(second).at(3)), p};
         },
         "trusted comment has been altered"},
        {"legacy signature",
         [&](const std::string&, const std::string& p) {
             return std::pair{legacy, p};
         },
         "legacy minisign form"},
        {"legacy signature relabelled as prehashed",
         [&](const std::string&, const std::string& p) {
             // A legacy signature covers the file's bytes, while "ED" stands for one over their
             // BLAKE2b digest. The new label gets past the algorithm check, and the signature then
             // fails against the digest.
             return std::pair{patch_line(legacy, 0, "ED"), p};
         },
         "does not match the file"},
        {"unknown algorithm",
         [&](const std::string& s, const std::string& p) {
             return std::pair{patch_line(s, 0, "EX"), p};
         },
         "unknown minisign algorithm"},
        {"empty",
         [](const std::string&, const std::string& p) {
             return std::pair{std::string(), p};
         },
         "not a minisign signature"},
        {"global signature line missing",
         [&](const std::string& s, const std::string& p) {
             auto l = lines_of(s);
             l.pop_back();
             return std::pair{join_lines(l), p};
         },
         "not a minisign signature"},
        {"signature line cut short",
         [&](const std::string& s, const std::string& p) {
             // 96 of the 100 characters are still well-formed Base64, but they decode to 72 bytes
             // instead of 74, so the length has to be checked after decoding.
             return std::pair{with_line(s, 1, lines_of(s).at(1).substr(0, 96)), p};
         },
         "not a minisign signature"},
        {"trusted comment line without its prefix",
         [&](const std::string& s, const std::string& p) {
             return std::pair{with_line(s, 2, "release 2.0.0"), p};
         },
         "not a minisign signature"},
        {"Base64 with a bad character",
         [&](const std::string& s, const std::string& p) {
             std::string b = base64(s);
             b[7] = '!';
             return std::pair{b, p};
         },
         "not a minisign signature"},
    };

    const auto key = parse_public_key(pub);
    ASSERT_TRUE(key) << key.error();
    // Without this, a verifier that refused everything could look right in many of the cases
    // below.
    ASSERT_TRUE(verify(*key, *parse_signature(genuine), payload)) << "the genuine signature must pass";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [sig_text, bytes] = c.make(genuine, payload);
        const auto sig = parse_signature(sig_text);
        // A case may be refused while parsing or while verifying; either way its message ends up
        // in error and is compared once below.
        std::string error = sig ? std::string() : sig.error();
        if (sig) {
            const Status verdict = verify(*key, *sig, bytes);
            ASSERT_FALSE(verdict) << "accepted";
            error = verdict.error();
        }
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

// Covers wrong sizes, extra lines and a wrong algorithm. A key line is 56 characters without
// padding, so dropping four or doubling it leaves valid Base64, and only the decoded length, 39 or
// 84 bytes instead of 42, gives it away.
TEST_F(Minisign, RefusesPublicKeysThatAreNotOne) {
    const std::string pub = keys.make_key("release");
    const std::string line = lines_of(pub).at(1);
    std::string wrong_algorithm = unbase64(line);
    // The algorithm is the two bytes "Ed"; this makes it "EX" and leaves the key id and the point
    // intact.
    wrong_algorithm[1] = 'X';

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "not a minisign public key"},
        {"untrusted comment: minisign public key\n", "not a minisign public key"},
        {line.substr(0, line.size() - 4), "not a minisign public key"},
        {line + line, "not a minisign public key"},
        {pub + line + "\n", "not a minisign public key"},
        {base64(wrong_algorithm), "algorithm other than Ed25519"},
        {base64("untrusted comment: x\n" + base64(wrong_algorithm) + "\n"), "algorithm other than Ed25519"},
        // A signature is not a key.
        {lines_of(keys.sign("release", box / "release.pub", "x")).at(1), "not a minisign public key"},
    };
    for (const auto& [text, expected] : cases) {
        const auto key = parse_public_key(text);
        ASSERT_FALSE(key) << "accepted: " << text;
        EXPECT_NE(key.error().find(expected), std::string::npos) << key.error() << " for " << text;
    }
}

// A key line ("RW…") for an arbitrary 32-byte point, as a mistaken or hostile
// configuration could carry it.
std::string key_line_for(const std::string& point) {
    // The key id is arbitrary. Two, eight and 32 bytes make 42, which Base64 turns into 56
    // characters without padding, the size of a real key line.
    return base64(std::string("Ed") + "\x01\x02\x03\x04\x05\x06\x07\x08" + point);
}

// Builds a 32-byte little-endian number: head gives the lowest bytes, fill the middle and last the
// top byte. With p = 2^255 - 19, whose lowest byte is 0xed, ({0xec}, 0xff, 0x7f) is p - 1.
std::string le_bytes(std::initializer_list<unsigned> head, unsigned fill, unsigned last) {
    std::string p(32, static_cast<char>(fill));
    size_t i = 0;
    for (unsigned b : head) p[i++] = static_cast<char>(b);
    p[31] = static_cast<char>(last);
    return p;
}

// An encoded point is its y coordinate in 255 bits, with the sign of x in the top bit of byte 31.
// Several encodings can therefore name one point, so the table also holds variants with that bit
// set and a y that is not reduced modulo p.
TEST_F(Minisign, RefusesPublicKeysOfSmallOrder) {
    const std::string order8 = unbase64("JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/AU=");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"all zero (order 4)", std::string(32, '\0')},
        {"the identity", le_bytes({0x01}, 0x00, 0x00)},
        {"the identity with the sign bit", le_bytes({0x01}, 0x00, 0x80)},
        {"p - 1 (order 2)", le_bytes({0xec}, 0xff, 0x7f)},
        {"p + 1, a non-canonical identity", le_bytes({0xee}, 0xff, 0x7f)},
        {"a point of order 8", order8},
        {"that point with the sign bit", order8.substr(0, 31) + static_cast<char>(order8[31] | 0x80)},
    };
    for (const auto& [name, point] : cases) {
        ASSERT_EQ(point.size(), 32u) << name;
        // Both the bare line and the two-line file form must reach the same check.
        for (const std::string& text : {key_line_for(point), "untrusted comment: k\n" + key_line_for(point) + "\n"}) {
            const auto key = parse_public_key(text);
            ASSERT_FALSE(key) << name << " accepted";
            EXPECT_EQ(key.error(), "The public key is a point of small order, for which signatures can be forged")
                << name;
        }
    }
    // A real key's point still parses.
    EXPECT_TRUE(parse_public_key(lines_of(keys.make_key("release")).at(1)));
}

// Uses the b2sum program as an independent reference, so it has to be installed at this path.
TEST_F(Minisign, Blake2bFedInPiecesMatchesB2sum) {
    const std::string data = random_bytes((1 << 20) + 3, 7);
    write_file(box / "data", data);
    const auto r = run_process({"/usr/bin/b2sum", (box / "data").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    Blake2b512 hash;
    // The pieces grow as 1, 4, 13, 40, 121 and so on, starting at offsets 0, 1, 5, 18 and 58. They
    // cross the hash's 128-byte blocks at uneven places, and substr shortens the last piece to
    // what is left.
    for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1) {
        hash.update(std::string_view(data).substr(at, step));
    }
    const Digest digest = hash.finish();
    std::string hex;
    for (unsigned char b : digest) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    // b2sum prints the digest first and the file name after it; 64 bytes make 128 hex digits.
    EXPECT_EQ(hex, r.out.substr(0, 128));
}

}  // namespace
}  // namespace quilmor::os::minisign

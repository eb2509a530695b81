// Verification of minisign signatures, the form our launcher releases are
// signed in. Only the prehashed form ("ED": Ed25519 over the BLAKE2b-512
// digest of the file) is accepted; the legacy form ("Ed", Ed25519 over the
// whole file) is refused, so a signature can never be downgraded to it.
// Every function is pure apart from verify_file's read and may run on any
// thread. Error texts are final user-facing wording.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "os/result.hpp"
#include "os/ssl_owners.hpp"

namespace quilmor::os::minisign {

using KeyId = std::array<unsigned char, 8>;
using Digest = std::array<unsigned char, 64>;

struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    KeyId key_id{};
    // Ed25519 over the BLAKE2b-512 digest of the signed file.
    std::array<unsigned char, 64> signature{};
    // The text after "trusted comment: ", covered by the global signature.
    std::string trusted_comment;
    // Ed25519 over `signature` followed by `trusted_comment`.
    std::array<unsigned char, 64> global_signature{};
};

// Accepts the key line ("RWQ…"), the text of a public key file (its comment
// line and key line), or that text in Base64 (the 152-character form we
// compile in).
Result<PublicKey> parse_public_key(std::string_view text);

// Accepts the text of a signature file (four lines), or that text in Base64
// (the form update feeds carry). A legacy signature is refused here already.
Result<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it ("E7BAC8834B88CF23"), so that a message
// can be compared with `minisign` output.
std::string key_id_text(const KeyId& id);

// Fails when the signature names another key than `key`.
Status check_key_id(const PublicKey& key, const Signature& signature);

// Checks, in this order, the key id, the signature over the digest and the
// global signature over the trusted comment. `digest` is the BLAKE2b-512
// digest of the signed bytes, so a download can be hashed as it arrives.
Status verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest);
Status verify(const PublicKey& key, const Signature& signature, std::string_view message);
Status verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

// Incremental BLAKE2b-512 (the 64-byte digest, unkeyed).
class Blake2b512 {
  public:
    Blake2b512();

    void update(std::string_view bytes);
    // Ends the digest; update() may not be called afterwards.
    Digest finish();

  private:
    MdCtx m_ctx;
};

}  // namespace quilmor::os::minisign

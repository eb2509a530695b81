// Key pairs and signatures made by the real minisign program at test time,
// so that what we verify comes from the tool releases are signed with.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quilmor::test {

class MinisignKeys {
  public:
    static constexpr const char* program = "/usr/bin/minisign";

    // Keys, signatures and signed copies are written to `dir`.
    explicit MinisignKeys(std::filesystem::path dir) : m_dir(std::move(dir)) {}

    // Makes the key pair <name>.pub / <name>.key (no password); returns the public key file's text.
    std::string make_key(const std::string& name);

    // Signs `file` with key `key`; returns the signature file's text. `legacy`
    // asks for the older kind of signature, over the file itself rather than its hash.
    std::string sign(const std::string& key, const std::filesystem::path& file, const std::string& comment,
                     bool legacy = false);

    // The same for bytes, written to a file of their own first.
    std::string sign_bytes(const std::string& key, std::string_view bytes, const std::string& comment,
                           bool legacy = false);

  private:
    std::filesystem::path m_dir;
    int m_copies = 0;
};

}  // namespace quilmor::test

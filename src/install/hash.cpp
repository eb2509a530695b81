/*
 * Computes SHA-256 through OpenSSL, over bytes handed in piece by piece or read from a file.
 * hash_prefix feeds a digest its caller owns, so the caller can go on with the bytes that follow
 * and take the result at the end; hash_file owns its digest and returns the finished text. Both
 * read through one fixed block, so memory use does not grow with the file.
 */
#include "install/hash.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <vector>

#include "os/files.hpp"
#include "os/sys_error.hpp"
#include "os/text.hpp"
#include "os/unique_fd.hpp"

namespace quilmor::install {

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new()) { reset(); }

void Sha256::reset() { EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr); }

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(m_ctx.get(), bytes.data(), bytes.size());
}

// Finishing leaves the context unable to take more bytes until it is initialised again, hence the
// reset. The 32 bytes of the digest become 64 characters.
std::string Sha256::hex_digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(m_ctx.get(), md, &len);
    std::string out = os::hex_encode(std::span<const unsigned char>(md, len));
    reset();
    return out;
}

// Adds to whatever `sha` already holds, so pass a fresh or reset one. After a failure it keeps the
// blocks fed so far and must be reset before reuse. For a length of 2.5 MiB the reads are 1 MiB, 1
// MiB and 512 KiB.
Status hash_prefix(int fd, uint64_t length, Sha256& sha) {
    std::vector<char> block(read_block_size);
    uint64_t offset = 0;
    while (offset < length) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), length - offset));
        const ssize_t n = os::pread_full(fd, block.data(), want, static_cast<off_t>(offset));
        if (n < 0) return fail(os::describe_errno(errno));
        // The file shrank under us: what we were told is on disk is not.
        if (static_cast<size_t>(n) < want) return fail(os::describe_errno(EIO));
        sha.update(std::string_view(block.data(), static_cast<size_t>(n)));
        offset += static_cast<uint64_t>(n);
    }
    return ok_status();
}

Result<std::string> hash_file(const std::filesystem::path& path) {
    const os::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!fd) return fail(os::describe_errno(errno));
    Sha256 sha;
    std::vector<char> block(read_block_size);
    for (;;) {
        const ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n < 0) {
            // A signal interrupted the read before any byte came; nothing is lost by trying again.
            if (errno == EINTR) continue;
            return fail(os::describe_errno(errno));
        }
        if (n == 0) break;
        sha.update(std::string_view(block.data(), static_cast<size_t>(n)));
    }
    return sha.hex_digest();
}

}  // namespace quilmor::install

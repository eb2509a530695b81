// Owners of OpenSSL objects: each freed exactly once, on every path out.
// Only OpenSSL's type names are pulled in here, so a header may hold an owner
// without bringing in the library's declarations.
#pragma once

#include <openssl/types.h>

#include <memory>

namespace quilmor::os {

struct SslFree {
    void operator()(EVP_MD_CTX* ctx) const noexcept;
    void operator()(EVP_PKEY* key) const noexcept;
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept;
};

using MdCtx = std::unique_ptr<EVP_MD_CTX, SslFree>;
using PKey = std::unique_ptr<EVP_PKEY, SslFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, SslFree>;

}  // namespace quilmor::os

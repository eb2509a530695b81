// Owners of OpenSSL objects: each freed exactly once, on every path out.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "os/free_with.hpp"

namespace quilmor::os {

using MdCtx = std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>>;
using PKey = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, FreeWith<EVP_CIPHER_CTX_free>>;

}  // namespace quilmor::os

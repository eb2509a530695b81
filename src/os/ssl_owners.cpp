/*
 * Overload resolution on the pointer type pairs each OpenSSL object with its own free function;
 * null does nothing.
 */
#include "os/ssl_owners.hpp"

#include <openssl/evp.h>

namespace quilmor::os {

void SslFree::operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
void SslFree::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
void SslFree::operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }

}  // namespace quilmor::os

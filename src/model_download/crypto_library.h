// model_download/crypto_library.h: OpenSSL's libcrypto, loaded by the first SHA-256 check (in a
// download, where libcurl's TLS has usually loaded it already), and the table of the digest
// functions the local check calls.
#pragma once

#include <openssl/evp.h>

#include "common/result.h"
#include "common/shared_library.h"

// Every libcrypto function the local check calls; the package's link probe takes the same list.
#define QUILL_LIBCRYPTO_FUNCTIONS(X)                                                                       \
    X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_sha256) X(EVP_DigestInit_ex) X(EVP_DigestUpdate)            \
    X(EVP_DigestFinal_ex)

#define QUILL_LIBCRYPTO_SONAMES QUILL_SONAME_LIBCRYPTO

namespace quill::model_download {

struct CryptoApi {
    QUILL_LIBCRYPTO_FUNCTIONS(QUILL_TABLE_ENTRY)
};

// The table, libcrypto loaded by the first call. Fails with "Could not load the SHA-256 digest:
// ..." naming the library or function that is missing; a later call tries again. Any thread.
Result<CryptoApi const*> crypto_api();

// The table, for code that holds a digest context (and so runs after crypto_api succeeded).
CryptoApi const& libcrypto();

} // namespace quill::model_download

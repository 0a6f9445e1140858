// model_download/crypto_library.cpp
#include "model_download/crypto_library.h"

namespace quill::model_download {

namespace {

// Keeps one process-wide loader that resolves the listed libcrypto functions into a table, which
// crypto_api() loads on demand and libcrypto() returns once it is loaded.
void fill(SymbolResolver& resolve, CryptoApi& table) { QUILL_LIBCRYPTO_FUNCTIONS(QUILL_RESOLVE_ENTRY) }
OnDemandLibraries<CryptoApi> g_libcrypto("the SHA-256 digest", { QUILL_LIBCRYPTO_SONAMES }, fill);

} // namespace

Result<CryptoApi const*> crypto_api() { return g_libcrypto.table(); }

CryptoApi const& libcrypto() { return g_libcrypto.loaded(); }

} // namespace quill::model_download

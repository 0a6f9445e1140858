// model_download/curl_library.cpp
#include "model_download/curl_library.h"

namespace quill::model_download {

namespace {

// Keeps one process-wide loader for libcurl: fill resolves the listed functions into the table,
// then prepare calls curl_global_init through it, which libcurl wants done before other calls.
void fill(SymbolResolver& resolve, CurlApi& table) { QUILL_LIBCURL_FUNCTIONS(QUILL_RESOLVE_ENTRY) }
void prepare(CurlApi const& table) { table.curl_global_init(CURL_GLOBAL_DEFAULT); }
OnDemandLibraries<CurlApi> g_libcurl("the HTTPS client", { QUILL_LIBCURL_SONAMES }, fill, prepare);

} // namespace

Result<CurlApi const*> curl_api() { return g_libcurl.table(); }

CurlApi const& libcurl() { return g_libcurl.loaded(); }

} // namespace quill::model_download

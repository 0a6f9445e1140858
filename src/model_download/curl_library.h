// model_download/curl_library.h: libcurl (with its TLS libraries), loaded on the first download,
// and the table of the functions the HTTPS client calls.
#pragma once

// The calls go through the table, so curl's type-checking wrapper macros must not stand in for them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "common/result.h"
#include "common/shared_library.h"

// Every libcurl function the client calls; the package's link probe takes the same list.
#define QUILL_LIBCURL_FUNCTIONS(X)                                                                         \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt) X(curl_easy_perform)    \
    X(curl_easy_getinfo) X(curl_easy_strerror) X(curl_url) X(curl_url_cleanup) X(curl_url_set)            \
    X(curl_url_get) X(curl_free)

#define QUILL_LIBCURL_SONAMES QUILL_SONAME_LIBCURL

namespace quill::model_download {

struct CurlApi {
    QUILL_LIBCURL_FUNCTIONS(QUILL_TABLE_ENTRY)
};

// The table, libcurl loaded and initialised by the first call. Fails with "Could not load the
// HTTPS client: ..." naming the library or function that is missing; a later call tries again.
// Any thread.
Result<CurlApi const*> curl_api();

// The table, for code that holds a curl handle (and so runs after curl_api succeeded).
CurlApi const& libcurl();

} // namespace quill::model_download

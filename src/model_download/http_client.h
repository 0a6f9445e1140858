// model_download/http_client.h: HTTPS GET with a streamed body, on libcurl, which the first GET loads.
//
// Only https addresses are fetched, redirects included (at most 10). Certificates and host names
// are checked against the system's store, or only against the PEM file a caller names. A transfer
// that receives no byte for `stall_limit` (connecting included) fails, and so does one that runs
// past the time limit a caller gives. Failures read like "error sending request for url (https://...):
// Could not resolve host: ...": the kind of failure, the address and, for a request or body that
// failed, the transfer library's own reason (TLS, name resolution, connection); the log has it too.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "common/result.h"

namespace quill::model_download {

inline constexpr char const* USER_AGENT = "GlimmerDrift/0.1.0";

struct HttpOptions {
    std::string user_agent { USER_AGENT };
    std::chrono::seconds stall_limit { 60 };
    std::optional<std::filesystem::path> ca_bundle;   // none: the system's store
};

// The defaults, with the CA bundle of QUILLOTRANE_CA_BUNDLE when that is set and not empty.
HttpOptions http_options_from_environment();

struct HttpFailure {
    enum class Kind {
        Unavailable, // the HTTPS client's library could not be loaded; text is the loader's message
        Builder,    // no request could be made (an address that does not parse, or is not https)
        Request,    // no response arrived: connection, TLS, protocol failure, or a stall before it
        Redirect,   // a redirect could not be followed (too many, or to an address that is not https)
        Body,       // the response's body could not be read to its end
        Handler,    // a handler refused; text is the handler's own message
        TimeLimit,  // the whole transfer took longer than the caller's time limit
    };
    Kind kind;
    std::string text;
};

struct ResponseHead {
    long status { 0 };
    std::optional<std::uint64_t> content_length;   // none when the response announces no length
};

// "404 Not Found": the status and its standard reason phrase.
std::string status_text(long status);

class HttpClient {
public:
    using HeadHandler = std::function<Result<void>(ResponseHead const&)>;
    using ChunkHandler = std::function<Result<void>(std::span<char const>)>;

    explicit HttpClient(HttpOptions options = {});

    // GETs url and waits for the whole transfer. on_head runs once, when the headers of the final
    // response (after redirects) are complete; on_chunk then runs for each piece of its body, in
    // order. A handler's failure ends the transfer at once, and so does the end of time_limit
    // (counted from the call; none: no limit). Blocking; any thread.
    Result<void, HttpFailure> get(std::string const& url, HeadHandler const& on_head, ChunkHandler const& on_chunk,
        std::optional<std::chrono::seconds> time_limit = std::nullopt) const;

    HttpOptions const& options() const { return m_options; }

private:
    HttpOptions m_options;
};

} // namespace quill::model_download

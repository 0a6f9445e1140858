// model_download/http_client.cpp
//
// The headers of every response pass through the header callback. A response counts as final when
// it is not an interim 1xx and not a redirect that curl is about to follow (a 3xx with a Location),
// so the caller sees the status and length of the answer it will read, and no body is delivered
// before that (curl skips the bodies of the redirects it follows).
#include "model_download/http_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "common/c_handle.h"
#include "common/environment.h"
#include "logging/log.h"
#include "model_download/curl_library.h"

namespace quill::model_download {

namespace {

// A plain function, so that it can be a template argument of CHandle. It uses libcurl() without a
// check because get creates handles only after curl_api() has succeeded.
void free_easy(CURL* easy) noexcept { libcurl().curl_easy_cleanup(easy); }
void free_url(CURLU* url) noexcept { libcurl().curl_url_cleanup(url); }
using CurlEasy = CHandle<CURL, free_easy>;
using CurlUrl = CHandle<CURLU, free_url>;

// An eleventh redirect makes curl give up with CURLE_TOO_MANY_REDIRECTS, which get reports as
// Kind::Redirect.
constexpr long MAX_REDIRECTS = 10;
// Fewer, larger pieces: the body is written as it comes, so this bounds memory too.
constexpr long RECEIVE_BUFFER_BYTES = 256 * 1024;

// Other 3xx answers, such as 304, are not in this list and so count as final even when they carry
// a Location.
bool is_redirect_status(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// prefix is in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    // The length is checked first because std::equal reads as many characters of text as prefix
    // has. The cast is needed because tolower is undefined for negative values, which a plain char
    // above 127 can have.
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(),
            [](char lower, char given) { return std::tolower(static_cast<unsigned char>(given)) == lower; });
}

// Returns a view into the same characters, valid as long as they are. The line "\r\n" that closes
// a header block becomes empty, which header_line relies on.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The state of one transfer, shared with curl's callbacks. No exception leaves a callback.
struct Transfer {
    // Borrowed: get owns the handle and keeps it alive for longer than this struct.
    CURL* easy;
    // References, not copies. They stay valid because get blocks until the transfer is over.
    HttpClient::HeadHandler const& on_head;
    HttpClient::ChunkHandler const& on_chunk;
    // None means no limit. The steady clock is used so that a change of the system time does not
    // shorten or stretch the limit.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Tells an abort by on_progress from other failures, as curl's code only says that a callback
    // stopped the transfer.
    bool out_of_time { false };
    // Lets body pieces through to the caller, and later decides whether a failure is reported as
    // Body or as Request.
    bool final_head_seen { false };
    bool location_seen { false };
    std::optional<std::uint64_t> content_length;
    std::optional<std::string> handler_error;

    // Turns a handler's result into the go-on or stop answer the callbacks need, and keeps the
    // message for get, since curl can carry only a return value.
    bool refuse(Result<void> outcome)
    {
        if (outcome)
            return true;
        handler_error = std::move(outcome).error();
        return false;
    }

    bool header_line(std::string_view line)
    {
        // What was noted for the previous response must not leak into this one. After a 302 with a
        // length of 154, a 200 without a length must report none.
        if (line.starts_with("HTTP/")) {   // A new response begins.
            location_seen = false;
            content_length.reset();
            return true;
        }
        if (starts_with_nocase(line, "location:")) {
            location_seen = true;
            return true;
        }
        if (starts_with_nocase(line, "content-length:")) {
            // 15 is the length of "content-length:", so "Content-Length: 1234\r\n" leaves "1234".
            auto const value = trimmed(line.substr(15));
            std::uint64_t length = 0;
            auto const [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
            // The whole value must be a number: "12, 12" stops at the comma, and a value too large
            // for 64 bits gives an error. Such a header is passed over, and the transfer goes on
            // without a length from it.
            if (error == std::errc() && end == value.data() + value.size() && !value.empty())
                content_length = length;
            return true;
        }
        if (!trimmed(line).empty())
            return true;
        // The blank line that ends one response's headers.
        long status = 0;
        libcurl().curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // 103 / 100 is 1, so interim answers are passed over. A 302 with a Location is about to be
        // followed, but a 302 without one is the answer itself and goes to the caller.
        if (status / 100 == 1 || (is_redirect_status(status) && location_seen))
            return true;
        // Set before the handler runs, so the answer counts as seen even when the handler refuses
        // it.
        final_head_seen = true;
        return refuse(on_head(ResponseHead { status, content_length }));
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self)
    {
        auto& transfer = *static_cast<Transfer*>(self);
        try {
            // curl takes any count other than the full one as a failure, so 0 ends the transfer.
            // Exceptions are caught here because they must not unwind through curl's C frames.
            return transfer.header_line({ data, size * count }) ? size * count : 0;
        } catch (std::exception const& error) {
            transfer.handler_error = error.what();
        } catch (...) {
            transfer.handler_error = "the response handler failed";
        }
        return 0;
    }

    // Called by curl at least once a second while the transfer runs.
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto& transfer = *static_cast<Transfer*>(self);
        // Without a deadline this stays false. A non-zero return makes curl abort the transfer.
        transfer.out_of_time = transfer.deadline && std::chrono::steady_clock::now() >= *transfer.deadline;
        return transfer.out_of_time ? 1 : 0;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self)
    {
        auto& transfer = *static_cast<Transfer*>(self);
        try {
            // Returning the full count tells curl that the piece was consumed, so it is dropped
            // and the transfer goes on.
            if (!transfer.final_head_seen)
                return size * count;   // Never expected; a body without a final head is not the caller's.
            // The span covers curl's own buffer, which is valid during this call alone. A handler
            // that needs the bytes later has to copy them.
            return transfer.refuse(transfer.on_chunk({ data, size * count })) ? size * count : CURL_WRITEFUNC_ERROR;
        } catch (std::exception const& error) {
            transfer.handler_error = error.what();
        } catch (...) {
            transfer.handler_error = "the response handler failed";
        }
        return CURL_WRITEFUNC_ERROR;
    }
};

Result<void, HttpFailure> failure(HttpFailure::Kind kind, std::string text)
{
    return tl::unexpected(HttpFailure { kind, std::move(text) });
}

// After redirects this is the last address used, not the one asked for. The string belongs to the
// easy handle, so it is copied before that handle goes away.
std::string effective_url(CURL* easy, std::string const& fallback)
{
    char* url = nullptr;
    libcurl().curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    return url ? url : fallback;
}

} // namespace

HttpOptions http_options_from_environment()
{
    HttpOptions options;
    // An empty variable is treated like an unset one, so that it does not name a bundle with an
    // empty path.
    if (char const* bundle = env::get(env::QUILLOTRANE_CA_BUNDLE); bundle && *bundle)
        options.ca_bundle = bundle;
    return options;
}

std::string status_text(long status)
{
    static constexpr std::pair<long, char const*> REASONS[] = {
        { 100, "Continue" }, { 101, "Switching Protocols" }, { 102, "Processing" }, { 103, "Early Hints" },
        { 200, "OK" }, { 201, "Created" }, { 202, "Accepted" }, { 203, "Non-Authoritative Information" },
        { 204, "No Content" }, { 205, "Reset Content" }, { 206, "Partial Content" }, { 207, "Multi-Status" },
        { 208, "Already Reported" }, { 226, "IM Used" },
        { 300, "Multiple Choices" }, { 301, "Moved Permanently" }, { 302, "Found" }, { 303, "See Other" },
        { 304, "Not Modified" }, { 305, "Use Proxy" }, { 307, "Temporary Redirect" }, { 308, "Permanent Redirect" },
        { 400, "Bad Request" }, { 401, "Unauthorized" }, { 402, "Payment Required" }, { 403, "Forbidden" },
        { 404, "Not Found" }, { 405, "Method Not Allowed" }, { 406, "Not Acceptable" },
        { 407, "Proxy Authentication Required" }, { 408, "Request Timeout" }, { 409, "Conflict" }, { 410, "Gone" },
        { 411, "Length Required" }, { 412, "Precondition Failed" }, { 413, "Payload Too Large" },
        { 414, "URI Too Long" }, { 415, "Unsupported Media Type" }, { 416, "Range Not Satisfiable" },
        { 417, "Expectation Failed" }, { 418, "I'm a teapot" }, { 421, "Misdirected Request" },
        { 422, "Unprocessable Entity" }, { 423, "Locked" }, { 424, "Failed Dependency" }, { 426, "Upgrade Required" },
        { 428, "Precondition Required" }, { 429, "Too Many Requests" }, { 431, "Request Header Fields Too Large" },
        { 451, "Unavailable For Legal Reasons" },
        { 500, "Internal Server Error" }, { 501, "Not Implemented" }, { 502, "Bad Gateway" },
        { 503, "Service Unavailable" }, { 504, "Gateway Timeout" }, { 505, "HTTP Version Not Supported" },
        { 506, "Variant Also Negotiates" }, { 507, "Insufficient Storage" }, { 508, "Loop Detected" },
        { 510, "Not Extended" }, { 511, "Network Authentication Required" },
    };
    // The table is searched from front to back. A status that is not in it still gives a text: 599
    // becomes "599 <unknown status code>".
    auto const found = std::find_if(std::begin(REASONS), std::end(REASONS), [&](auto const& r) { return r.first == status; });
    return fmt::format("{} {}", status, found == std::end(REASONS) ? "<unknown status code>" : found->second);
}

HttpClient::HttpClient(HttpOptions options)
    : m_options(std::move(options))
{
}

Result<void, HttpFailure> HttpClient::get(std::string const& url, HeadHandler const& on_head, ChunkHandler const& on_chunk,
    std::optional<std::chrono::seconds> time_limit) const
{
    using Kind = HttpFailure::Kind;
    // This comes before any other curl call, because the functions are reached through the table
    // it returns. If loading fails, no request is made and the loader's message goes to the
    // caller.
    auto loaded = curl_api();
    if (!loaded)
        return failure(Kind::Unavailable, std::move(loaded).error());
    auto const& curl = **loaded;
    CurlUrl parsed(curl.curl_url());
    char* scheme = nullptr;
    if (!parsed || curl.curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return failure(Kind::Builder, "builder error");
    // The comparison runs only after a successful lookup, so no string_view is made from a null
    // scheme.
    bool const https = curl.curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::string_view(scheme) == "https";
    // curl allocated the scheme, so curl must free it. The comparison is already done, and the
    // null left by a failed lookup is allowed.
    curl.curl_free(scheme);
    if (!https)
        return failure(Kind::Builder, fmt::format("builder error for url ({})", url));

    CurlEasy easy(curl.curl_easy_init());
    if (!easy)
        return failure(Kind::Builder, fmt::format("builder error for url ({})", url));
    // The remaining members keep their defaults. curl gets this object's address below, so it must
    // stay in place until the transfer has ended.
    Transfer transfer { easy.get(), on_head, on_chunk };
    if (time_limit)
        transfer.deadline = std::chrono::steady_clock::now() + *time_limit;
    // Starts out empty so that a look at the first character tells whether curl wrote a reason.
    char detail[CURL_ERROR_SIZE] = {};
    auto const stall_seconds = static_cast<long>(m_options.stall_limit.count());
    CURL* e = easy.get();
    curl.curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl.curl_easy_setopt(e, CURLOPT_USERAGENT, m_options.user_agent.c_str());
    curl.curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    // The scheme check above sees just the first address. This setting makes curl refuse a
    // redirect that leads to http.
    curl.curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl.curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl.curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl.curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate matches the host name, while the peer check above
    // covers the chain of trust.
    curl.curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (m_options.ca_bundle) {
        curl.curl_easy_setopt(e, CURLOPT_CAINFO, m_options.ca_bundle->c_str());
        // Null switches off the folder of certificates that curl may have as its built-in default,
        // which would otherwise still be consulted.
        curl.curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);   // The named file alone.
    }
    // curl may otherwise use signals for timeouts. Those act on the whole process, while get may
    // run on any thread.
    curl.curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl.curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, stall_seconds);
    // Together with the next option: a speed below 1 byte per second for stall_seconds, 60 by
    // default, ends the transfer. A slow download that keeps moving is not cut off.
    curl.curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    curl.curl_easy_setopt(e, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES);
    // Keeps a proxy's answer to CONNECT away from on_header, where its "200" would pass for the
    // final response.
    curl.curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl.curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
    curl.curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl.curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl.curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl.curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    if (time_limit) {
        // curl leaves the progress callback off by default, so without this line the deadline
        // would not be checked.
        curl.curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl.curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        curl.curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    }

    // Blocks until the transfer ends. The callbacks run inside this call, on the same thread, so
    // Transfer needs no lock.
    CURLcode const code = curl.curl_easy_perform(e);
    // Looked at before curl's code, which would describe a refusal by a handler as a mere write
    // error.
    if (transfer.handler_error)
        return failure(Kind::Handler, std::move(*transfer.handler_error));
    // Success without a final head does not count as an answer. It falls through and ends as a
    // Request failure.
    if (code == CURLE_OK && transfer.final_head_seen)
        return {};

    auto const where = effective_url(e, url);
    // The buffer has the detailed reason, for instance the host that did not resolve. The general
    // text for the code stands in when curl left the buffer empty.
    std::string const reason = detail[0] ? detail : curl.curl_easy_strerror(code);
    log::warn(log::HTTP_CLIENT, "GET {} failed: {}", where, reason);
    // Checked before the kinds below, so running out of time is reported as such whether or not a
    // body had begun.
    if (transfer.out_of_time)
        return failure(Kind::TimeLimit, fmt::format("no complete answer within the limit of {} s for url ({})", time_limit->count(), where));
    long redirects = 0;
    curl.curl_easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &redirects);
    // An unsupported protocol is a redirect problem only once a redirect was followed. With a
    // count of 0 it concerns the first address and falls through.
    if (code == CURLE_TOO_MANY_REDIRECTS || (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0))
        return failure(Kind::Redirect, fmt::format("error following redirect for url ({})", where));
    if (code == CURLE_URL_MALFORMAT)
        return failure(Kind::Builder, fmt::format("builder error for url ({})", url));
    // The head had arrived, so it was the body that broke off. Without a head the failure belongs
    // to the request.
    if (transfer.final_head_seen)
        return failure(Kind::Body, fmt::format("request or response body error for url ({}): {}", where, reason));
    return failure(Kind::Request, fmt::format("error sending request for url ({}): {}", where, reason));
}

} // namespace quill::model_download

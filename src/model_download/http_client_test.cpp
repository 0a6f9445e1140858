// The HTTPS client against the local test server: statuses, redirects, certificates, stalls.
#include "model_download/http_client.h"

#include <algorithm>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/https_server.h"
#include "fixtures/test_support.h"

namespace {

using namespace quill;
using namespace quill::model_download;
using Kind = HttpFailure::Kind;
using fixtures::HttpsServer;

struct Fetched {
    std::optional<ResponseHead> head;
    std::string body;
    std::optional<HttpFailure> failure;
};

// Both handlers accept whatever they get, so a failure found in the result comes from the client
// and not from a handler. What arrived before a failure is kept: after a stalled body, head and
// part of body can stand beside failure.
Fetched fetch(HttpClient const& client, std::string const& url)
{
    Fetched out;
    auto const got = client.get(
        url,
        [&](ResponseHead const& head) -> Result<void> {
            // A redirect's own response must not reach this handler, so a second call is an error.
            // EXPECT is used because ASSERT returns without a value, which a lambda returning
            // Result<void> cannot do.
            EXPECT_FALSE(out.head) << "a second head";
            out.head = head;
            return {};
        },
        [&](std::span<char const> chunk) -> Result<void> {
            EXPECT_TRUE(out.head) << "a body before the head";
            // The span has a length and no terminating NUL, so both pointer and size are passed
            // on.
            out.body.append(chunk.data(), chunk.size());
            return {};
        });
    if (!got)
        out.failure = got.error();
    return out;
}

// The default of 60 seconds keeps the stall limit away from tests that do not wait for it; the
// failure table passes 1 second so that its stalled cases end soon.
HttpOptions trusting(HttpsServer const& server, std::chrono::seconds stall = std::chrono::seconds(60))
{
    return { .user_agent = USER_AGENT, .stall_limit = stall, .ca_bundle = server.ca_bundle() };
}

class HttpClientTest : public testing::Test {
protected:
    // The framework calls this once before the first test of the suite and its counterpart once
    // after the last, so server() may be used only inside the tests.
    static void SetUpTestSuite() { s_server = new HttpsServer({ .with_models = false }); }
    static void TearDownTestSuite() { delete s_server; }
    static HttpsServer& server() { return *s_server; }

private:
    static inline HttpsServer* s_server = nullptr;
};

TEST_F(HttpClientTest, DeliversTheFinalResponseAfterRedirectsWithItsLength)
{
    server().put("files/data.bin", std::string(300'000, 'd'));
    HttpClient const client(trusting(server()));
    // The three paths need no, one and three redirects, and the results must be the same for each.
    for (auto const* path : { "/files/data.bin", "/redirect/files/data.bin", "/redirect/redirect/redirect/files/data.bin" }) {
        SCOPED_TRACE(path);
        auto const got = fetch(client, server().url(path));
        // ASSERT leaves the test here, before the empty head of a failed transfer could be
        // dereferenced.
        ASSERT_FALSE(got.failure) << got.failure->text;
        EXPECT_EQ(got.head->status, 200);
        EXPECT_EQ(got.head->content_length, 300'000U);
        EXPECT_EQ(got.body, std::string(300'000, 'd'));
    }
    auto const unannounced = fetch(client, server().url("/no-length/files/data.bin"));
    ASSERT_FALSE(unannounced.failure) << unannounced.failure->text;
    // An unannounced length is nullopt and not 0, which keeps it apart from a body announced as
    // empty.
    EXPECT_EQ(unannounced.head->content_length, std::nullopt);
    EXPECT_EQ(unannounced.body.size(), 300'000U);

    // Error statuses are answers too: the caller sees them and decides.
    auto const missing = fetch(client, server().url("/status/404/x"));
    ASSERT_FALSE(missing.failure) << missing.failure->text;
    EXPECT_EQ(missing.head->status, 404);
}

TEST_F(HttpClientTest, SendsTheProgramsUserAgent)
{
    // The temporary client lives until the end of the full expression, so it outlasts the
    // transfer.
    auto const got = fetch(HttpClient(trusting(server())), server().url("/headers"));
    ASSERT_FALSE(got.failure) << got.failure->text;
    EXPECT_EQ(nlohmann::json::parse(got.body)["User-Agent"], "GlimmerDrift/0.1.0");
}

TEST_F(HttpClientTest, AHandlersRefusalEndsTheTransferWithItsText)
{
    // Four million bytes take more than one chunk, so a refusal that did not stop the transfer
    // would show as a count above 1.
    server().put("files/big.bin", std::string(4'000'000, 'b'));
    HttpClient const client(trusting(server()));
    std::size_t chunks = 0;
    auto const refused_body = client.get(
        server().url("/files/big.bin"), [](ResponseHead const&) -> Result<void> { return {}; },
        [&](std::span<char const>) -> Result<void> {
            ++chunks;
            return fail("disk full");
        });
    ASSERT_FALSE(refused_body);
    EXPECT_EQ(refused_body.error().kind, Kind::Handler);
    // The handler's text comes back unchanged, without the address that the client adds to its own
    // request failures.
    EXPECT_EQ(refused_body.error().text, "disk full");
    EXPECT_EQ(chunks, 1U);

    // The same rule one step earlier: an error from the head handler must end the transfer before
    // the body handler is called.
    auto const refused_head = client.get(
        server().url("/status/500/x"), [](ResponseHead const& head) -> Result<void> { return fail(status_text(head.status)); },
        [](std::span<char const>) -> Result<void> {
            ADD_FAILURE() << "no body after a refused head";
            return {};
        });
    ASSERT_FALSE(refused_head);
    EXPECT_EQ(refused_head.error().text, "500 Internal Server Error");
}

// The text a user sees: the kind of failure, the address and, where the transfer library gave one,
// its reason after ": ".
void expect_failure_text(std::string const& text, std::string const& kind_and_address, std::string const& reason)
{
    // With no reason expected the whole text must match, so an unexpected suffix fails the test.
    if (reason.empty()) {
        EXPECT_EQ(text, kind_and_address);
        return;
    }
    // The 2 stands for the colon and the space. A text that is too short gives a shorter
    // substring, which then compares unequal.
    EXPECT_EQ(text.substr(0, kind_and_address.size() + 2), kind_and_address + ": ") << text;
    // substr throws when its start lies past the end. The min turns a text that is too short into
    // an empty remainder and so into an ordinary failed expectation.
    EXPECT_THAT(text.substr(std::min(text.size(), kind_and_address.size() + 2)), testing::HasSubstr(reason)) << text;
}

TEST_F(HttpClientTest, FailuresNameTheirKindAddressAndReason)
{
    HttpClient const client(trusting(server(), std::chrono::seconds(1)));
    auto const url = [&](std::string const& path) { return server().url(path); };
    struct Case {
        std::string url;
        Kind kind;
        std::string text;
        std::string reason;   // A part of the reason appended after ": "; empty: none is appended.
    };
    // Each prefix costs one redirect. The address in the expected error has one prefix left, ten
    // fewer than the request.
    std::string const eleven = "/redirect/redirect/redirect/redirect/redirect/redirect/redirect/redirect/redirect/redirect/redirect/x";
    // A label longer than 63 characters: the resolver refuses the name without asking any server.
    std::string const unresolvable = "https://" + std::string(64, 'n') + ".invalid/x";
    // Plain http is refused both ways: given directly it is a Builder failure, reached through a
    // redirect it is a Redirect failure. For the two stalls only "Operation t" is matched, which
    // leaves the rest of the library's wording open.
    Case const cases[] = {
        { "not a url", Kind::Builder, "builder error", "" },
        { "http://127.0.0.1:1/x", Kind::Builder, "builder error for url (http://127.0.0.1:1/x)", "" },
        { url("/redirect-http/x"), Kind::Redirect, "error following redirect for url (http://127.0.0.1:" + std::to_string(server().port()) + "/x)", "" },
        { url(eleven), Kind::Redirect, "error following redirect for url (" + url("/redirect/x") + ")", "" },   // The tenth one.
        { "https://127.0.0.1:1/x", Kind::Request, "error sending request for url (https://127.0.0.1:1/x)", "Couldn't connect to server" },
        { unresolvable, Kind::Request, "error sending request for url (" + unresolvable + ")", "Could not resolve host: " + std::string(64, 'n') + ".invalid" },
        { url("/stall-headers/x"), Kind::Request, "error sending request for url (" + url("/stall-headers/x") + ")", "Operation t" },
        { url("/stall-after/1000/files/big.bin"), Kind::Body, "request or response body error for url (" + url("/stall-after/1000/files/big.bin") + ")", "Operation t" },
    };
    // The last case asks for this file. Its stall comes once the body has begun, hence Kind::Body,
    // whereas a stall before the headers is Kind::Request.
    server().put("files/big.bin", std::string(4'000'000, 'b'));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto const got = fetch(client, c.url);
        ASSERT_TRUE(got.failure);
        EXPECT_EQ(got.failure->kind, c.kind);
        expect_failure_text(got.failure->text, c.text, c.reason);
    }
}

TEST(HttpClientCertificates, OnlyTheNamedBundleIsTrustedAndTheHostMustMatchAndTheTextSaysWhy)
{
    HttpsServer const foreign({ .with_models = false, .cert = HttpsServer::Cert::Foreign });
    HttpsServer const wrong_host({ .with_models = false, .cert = HttpsServer::Cert::WrongHost });
    // std::pair deduces char const* for both literals despite their different lengths, so the two
    // elements share one type, as the braced list requires.
    for (auto const& [server, reason] : { std::pair { &foreign, "SSL certificate problem: unable to get local issuer certificate" },
             std::pair { &wrong_host, "no alternative certificate subject name matches target host name '127.0.0.1'" } }) {
        // Each client gets the bundle of the server it calls. That bundle lacks the foreign
        // certificate's issuer; with the other server the chain is accepted and the host name
        // check fails.
        auto const got = fetch(HttpClient(trusting(*server)), server->url("/headers"));
        ASSERT_TRUE(got.failure);
        EXPECT_EQ(got.failure->kind, Kind::Request);
        expect_failure_text(got.failure->text, "error sending request for url (" + server->url("/headers") + ")", reason);
        // The refusal comes during the TLS handshake, before any HTTP response could be read.
        EXPECT_FALSE(got.head);
    }
    // The system's store does not know the test CA either.
    HttpsServer const trusted({ .with_models = false });
    auto const untrusted = fetch(HttpClient(HttpOptions {}), trusted.url("/headers"));
    ASSERT_TRUE(untrusted.failure);
    EXPECT_EQ(untrusted.failure->kind, Kind::Request);
    expect_failure_text(untrusted.failure->text, "error sending request for url (" + trusted.url("/headers") + ")",
        "SSL certificate problem: unable to get local issuer certificate");
    // The same server answers once its bundle is named, so the failure above was about trust
    // alone.
    EXPECT_FALSE(fetch(HttpClient(trusting(trusted)), trusted.url("/headers")).failure);
}

TEST(StatusText, GivesTheStandardReasonPhrase)
{
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    // A number without a known phrase is still shown, followed by a fixed placeholder.
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

} // namespace

// https results pages for a caller that allows them: verified certificates, the caller's headers.
#include "HttpGet.h"
#include "Failures.h"
#include "IdHTTP.h"
#include "LoopbackServer.h"
#include "TestCertificateAuthority.h"

#include "TestPrinting.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The certificate the server presents and the authorities the client accepts are set separately,
// so a row can make them agree or clash.
struct TlsCase {
    const char* name;
    // Held as a function and called in the test body, so building the table does not ask for an
    // authority.
    const TestCertificateAuthority& (*serverAuthority)();
    bool trustTestAuthority;   // otherwise only the system's authorities are trusted
    bool startOnPlainHttp;     // the page is reached by a redirect from a plain-http address
    QString failure;           // the start of the error's message; empty when the page is read
};

class HttpsPage : public ::testing::TestWithParam<TlsCase> {};

TEST_P(HttpsPage, IsReadOnlyWhenItsCertificateVerifies)
{
    const TlsCase& row = GetParam();
    LoopbackServer tls(row.serverAuthority());
    tls.route("/page", LoopbackServer::ok("secure"));
    LoopbackServer plain;
    // The redirect carries the address of tls, so that server has to exist before this route is
    // set.
    plain.route("/start", LoopbackServer::redirect(tls.url(QStringLiteral("/page")).toLatin1()));

    IdHTTP client;
    // An empty file name leaves the system's authorities in force, and they did not issue the test
    // certificate.
    CurlMulti engine({}, EngineSetup{{}, row.trustTestAuthority ? TestCertificateAuthority::trusted().caFile() : QString()});
    PageRequest request;
    request.url = row.startOnPlainHttp ? plain.url(QStringLiteral("/start")) : tls.url(QStringLiteral("/page"));
    request.headerLines = {"User-Agent: Test/1.0", "Accept-Language: ru"};
    request.httpsAllowed = true;
    QString text;
    // Stays empty when Get returns normally, so both outcomes can be checked after the try block.
    QString failure;
    try {
        text = client.Get(engine, request);
    } catch (const HttpProtocolError& error) {
        failure = error.message();
    }
    if (row.failure.isEmpty()) {
        EXPECT_EQ(failure, QString());
        EXPECT_EQ(text, QStringLiteral("secure"));
        // Asserted rather than expected, because the first request is indexed below.
        ASSERT_EQ(tls.requestCount(), 1);
        // The whole request is compared, so one extra or reordered header fails the row. After a
        // redirect this also shows that the caller's headers reach the second host.
        const QByteArray expected = "GET /page HTTP/1.1\r\nHost: " + tls.hostAndPort().toLatin1()
            + "\r\nUser-Agent: Test/1.0\r\nAccept-Language: ru\r\n\r\n";
        EXPECT_EQ(tls.requests()[0].raw, expected);
    } else {
        EXPECT_TRUE(failure.startsWith(row.failure)) << failure.toStdString();
        // The message names the https address that failed, even when the request began on the
        // plain one.
        EXPECT_TRUE(failure.contains(tls.url(QStringLiteral("/page")))) << failure.toStdString();
        // Verification fails during the handshake, before an HTTP request can be sent.
        EXPECT_EQ(tls.requestCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HttpsPage, ::testing::Values(
    TlsCase{"trusted", &TestCertificateAuthority::trusted, true, false, {}},
    TlsCase{"redirect_from_http", &TestCertificateAuthority::trusted, true, true, {}},
    TlsCase{"system_authorities_only", &TestCertificateAuthority::trusted, false, false,
            QStringLiteral("SSL certificate problem")},
    TlsCase{"untrusted_authority", &TestCertificateAuthority::untrusted, true, false,
            QStringLiteral("SSL certificate problem")},
    TlsCase{"untrusted_after_redirect", &TestCertificateAuthority::untrusted, true, true,
            QStringLiteral("SSL certificate problem")}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HttpsRefused, StaysRefusedUnlessAllowed)
{
    LoopbackServer tls(TestCertificateAuthority::trusted());
    tls.route("/page", LoopbackServer::ok("secure"));
    IdHTTP client;
    // The server's authority is trusted here, so a certificate problem cannot be what makes Get
    // throw.
    CurlMulti engine({}, EngineSetup{{}, TestCertificateAuthority::trusted().caFile()});
    PageRequest request = IdHTTP::PlainRequest(tls.url(QStringLiteral("/page")));
    request.httpsAllowed = false;
    EXPECT_THROW(client.Get(engine, request), HttpProtocolError);
    EXPECT_EQ(tls.requestCount(), 0);
}

} // namespace

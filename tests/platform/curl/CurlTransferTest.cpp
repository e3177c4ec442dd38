#include "CurlTransfer.h"
#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Reply = LoopbackServer::Reply;

// A GET whose body is kept, each piece reported to the transfer as a client's write callback does.
struct Get {
    CurlTransfer transfer;
    QByteArray body;

    static std::size_t keepBody(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto& get = *static_cast<Get*>(user);
        get.transfer.noteArrival(size * count);
        get.body.append(data, static_cast<qsizetype>(size * count));
        return size * count;
    }

    void start(const QString& url)
    {
        ASSERT_EQ(transfer.open(CurlSetup{std::chrono::seconds(30)}), CURLE_OK);
        const QByteArray target = url.toUtf8();
        ASSERT_EQ(transfer.set(CURLOPT_URL, target.constData()), CURLE_OK);
        ASSERT_EQ(transfer.set(CURLOPT_WRITEFUNCTION, &Get::keepBody), CURLE_OK);
        ASSERT_EQ(transfer.set(CURLOPT_WRITEDATA, static_cast<void*>(this)), CURLE_OK);
        ASSERT_EQ(transfer.start(), CURLM_OK);
    }
};

struct StallCase {
    std::string name;
    Reply reply;
    CurlWaitEnd end;
    QByteArray body;
};

class StallLimit : public ::testing::TestWithParam<StallCase> {};

// Only silence counts: a host that trickles for longer than the limit in all is not stalled.
TEST_P(StallLimit, EndsAWaitOnlyAfterThatLongWithoutAByte)
{
    LoopbackServer server;
    server.route("/body", GetParam().reply);
    Get get;
    get.start(server.url(QStringLiteral("/body")));
    const CurlWaitRules rules{std::chrono::milliseconds(5), std::chrono::milliseconds(300), {}, {}};
    EXPECT_EQ(get.transfer.wait({}, rules), GetParam().end);
    EXPECT_EQ(get.body, GetParam().body);
    server.releaseStalls();
}

const QByteArray kTrickle(30, 'x');

INSTANTIATE_TEST_SUITE_P(Table, StallLimit, ::testing::Values(
    StallCase{"SteadyTrickle",
              Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n").drip(kTrickle, 1, 20),
              CurlWaitEnd::Finished, kTrickle},
    StallCase{"SilenceAfterSomeBytes",
              Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nabc").stall(),
              CurlWaitEnd::Stalled, "abc"}),
    [](const auto& row) { return row.param.name; });

// The error buffer's detail names what failed; libcurl's general text for the code would not.
TEST(Failures, KeepLibcurlsDetailedText)
{
    const std::uint16_t port = LoopbackServer::closedPort();
    Get get;
    get.start(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    EXPECT_EQ(get.transfer.wait({}, CurlWaitRules{}), CurlWaitEnd::Finished);
    ASSERT_EQ(get.transfer.result(), CURLE_COULDNT_CONNECT);
    const QString message = get.transfer.message(get.transfer.result());
    EXPECT_TRUE(message.contains(QString::number(port))) << message.toStdString();
}

} // namespace

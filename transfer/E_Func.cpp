#include "E_Func.h"

#include "Failures.h"
#include "TextRules.h"
#include "WinInet.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace {

constexpr std::uint32_t kBlockBytes = 50;

// A session that keeps the window alive while it waits, and gives up as soon as Stop is
// disabled: a run that was stopped never waits on a stalled host.
InternetHandleOwner openSession(TransferContext& context, const QString& agent)
{
    InternetHandleOwner session(InternetOpenW(agent, INTERNET_OPEN_TYPE_PRECONFIG, {}, {}, 0));
    if (session) {
        InternetSetEventPump(session.get(), [&context] { context.processEvents(); });
        InternetSetCancelTest(session.get(), [&context] { return !context.stopEnabled(); });
    }
    return session;
}

// One header value in full, however long.
std::optional<QString> queryHeader(const InternetHandleOwner& request, std::uint32_t level)
{
    std::vector<char16_t> buffer(64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto length = static_cast<std::uint32_t>(buffer.size() * sizeof(char16_t));
        if (HttpQueryInfoW(request.get(), level, buffer.data(), &length, nullptr))
            return QString::fromUtf16(buffer.data(), length / sizeof(char16_t));
        if (InternetGetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return std::nullopt;
        buffer.resize(length / sizeof(char16_t) + 1);
    }
    return std::nullopt;
}

// The local file of a download: written through its own buffer, removed unless committed.
class DownloadFile final {
public:
    static constexpr std::uint32_t kBufferBytes = 64 * 1024;

    explicit DownloadFile(const QString& fileName) : file_(fileName)
    {
        // The system would cut the name at a NUL and write a file of another name.
        if (fileName.contains(QChar(0))) {
            committed_ = true;
            throw InOutError(QStringLiteral("Cannot create file \"%1\": the name holds a NUL character")
                                 .arg(QString(fileName).replace(QChar(0), u'?')));
        }
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            // Nothing of ours to remove: a file of that name, if any, stays as it was.
            committed_ = true;
            fail(QStringLiteral("Cannot create file"));
        }
    }
    ~DownloadFile() { discard(); }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    void append(const char* data, std::uint32_t size)
    {
        if (used_ + size > buffer_.size())
            flush();
        std::memcpy(buffer_.data() + used_, data, size);
        used_ += size;
    }

    void commit()
    {
        flush();
        file_.close();
        if (file_.error() != QFileDevice::NoError)
            fail(QStringLiteral("Cannot write file"));
        committed_ = true;
    }

    void discard()
    {
        if (committed_)
            return;
        file_.close();
        file_.remove();
        committed_ = true;
    }

private:
    void flush()
    {
        if (used_ > 0 && file_.write(buffer_.data(), static_cast<qint64>(used_)) != static_cast<qint64>(used_))
            fail(QStringLiteral("Cannot write file"));
        used_ = 0;
    }

    [[noreturn]] void fail(const QString& what)
    {
        const QString reason = file_.errorString();
        const QString path = QFileInfo(file_.fileName()).absoluteFilePath();
        discard();
        throw InOutError(QStringLiteral("%1 \"%2\". %3").arg(what, path, reason));
    }

    QFile file_;
    std::vector<char> buffer_ = std::vector<char>(kBufferBytes);
    std::size_t used_ = 0;
    bool committed_ = false;
};

std::int32_t advanced(std::int32_t position, std::uint32_t bytes)
{
    const std::int64_t sum = std::int64_t{position} + bytes;
    return static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

} // namespace

std::int64_t GetUrlSize(TransferContext& context, const QString& link)
{
    std::int64_t size = 0;
    const InternetHandleOwner session = openSession(context, QStringLiteral("GetUrlSize"));
    if (session) {
        const InternetHandleOwner request(
            InternetOpenUrlW(session.get(), link, {}, 0, INTERNET_FLAG_RELOAD, 0));
        // Only the headers are wanted: closing the request drops the body unread.
        if (request) {
            if (const auto length = queryHeader(request, HTTP_QUERY_CONTENT_LENGTH))
                size = TextRules::StrToInt64(*length);
        }
    }
    return TextRules::KilobytesFromBytes(size);
}

bool DownloadToFile(TransferContext& context, const QString& link, const QString& fileName)
{
    const std::uint32_t start = Ticks();
    const InternetHandleOwner session =
        openSession(context, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    context.processEvents();
    if (!session)
        return false;
    const InternetHandleOwner request(InternetOpenUrlW(session.get(), link, {}, 0, 0, 0));
    if (!request)
        return false;
    const auto headers = queryHeader(request, HTTP_QUERY_RAW_HEADERS_CRLF);
    if (!headers || !headers->startsWith(QLatin1String("HTTP/1.1 200 OK")))
        return false;

    context.processEvents();
    DownloadFile file(fileName);
    char block[kBlockBytes];
    std::int32_t position = context.progressPosition();
    // The rounding is redone only when the tick moved.
    std::uint32_t roundedMs = 0;
    std::int64_t elapsed = 0;
    // Blocks the request holds already are read without waiting, a few nanoseconds each. Over
    // such a stretch nothing the checks look at can change: the window handles no events, so
    // Stop and the limit stay as they are, and the clock moves by microseconds. So the window,
    // the progress bar, the clock and Stop are looked at once a stretch: at every read that may
    // wait, the last one included. A stretch spans at most one flush of the file's buffer.
    std::uint32_t held = 0;
    for (;;) {
        const bool look = held < kBlockBytes;
        if (look)
            context.processEvents();
        std::uint32_t got = 0;
        const bool read = InternetReadFile(request.get(), block, kBlockBytes, &got);
        if (read) {
            file.append(block, got);
            position = advanced(position, got);
        }
        held = got == kBlockBytes ? held - std::min(held, got) : 0;
        if (!look && read)
            continue;
        context.setProgressPosition(position);
        // Unsigned difference: right across a wrap of the counter.
        const std::uint32_t elapsedMs = Ticks() - start;
        if (elapsedMs != roundedMs) {
            roundedMs = elapsedMs;
            elapsed = TextRules::SecondsFromMilliseconds(elapsedMs);
        }
        // A failed read counts as abandoned: what was written cannot be trusted.
        if (!read || elapsed > context.secondsPerFile() || !context.stopEnabled()) {
            context.setProgressPosition(0);
            file.discard();
            context.processEvents();
            return false;
        }
        context.processEvents();
        if (got == 0) {
            file.commit();
            return true;
        }
        if (!InternetQueryBytesHeld(request.get(), &held))
            held = 0;
        held = std::min(held, DownloadFile::kBufferBytes);
    }
}

QString FileNameFromURL(const QString& link)
{
    return link.sliced(link.lastIndexOf(u'/') + 1);
}

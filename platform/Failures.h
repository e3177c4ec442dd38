#pragma once

#include <QString>

#include <exception>

// Failures travel as exceptions; each carries the text the general error report shows, and may
// carry details the report offers under «Подробности» (a library's own words, say).
class Failure : public std::exception {
public:
    explicit Failure(QString message, QString details = QString());
    const QString& message() const noexcept { return message_; }
    const QString& details() const noexcept { return details_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QString details_;
    QByteArray utf8_;
};

// A text that is not a whole number, or a number out of range.
class ConversionError final : public Failure {
public:
    using Failure::Failure;
};

// A local file that cannot be created, written or closed, or a folder that cannot be entered.
class InOutError final : public Failure {
public:
    using Failure::Failure;
};

// An HTTP answer the client cannot accept: an error status, a broken response, an unsupported scheme.
class HttpProtocolError final : public Failure {
public:
    using Failure::Failure;
};

// No connection: a host that cannot be resolved, a refused or timed-out connection.
class ConnectionError final : public Failure {
public:
    using Failure::Failure;
};

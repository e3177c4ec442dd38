#pragma once

#include <QString>

#include <exception>

// Failures travel as exceptions; each carries the text the general error report shows.
class Failure : public std::exception {
public:
    explicit Failure(QString message);
    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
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

#pragma once

#include <QByteArray>
#include <QString>

#include <concepts>
#include <ostream>

// Readable GoogleTest output for Qt texts and for table rows (by their name).
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    *out << '"' << bytes.toStdString() << '"';
}

template <typename Row>
    requires requires(const Row& row) { { row.name } -> std::convertible_to<const char*>; }
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

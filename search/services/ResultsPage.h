#pragma once

#include <QString>

// "%" and two upper-case hex digits for every byte of the text's UTF-8 form.
QString EncodeQueryUTF8(const QString& text);

// The address of results page `page` (0-based, 20 results a page) for the query on `host`.
QString ResultsPageURL(const QString& host, const QString& query, int page);

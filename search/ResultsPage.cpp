#include "ResultsPage.h"

QString EncodeQueryUTF8(const QString& text)
{
    return text; // placeholder until the results-page work lands
}

QString ResultsPageURL(const QString& host, const QString& query, int page)
{
    return host + query + QString::number(page); // placeholder
}

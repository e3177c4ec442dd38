#pragma once

#include <QString>
#include <QStringView>

// Replaces &quot; &amp; &lt; &gt; &apos; and numeric references (&#39; &#x27;) in one pass;
// anything else that starts with "&" is kept as it is.
QString DecodeHtmlEntities(QStringView text);

// The text of a fragment of HTML as a reader sees it: tags dropped, references decoded, runs of
// blanks and line breaks made one space, trimmed.
QString PlainTextOfHtml(QStringView html);

/*
 * Turns HTML into plain text in layers. PlainTextOfHtml first drops the tags, then passes what is
 * left to DecodeHtmlEntities, and last collapses the blanks. Tags must go before references are
 * decoded: a "&lt;" meant as visible text would otherwise become "<" and be cut out as the start
 * of a tag.
 */
#include "HtmlText.h"

namespace {

// A character reference's code point, or -1 when the digits do not make one.
char32_t referencedCodePoint(QStringView digits, int base)
{
    if (digits.isEmpty() || digits.size() > 8)
        return char32_t(-1);
    bool ok = false;
    const uint value = digits.toUInt(&ok, base);
    // Zero, surrogate halves and values past Unicode's last code point are refused, so -1 cannot
    // clash with an accepted value.
    if (!ok || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return char32_t(-1);
    return char32_t(value);
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\u00A0';
}

} // namespace

QString DecodeHtmlEntities(QStringView text)
{
    static const struct {
        const char16_t* name;
        char16_t character;
    } named[] = {{u"quot", u'"'}, {u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"apos", u'\''}};

    QString decoded;
    decoded.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype amp = text.indexOf(u'&', i);
        if (amp < 0) {
            decoded += text.sliced(i);
            break;
        }
        decoded += text.sliced(i, amp - i);
        // The longest numeric form accepted, "&#x" with eight digits, has its ";" 11 places after
        // the "&", within the limit of 12.
        const qsizetype semicolon = text.indexOf(u';', amp + 1);
        // References are short; a far ";" belongs to something else.
        if (semicolon < 0 || semicolon - amp > 12) {
            decoded += u'&';
            i = amp + 1;
            continue;
        }
        const QStringView body = text.sliced(amp + 1, semicolon - amp - 1);
        bool replaced = false;
        if (body.startsWith(u'#')) {
            const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
            // For "&#;" and "&#x;" the digits are empty, which referencedCodePoint refuses.
            const char32_t codePoint = referencedCodePoint(body.sliced(hex ? 2 : 1), hex ? 16 : 10);
            if (codePoint != char32_t(-1)) {
                decoded += QString::fromUcs4(&codePoint, 1);
                replaced = true;
            }
        } else {
            for (const auto& entity : named) {
                if (body == QStringView(entity.name)) {
                    decoded += QChar(entity.character);
                    replaced = true;
                    break;
                }
            }
        }
        // Going on after the ";" keeps decoded text from being decoded again: "&amp;lt;" gives
        // "&lt;", not "<". A failed match passes only the "&", so in "a & b &lt; c" the real
        // reference is still found.
        if (replaced) {
            i = semicolon + 1;
        } else {
            decoded += u'&';
            i = amp + 1;
        }
    }
    return decoded;
}

QString PlainTextOfHtml(QStringView html)
{
    // Inline tags join their text to what surrounds them; tags that break a line part it with a blank.
    static const char16_t* const breaking[] = {u"br", u"p", u"div", u"li", u"tr", u"td", u"th"};
    QString text;
    qsizetype i = 0;
    while (i < html.size()) {
        const qsizetype open = html.indexOf(u'<', i);
        text += html.sliced(i, (open < 0 ? html.size() : open) - i);
        if (open < 0)
            break;
        // Without a ">" the tag runs to the end of the fragment and is dropped with it.
        const qsizetype close = html.indexOf(u'>', open);
        const QStringView tag = html.sliced(open + 1, (close < 0 ? html.size() : close) - open - 1);
        qsizetype nameStart = tag.startsWith(u'/') ? 1 : 0;
        qsizetype nameEnd = nameStart;
        while (nameEnd < tag.size() && tag[nameEnd].isLetterOrNumber())
            ++nameEnd;
        const QStringView name = tag.sliced(nameStart, nameEnd - nameStart);
        for (const char16_t* b : breaking) {
            if (name.compare(QStringView(b), Qt::CaseInsensitive) == 0)
                text += u' ';
        }
        i = close < 0 ? html.size() : close + 1;
    }
    // DecodeHtmlEntities has no entry for "&nbsp;", so it is made a blank beforehand.
    const QString decoded = DecodeHtmlEntities(text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" ")));
    QString plain;
    plain.reserve(decoded.size());
    bool blank = false;
    // A blank is only remembered, then written before the next visible character, so leading and
    // trailing ones vanish: "<b>A</b>&nbsp;&amp;<br>B" ends as "A & B".
    for (const QChar c : decoded) {
        if (isBlank(c)) {
            blank = !plain.isEmpty();
            continue;
        }
        if (blank)
            plain += u' ';
        blank = false;
        plain += c;
    }
    return plain;
}

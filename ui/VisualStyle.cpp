#include "VisualStyle.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QHash>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace {

const QHash<QString, QPalette::ColorRole>& roleNames()
{
    static const QHash<QString, QPalette::ColorRole> names = {
        {QStringLiteral("Window"), QPalette::Window},
        {QStringLiteral("WindowText"), QPalette::WindowText},
        {QStringLiteral("Base"), QPalette::Base},
        {QStringLiteral("AlternateBase"), QPalette::AlternateBase},
        {QStringLiteral("ToolTipBase"), QPalette::ToolTipBase},
        {QStringLiteral("ToolTipText"), QPalette::ToolTipText},
        {QStringLiteral("PlaceholderText"), QPalette::PlaceholderText},
        {QStringLiteral("Text"), QPalette::Text},
        {QStringLiteral("Button"), QPalette::Button},
        {QStringLiteral("ButtonText"), QPalette::ButtonText},
        {QStringLiteral("BrightText"), QPalette::BrightText},
        {QStringLiteral("Light"), QPalette::Light},
        {QStringLiteral("Midlight"), QPalette::Midlight},
        {QStringLiteral("Mid"), QPalette::Mid},
        {QStringLiteral("Dark"), QPalette::Dark},
        {QStringLiteral("Shadow"), QPalette::Shadow},
        {QStringLiteral("Highlight"), QPalette::Highlight},
        {QStringLiteral("HighlightedText"), QPalette::HighlightedText},
        {QStringLiteral("Link"), QPalette::Link},
        {QStringLiteral("LinkVisited"), QPalette::LinkVisited},
    };
    return names;
}

// Lines "Role=#rrggbb" set a role in every group; "Disabled/Role=#rrggbb" in one group.
QPalette readPalette(const QString& text, QPalette palette)
{
    const QStringList lines = text.split(u'\n');
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        QString key = line.left(equals).trimmed();
        const QColor color = QColor::fromString(line.mid(equals + 1).trimmed());
        if (!color.isValid())
            continue;
        QPalette::ColorGroup group = QPalette::All;
        if (key.startsWith(QLatin1String("Disabled/"))) {
            group = QPalette::Disabled;
            key = key.mid(9);
        } else if (key.startsWith(QLatin1String("Inactive/"))) {
            group = QPalette::Inactive;
            key = key.mid(9);
        }
        const auto role = roleNames().constFind(key);
        if (role != roleNames().cend())
            palette.setColor(group, *role, color);
    }
    return palette;
}

QString readResource(const QString& path, bool* found)
{
    QFile file(path);
    *found = file.open(QIODevice::ReadOnly);
    return *found ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

bool ApplyVisualStyle(QApplication& application, const QString& name)
{
    bool haveSheet = false;
    bool haveColors = false;
    const QString sheet = readResource(QStringLiteral(":/styles/%1.qss").arg(name), &haveSheet);
    const QString colors = readResource(QStringLiteral(":/styles/%1.colors").arg(name), &haveColors);
    if (!haveSheet || !haveColors)
        return false;
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!fusion)
        return false;
    QApplication::setStyle(fusion);
    QApplication::setPalette(readPalette(colors, fusion->standardPalette()));
    application.setStyleSheet(sheet);
    return true;
}

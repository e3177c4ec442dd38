#include "VisualStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QColor>
#include <QFile>
#include <QGroupBox>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>
#include <utility>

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

// Every "Name=#rrggbb" line of a colours file; '#' starts a comment line.
QHash<QString, QColor> readColors(const QString& text)
{
    QHash<QString, QColor> colors;
    const QStringList lines = text.split(u'\n');
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QColor color = QColor::fromString(line.mid(equals + 1).trimmed());
        if (color.isValid())
            colors.insert(line.left(equals).trimmed(), color);
    }
    return colors;
}

// "Role" sets a palette role in every group; "Disabled/Role" and "Inactive/Role" then set it
// in one group.
QPalette paletteFrom(const QHash<QString, QColor>& colors, QPalette palette)
{
    const std::pair<QLatin1String, QPalette::ColorGroup> groups[] = {
        {QLatin1String(""), QPalette::All},
        {QLatin1String("Disabled/"), QPalette::Disabled},
        {QLatin1String("Inactive/"), QPalette::Inactive},
    };
    for (const auto& [prefix, group] : groups) {
        for (auto role = roleNames().cbegin(); role != roleNames().cend(); ++role) {
            const auto color = colors.constFind(prefix + role.key());
            if (color != colors.cend())
                palette.setColor(group, role.value(), color.value());
        }
    }
    return palette;
}

QString readResource(const QString& path, bool* found)
{
    QFile file(path);
    *found = file.open(QIODevice::ReadOnly);
    return *found ? QString::fromUtf8(file.readAll()) : QString();
}

// The relative luminance of a colour, as the web's accessibility guidelines define it.
double luminance(const QColor& color)
{
    const auto linear = [](float channel) {
        return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const auto [dark, light] = std::minmax({luminance(a), luminance(b)});
    return (light + 0.05) / (dark + 0.05);
}

// Fusion in the colours of a colours file. Beyond the palette, four touches are made in code:
// group frames, group captions, the light ground of dark-text lists and the progress groove. A
// style sheet would do the same but be parsed and matched for every control, which costs the
// window a noticeable part of its start-up.
class ColoursStyle final : public QProxyStyle {
public:
    static constexpr int kFrameMargin = 3;   // between a group's caption and its frame, as in Fusion

    ColoursStyle(QStyle* fusion, const QHash<QString, QColor>& colors)
        : QProxyStyle(fusion), palette_(paletteFrom(colors, fusion->standardPalette()))
        , frame_(colors.value(QStringLiteral("GroupBox/Frame"), palette_.color(QPalette::Mid)))
        , caption_(colors.value(QStringLiteral("GroupBox/Caption"), palette_.color(QPalette::WindowText)))
        , listBase_(colors.value(QStringLiteral("List/Base"), palette_.color(QPalette::Base)))
    {
    }

    QPalette standardPalette() const override { return palette_; }

    using QProxyStyle::polish;
    void polish(QWidget* widget) override
    {
        QProxyStyle::polish(widget);
        // A list whose own text is dark (the window's list) is made light so its lines read
        // well; every other view keeps the palette's dark ground, which its light text is for.
        if (auto* list = qobject_cast<QAbstractItemView*>(widget)) {
            QPalette palette = list->palette();
            const QColor text = palette.color(QPalette::Text);
            if (contrastRatio(text, listBase_) > contrastRatio(text, palette.color(QPalette::Base))) {
                palette.setColor(QPalette::Base, listBase_);
                list->setPalette(palette);
            }
        }
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        // A thin rounded frame below the caption, where Fusion puts its own. Fusion's is a
        // picture, whose loading would bring every image format plugin in to find a PNG reader.
        if (element == PE_FrameGroupBox) {
            const auto* group = qobject_cast<const QGroupBox*>(widget);
            const bool captioned = !group || group->isCheckable() || !group->title().isEmpty();
            const int top = captioned ? std::max(pixelMetric(PM_ExclusiveIndicatorHeight, option, widget),
                                                 option->fontMetrics.height()) + kFrameMargin
                                      : kFrameMargin;
            const bool enabled = option->state & State_Enabled;
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(enabled ? frame_ : frame_.darker(125));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(option->rect.adjusted(0, top, 0, 0)).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            painter->restore();
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        // Fusion's progress groove to the same pixels, its inner shading filled as a one-pixel
        // strip rather than drawn as a line: a line that long, antialiased or not, has the
        // painter hand its spans to worker threads and wait for them, at every repaint of the
        // bar. (Fusion's other shading line lies above the bar, where nothing of it shows.)
        if (element == CE_ProgressBarGroove) {
            const QRect rect = option->rect;
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setBrush(option->palette.base());
            painter->setPen(option->palette.window().color().darker(140));   // Fusion's outline
            painter->drawRoundedRect(QRectF(rect.adjusted(0, 0, -1, -1)).translated(0.5, 0.5), 2, 2);
            painter->fillRect(QRect(rect.left() + 1, rect.top() + 1, rect.width() - 2, 1),
                              QColor(0, 0, 0, 18));   // Fusion's inner top shadow
            painter->restore();
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        // Group captions in the accent colour; a disabled group keeps the greyed text.
        if (const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
            group && control == CC_GroupBox) {
            QStyleOptionGroupBox accented = *group;
            accented.palette.setColor(QPalette::Active, QPalette::WindowText, caption_);
            accented.palette.setColor(QPalette::Inactive, QPalette::WindowText, caption_);
            QProxyStyle::drawComplexControl(control, &accented, painter, widget);
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

private:
    QPalette palette_;
    QColor frame_;
    QColor caption_;
    QColor listBase_;
};

} // namespace

bool ApplyVisualStyle(QApplication& application, const QString& name)
{
    bool found = false;
    const QString text = readResource(QStringLiteral(":/styles/%1.colors").arg(name), &found);
    if (!found)
        return false;
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!fusion)
        return false;
    auto* style = new ColoursStyle(fusion, readColors(text));
    style->setObjectName(name);
    QApplication::setStyle(style);
    application.setPalette(style->standardPalette());
    return true;
}

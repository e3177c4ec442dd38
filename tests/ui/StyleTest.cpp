// The program's own visual style, kept in its resources.
#include "VisualStyle.h"

#include "Unit1.h"
#include "WindowControls.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QListWidget>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

#include <gtest/gtest.h>

namespace {

using WindowControls::control;

TEST(VisualStyle, UnknownNameChangesNothing)
{
    const QStyle* styleBefore = QApplication::style();
    const QPalette paletteBefore = QApplication::palette();
    EXPECT_FALSE(ApplyVisualStyle(*qApp, QStringLiteral("Chalk")));
    EXPECT_EQ(QApplication::style(), styleBefore);
    EXPECT_EQ(QApplication::palette(), paletteBefore);
}

TEST(VisualStyle, CarbonIsADarkFusionLook)
{
    ASSERT_TRUE(ApplyVisualStyle(*qApp, QStringLiteral("Carbon")));
    EXPECT_EQ(QApplication::style()->objectName(), QStringLiteral("Carbon"));
    const QPalette palette = QApplication::palette();
    EXPECT_LT(palette.color(QPalette::Window).lightness(), 80);
    EXPECT_GT(palette.color(QPalette::WindowText).lightness(), 180);
    EXPECT_NE(palette.color(QPalette::Disabled, QPalette::Text),
              palette.color(QPalette::Active, QPalette::Text));
}

// The window in Carbon: the list's black text on a light ground, group captions in the accent
// colour that grey with their group, and a first paint that needs no image reader (those are
// plugins, slow to load).
TEST(VisualStyle, TheWindowInCarbon)
{
    ASSERT_TRUE(ApplyVisualStyle(*qApp, QStringLiteral("Carbon")));
    TForm1 form(QStringLiteral("127.0.0.1:1"));
    form.show();
    const QImage shot = form.grab().toImage();
    ASSERT_FALSE(shot.isNull());

    const QPalette list = control<QListWidget>(form, "ListBox1")->palette();
    EXPECT_GT(list.color(QPalette::Base).lightness(), 180);
    EXPECT_EQ(list.color(QPalette::Text), QColor(Qt::black));

    const auto captionPixels = [&] {
        const QImage caption = control<QGroupBox>(form, "sGroupBox1")->grab(QRect(0, 0, 120, 14)).toImage();
        int count = 0;
        for (int y = 0; y < caption.height(); ++y) {
            for (int x = 0; x < caption.width(); ++x)
                count += caption.pixelColor(x, y) == QColor(0x9c, 0xc3, 0xe8) ? 1 : 0;
        }
        return count;
    };
    EXPECT_GT(captionPixels(), 10);
    form.setSettingsEnabled(false);
    EXPECT_EQ(captionPixels(), 0);

    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("imageformats"));
}

// Carbon draws the progress groove itself (see the style); it must come out exactly as Fusion's,
// empty, part filled and full.
TEST(VisualStyle, TheProgressGrooveIsFusionsToThePixel)
{
    ASSERT_TRUE(ApplyVisualStyle(*qApp, QStringLiteral("Carbon")));
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_NE(fusion, nullptr);
    for (const int value : {0, 37, 100}) {
        QProgressBar bar;
        bar.setFixedSize(669, 17);
        bar.setRange(0, 100);
        bar.setValue(value);
        bar.setTextVisible(false);
        const QImage carbon = bar.grab().toImage();
        bar.setStyle(fusion.get());
        const QImage plain = bar.grab().toImage();
        ASSERT_EQ(carbon.size(), plain.size());
        EXPECT_TRUE(carbon == plain) << "value " << value;
        bar.setStyle(nullptr);
    }
}

} // namespace

// The program's own visual style, kept in its resources.
#include "VisualStyle.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

#include <gtest/gtest.h>

namespace {

TEST(VisualStyle, UnknownNameChangesNothing)
{
    const QStyle* styleBefore = QApplication::style();
    const QString sheetBefore = qApp->styleSheet();
    EXPECT_FALSE(ApplyVisualStyle(*qApp, QStringLiteral("Chalk")));
    EXPECT_EQ(QApplication::style(), styleBefore);
    EXPECT_EQ(qApp->styleSheet(), sheetBefore);
}

TEST(VisualStyle, CarbonIsADarkFusionLook)
{
    ASSERT_TRUE(ApplyVisualStyle(*qApp, QStringLiteral("Carbon")));
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    const QPalette palette = QApplication::palette();
    EXPECT_LT(palette.color(QPalette::Window).lightness(), 80);
    EXPECT_GT(palette.color(QPalette::WindowText).lightness(), 180);
    EXPECT_NE(palette.color(QPalette::Disabled, QPalette::Text),
              palette.color(QPalette::Active, QPalette::Text));
}

} // namespace

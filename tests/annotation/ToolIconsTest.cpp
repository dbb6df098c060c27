/*
 * Tests ToolIcons in two ways. Icons the program draws must render directly at 32 pixels when
 * asked for 16 points at scale 2, match the 32-pixel rendering pixel for pixel, and carry a
 * moderate amount of ink. ToolIcons::icon must take a theme's file where one exists and otherwise
 * fall back to the drawn icon. ThemeScope saves the global theme name and search paths and
 * restores them on destruction, so the temporary theme does not reach other tests.
 */
#include "annotation/ToolIcons.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// These are the symbols the drawing test loops over.
const QList<ToolIcons::Symbol> allSymbols{ToolIcons::Symbol::arrow, ToolIcons::Symbol::box,  ToolIcons::Symbol::ellipse,
                                          ToolIcons::Symbol::text,  ToolIcons::Symbol::blur, ToolIcons::Symbol::undo,
                                          ToolIcons::Symbol::remove};

// Counts pixels with alpha above 128, as a rough measure of how much of the icon is drawn.
int inked(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    return count;
}

// Converting and forcing a ratio of 1 lets pixmaps with different device pixel ratios compare by
// their raw pixels alone.
QImage atOnePixelPerPixel(const QPixmap &pixmap)
{
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    return image;
}

// Puts the icon theme back as it was.
class ThemeScope {
public:
    ThemeScope()
        : m_name(QIcon::themeName())
        , m_paths(QIcon::themeSearchPaths())
    {
    }
    // Restores the search paths first, then the theme name saved at construction.
    ~ThemeScope()
    {
        QIcon::setThemeSearchPaths(m_paths);
        QIcon::setThemeName(m_name);
    }

private:
    QString m_name;
    QStringList m_paths;
};

} // namespace

// At scale 2 a 16-point icon is drawn at 32 pixels, the same as a 32-pixel icon, not blown up
// from 16.
TEST(ToolIcons, DrawnIconsStaySharpAtScaleTwo)
{
    for (const ToolIcons::Symbol symbol : allSymbols) {
        const QIcon icon = ToolIcons::drawn(symbol);
        // A 16-point request at scale 2 must yield a 32×32-pixel pixmap carrying ratio 2.
        const QPixmap doubled = icon.pixmap(QSize(16, 16), 2.0);
        ASSERT_EQ(doubled.size(), QSize(32, 32)) << int(symbol);
        EXPECT_EQ(doubled.devicePixelRatio(), 2.0);
        const QImage sharp = atOnePixelPerPixel(icon.pixmap(QSize(32, 32), 1.0));
        EXPECT_EQ(atOnePixelPerPixel(doubled), sharp) << int(symbol);
        // Between 21 and 511 of the 1024 pixels inked: the icon is neither blank nor a filled
        // block.
        EXPECT_GT(inked(sharp), 20) << int(symbol);
        EXPECT_LT(inked(sharp), 32 * 32 / 2) << int(symbol);
    }
}

TEST(ToolIcons, TakesTheThemesIconWhereItHasOne)
{
    ThemeScope restore;
    QTemporaryDir dir;
    // The theme folder is named Plain, the same as the theme name set below, inside a temporary
    // search path.
    const QString theme = dir.filePath(QStringLiteral("Plain"));
    ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/16x16/actions")));
    ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/32x32/actions")));
    QFile index(theme + QStringLiteral("/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // Two fixed-size directories let the lookup pick the 16- or 32-pixel file by requested pixel
    // size.
    index.write("[Icon Theme]\nName=Plain\nDirectories=16x16/actions,32x32/actions\n\n"
                "[16x16/actions]\nSize=16\nType=Fixed\n\n[32x32/actions]\nSize=32\nType=Fixed\n");
    index.close();
    // One solid colour per size reveals which file served a request.
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    ASSERT_TRUE(small.save(theme + QStringLiteral("/16x16/actions/edit-undo.png")));
    QImage large(32, 32, QImage::Format_ARGB32);
    large.fill(Qt::green);
    ASSERT_TRUE(large.save(theme + QStringLiteral("/32x32/actions/edit-undo.png")));
    QIcon::setThemeSearchPaths({dir.path()});
    QIcon::setThemeName(QStringLiteral("Plain"));

    const QIcon undo = ToolIcons::icon(ToolIcons::Symbol::undo);
    // At scale 1 the 16-pixel file is used.
    EXPECT_EQ(atOnePixelPerPixel(undo.pixmap(QSize(16, 16), 1.0)).pixel(8, 8), QColor(Qt::blue).rgb());
    const QPixmap doubled = undo.pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(doubled.size(), QSize(32, 32));
    // Green at scale 2 means the 32-pixel file was chosen rather than the blue 16-pixel one scaled
    // up.
    EXPECT_EQ(atOnePixelPerPixel(doubled).pixel(16, 16), QColor(Qt::green).rgb());

    // No "draw-arrow" in this theme: the drawn arrow.
    const QIcon arrow = ToolIcons::icon(ToolIcons::Symbol::arrow);
    // The fallback must be pixel-identical to the drawn arrow.
    EXPECT_EQ(atOnePixelPerPixel(arrow.pixmap(QSize(32, 32), 1.0)),
              atOnePixelPerPixel(ToolIcons::drawn(ToolIcons::Symbol::arrow).pixmap(QSize(32, 32), 1.0)));
}

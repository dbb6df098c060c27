/*
 * Checks the parts of Region Share that need no capture. It covers the text form of the saved
 * region frame and the JSON settings file that holds it. It checks how the mirror is scaled to fit
 * 1920 × 1080 with its title bar, the even pixel sizes and X-screen rectangle a stream gets, and
 * the capture error texts. Tests that touch settings create a PrivateXdg first, so the default
 * path resolves inside its temporary folder.
 */
#include "RegionShareTestSupport.h"
#include "regionshare/MirrorController.h"
#include "regionshare/MirrorGeometry.h"
#include "regionshare/RegionShareSettings.h"
#include "regionshare/StreamConfiguration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
using RegionShareTest::PrivateXdg;

// The text is two brace pairs, origin then size. Parsing refuses a missing or extra part, letters,
// a zero or negative size, NaN, infinities, numbers that overflow a double and trailing text, each
// giving nullopt.
TEST(RegionFrameText, roundTripsAndRefusesAnythingElse)
{
    const QRectF frame(314, 174.5, 1292, 732);
    EXPECT_EQ(RegionShareSettings::rectText(frame), QStringLiteral("{{314, 174.5}, {1292, 732}}"));
    EXPECT_EQ(RegionShareSettings::rectFromText(RegionShareSettings::rectText(frame)), frame);
    // Spaces anywhere are skipped and 1e2 reads as 100.
    EXPECT_EQ(RegionShareSettings::rectFromText(QStringLiteral(" {{-20,1e2},{ 652 , 372.25 }} ")),
              QRectF(-20, 100, 652, 372.25));
    for (const char *bad : {"", "garbage", "{{1, 2}, {3}}", "{{1, 2}, {3, 4}", "{{a, b}, {c, d}}", "{{1, 2}, {0, 4}}",
                            "{{1, 2}, {3, -4}}", "{{nan, 2}, {3, 4}}", "{{1, 2}, {inf, 4}}", "{{1, 2}, {1e999, 4}}",
                            "{{1, 2}, {3, 4}} trailing", "1 2 3 4"}) {
        EXPECT_EQ(RegionShareSettings::rectFromText(QString::fromUtf8(bad)), std::nullopt) << bad;
    }
}

TEST(RegionShareSettings, keepsTheFrameInItsOwnFileBesideTheMainProgramsSettings)
{
    // The PrivateXdg must exist before any settings object, because defaultPath is expected inside
    // its folder.
    PrivateXdg home;
    EXPECT_EQ(RegionShareSettings::defaultPath(), home.settingsPath());
    {
        // The inner block ends this object's life before the file is opened below.
        RegionShareSettings settings;
        EXPECT_EQ(settings.regionFrame(), std::nullopt);
        settings.setRegionFrame(QRectF(10, 20, 652, 372));
    }
    QFile file(home.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    // The frame is stored as the same text rectText makes, not as numbers.
    EXPECT_EQ(saved.value(QStringLiteral("regionFrame")).toString(), QStringLiteral("{{10, 20}, {652, 372}}"));
    EXPECT_EQ(RegionShareSettings().regionFrame(), QRectF(10, 20, 652, 372));
}

TEST(RegionShareSettings, unreadableOrMistypedValuesCountAsAbsentAndOtherKeysSurvive)
{
    PrivateXdg home;
    // The folder is made first because the temporary home starts empty. A failing ASSERT_TRUE here
    // leaves only the lambda, not the test.
    const auto write = [&](const QByteArray &contents) {
        QFile file(home.settingsPath());
        QDir().mkpath(QFileInfo(file).absolutePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    };
    write("not json");
    EXPECT_EQ(RegionShareSettings().regionFrame(), std::nullopt);
    write(R"({"regionFrame": 12})");
    EXPECT_EQ(RegionShareSettings().regionFrame(), std::nullopt);
    write(R"({"regionFrame": "{{1, 2}, {x, 4}}", "other": true})");
    RegionShareSettings settings;
    EXPECT_EQ(settings.regionFrame(), std::nullopt);
    // Saving over a file whose frame was unreadable keeps the unrelated key other.
    settings.setRegionFrame(QRectF(1, 2, 300, 400));
    QFile file(home.settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(saved.value(QStringLiteral("other")), QJsonValue(true));
    EXPECT_EQ(saved.value(QStringLiteral("regionFrame")).toString(), QStringLiteral("{{1, 2}, {300, 400}}"));
}

TEST(MirrorGeometry, aLargeRegionOnA2xDisplayIsScaledToFit1920x1080WithItsTitleBar)
{
    const QSize pixels = MirrorGeometry::capturePixels(QSizeF(1280, 720), 2.0);
    EXPECT_EQ(pixels, QSize(2560, 1440));
    // A 28-point title bar on a 2× screen leaves 1920 × 1024 pixels.
    const QSizeF content = MirrorGeometry::shareContentSize(pixels, 2.0, QSizeF(0, 28));
    // 2560 × 1440 must fit in 1920 × 1024. 1024 ÷ 1440 is the smaller ratio, giving about 1820 ×
    // 1024 pixels, which at 2× is 910 × 512 points.
    EXPECT_EQ(content, QSizeF(910, 512));
    // 910 points at 2× are 1820 pixels, fewer than the 2560 captured, so the picture shrinks.
    EXPECT_TRUE(MirrorGeometry::smoothMinification(content, 2.0, pixels));
}

TEST(MirrorGeometry, aRegionThatFitsIsShownOneToOneWithNearestFiltering)
{
    const QSize pixels = MirrorGeometry::capturePixels(QSizeF(640, 360), 2.0);
    EXPECT_EQ(pixels, QSize(1280, 720));
    const QSizeF content = MirrorGeometry::shareContentSize(pixels, 2.0, QSizeF(0, 28));
    // 1280 × 720 pixels already fit, so the region keeps its 640 × 360 points and is drawn pixel
    // for pixel.
    EXPECT_EQ(content, QSizeF(640, 360));
    EXPECT_FALSE(MirrorGeometry::smoothMinification(content, 2.0, pixels));
    // A 1× screen without a window manager: 1920 × 1080 fits exactly.
    EXPECT_EQ(MirrorGeometry::shareContentSize(QSize(1920, 1080), 1.0, QSizeF(0, 0)), QSizeF(1920, 1080));
    // One pixel short is not worth smoothing; two are.
    EXPECT_FALSE(MirrorGeometry::smoothMinification(QSizeF(1919, 1080), 1.0, QSize(1920, 1080)));
    EXPECT_TRUE(MirrorGeometry::smoothMinification(QSizeF(1918, 1080), 1.0, QSize(1920, 1080)));
    // A scale below 1 counts as 1, and sizes never fall below 2.
    EXPECT_EQ(MirrorGeometry::shareContentSize(QSize(1, 1), 0.5, QSizeF()), QSizeF(2, 2));
}

TEST(StreamConfiguration, evenPixelSizesAndTheRectangleOnTheXScreen)
{
    // 641 × 361.4 points at 1× give 640 × 360, each side rounded down to even.
    const StreamConfiguration c = StreamConfiguration::forRegion(QRectF(100.25, 50, 641, 361.4), 1.0);
    EXPECT_EQ(c.width, 640);
    EXPECT_EQ(c.height, 360);
    EXPECT_EQ(c.minimumFrameIntervalSeconds, 1.0 / 30);
    EXPECT_TRUE(c.showsCursor);
    EXPECT_EQ(c.queueDepth, 5);
    // 0.4 × 1.6 points at 2× are 0.8 × 3.2 pixels, and both become the least size, 2.
    const StreamConfiguration tiny = StreamConfiguration::forRegion(QRectF(0, 0, 0.4, 1.6), 2.0);
    EXPECT_EQ(tiny.width, 2);
    EXPECT_EQ(tiny.height, 2);

    // The right-hand display of the test desktop, at 1920,0 in X pixels.
    ShareableDisplay right{22, QSizeF(1280, 720), QRect(1920, 0, 1280, 720), 1.0};
    // The origin 100.25, 50 becomes 100, 50 and is moved by the display's X origin 1920, 0.
    EXPECT_EQ(c.pixelRect(right), QRect(2020, 50, 640, 360));
    // A display scaled 2×: points become two pixels each; what lies off the display is cut.
    ShareableDisplay scaled{33, QSizeF(960, 540), QRect(0, 0, 1920, 1080), 2.0};
    const StreamConfiguration big = StreamConfiguration::forRegion(QRectF(800, 400, 300, 200), 2.0);
    // 800, 400 points become 1600, 800 pixels. The 600 × 400-pixel region runs past 1920 × 1080,
    // leaving 320 × 280.
    EXPECT_EQ(big.pixelRect(scaled), QRect(1600, 800, 320, 280));
}

TEST(MirrorTexts, theCaptureErrorNamesTheReasonOnItsOwnLine)
{
    // The reason goes in parentheses on the last of three lines.
    const QString text = MirrorController::captureErrorText(QStringLiteral("the X server refused the picture (error 8)"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Could not start screen capture.\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n(the X server refused the picture (error 8))")));
    EXPECT_EQ(text.count(QLatin1Char('\n')), 2);
    EXPECT_EQ(MirrorController::displayNotFoundText(), QStringLiteral("Could not find the framed display."));
}
} // namespace

/*
 * Posts two notifications through `Notifier` with a DBusNotifications backend on the test
 * environment's session bus, and skips when the recording log's variable is unset. It then reads
 * the log the notification server writes. The first post's picture must arrive as a file URL to a
 * copy with the same bytes and a .png suffix, and the post must also appear in the private home's
 * log. The second post's markup characters must arrive escaped as entities.
 */
#include "TestSupport.h"
#include "platform/linux/DBusNotifications.h"
#include "dialogs/Notifier.h"

#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

// Posts through the real session bus of the test environment, where every Notify call is
// recorded to the file named by TOVRIKA_TEST_NOTIFICATIONS_LOG.
TEST(DBusNotifications, ANotificationReachesTheServerWithItsPictureCopied)
{
    const QString recorded = qEnvironmentVariable("TOVRIKA_TEST_NOTIFICATIONS_LOG");
    if (recorded.isEmpty())
        GTEST_SKIP() << "needs the test environment (scripts/test-env.sh)";

    TestSupport::PrivateHome home;
    DBusNotifications notifications;
    ASSERT_TRUE(notifications.available()) << notifications.unavailableReason().toStdString();
    Notifier::setBackend(&notifications);

    const QString picture = home.path() + QStringLiteral("/poster.png");
    TestSupport::writeFile(picture, "png bytes");
    // The process id in each title keeps entries from other runs in the same log from matching.
    const QString title = QStringLiteral("Link copied %1").arg(QCoreApplication::applicationPid());
    Notifier::show(title, QStringLiteral("Uploading your recording…"), picture);
    // Outside text reaches the server as text, not as markup.
    const QString markupTitle = QStringLiteral("Failed %1").arg(QCoreApplication::applicationPid());
    Notifier::show(markupTitle, QStringLiteral("Q&A <b>notes</b>.mp4"));
    // The backend is unset because `notifications` is a local object that ends with this test.
    Notifier::setBackend(nullptr);

    QString posted;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        posted = QString::fromUtf8(TestSupport::readFile(recorded));
        // `indexOf` gives -1 when the text is absent, so the check needs "image-path" found after
        // the title, not just anywhere in the log.
        return posted.contains(title) && posted.indexOf(QStringLiteral("image-path"), posted.indexOf(title)) > 0;
    })) << posted.toStdString();

    const qsizetype at = posted.indexOf(QStringLiteral("file:///"), posted.indexOf(title));
    ASSERT_GT(at, 0);
    const QString url = posted.mid(at, posted.indexOf(QLatin1Char('"'), at) - at);
    const QString copy = QUrl(url).toLocalFile();
    // The server gets a copy of the picture, not the original path, with the same bytes and the
    // same suffix.
    EXPECT_NE(copy, picture);
    EXPECT_TRUE(copy.endsWith(QStringLiteral(".png")));
    EXPECT_EQ(TestSupport::readFile(copy), QByteArray("png bytes"));
    EXPECT_TRUE(home.readLog().contains(title + QStringLiteral(" — Uploading your recording…")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QString::fromUtf8(TestSupport::readFile(recorded)).contains(markupTitle); }));
    posted = QString::fromUtf8(TestSupport::readFile(recorded));
    // "&", "<" and ">" must arrive as "&amp;", "&lt;" and "&gt;", so the server shows the file
    // name as plain text.
    EXPECT_TRUE(posted.contains(QStringLiteral("Q&amp;A &lt;b&gt;notes&lt;/b&gt;.mp4"), Qt::CaseSensitive)) << posted.toStdString();
}

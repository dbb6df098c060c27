/*
 * Logs every notification, then posts it through the installed backend when one is set and
 * available. A picture is never posted by its own path. show() first deletes copies older than a
 * day, then attachmentCopy() writes a new copy under a random name in an owner-only folder, and
 * that copy is posted. If copying fails, the notification goes out without a picture.
 */
#include "dialogs/Notifier.h"

#include "platform/DesktopNotifications.h"
#include "support/FileLog.h"
#include "support/XdgPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {
DesktopNotifications *g_backend = nullptr;

// Copies of pictures live where only this user can read them: the runtime folder, or the
// cache folder where there is none.
QString attachmentFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative or missing XDG_RUNTIME_DIR is ignored and the cache folder is used instead.
    if (QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/tovrika-notifications");
    return XdgPaths::cacheHome() + QStringLiteral("/Tovrika/notifications");
}

bool makePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    // mkpath also succeeds when the folder already exists, so the owner-only permissions are
    // reapplied on every call.
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The server reads a picture whenever it shows it, so copies stay for a day, then go.
void pruneOldAttachments()
{
    const QDateTime cutoff = QDateTime::currentDateTime().addDays(-1);
    const QDir dir(attachmentFolder());
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files)) {
        // Files last modified before the cutoff, one day ago, are removed; a failed removal is
        // ignored.
        if (entry.lastModified() < cutoff)
            QFile::remove(entry.absoluteFilePath());
    }
}
} // namespace

namespace Notifier {

void setBackend(DesktopNotifications *backend)
{
    g_backend = backend;
}

void show(const QString &title, const QString &body, const std::optional<QString> &imagePath)
{
    FileLog::write(title + QStringLiteral(" — ") + body);
    if (!g_backend || !g_backend->available())
        return;
    std::optional<QString> attachment;
    if (imagePath) {
        pruneOldAttachments();
        attachment = attachmentCopy(*imagePath);
    }
    g_backend->post(title, body, attachment, {});
}

void showWithAction(const QString &title, const QString &body, std::function<void()> onActivated)
{
    FileLog::write(title + QStringLiteral(" — ") + body);
    if (g_backend && g_backend->available())
        g_backend->post(title, body, std::nullopt, std::move(onActivated));
}

std::optional<QString> attachmentCopy(const QString &imagePath)
{
    const QString suffix = QFileInfo(imagePath).suffix();
    const QString extension = suffix.isEmpty() ? QStringLiteral("png") : suffix;
    if (!makePrivateFolder(attachmentFolder()))
        return std::nullopt;
    // A fresh UUID per call keeps repeated copies of the same picture from overwriting one
    // another, and the original extension is kept.
    const QString copy = attachmentFolder() + QLatin1Char('/')
                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('.') + extension;
    if (!QFile::copy(imagePath, copy))
        return std::nullopt;
    return copy;
}

} // namespace Notifier

/*
 * Turns starting at login on or off through a desktop entry in the user's autostart folder, at the
 * path entryPath gives. isEnabled reads that entry, and setEnabled removes it or writes it whole.
 * setEnabled returns a message on failure and no value on success.
 */
#include "platform/linux/XdgAutostartLoginItem.h"

#include "platform/linux/DesktopEntry.h"

#include "support/XdgPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString XdgAutostartLoginItem::entryPath()
{
    return XdgPaths::configHome() + QStringLiteral("/autostart/tovrika.desktop");
}

bool XdgAutostartLoginItem::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The user (or a settings tool) may have switched the entry off instead of removing it.
    const QByteArray contents = file.readAll();
    // These are plain substring checks, so a file that can be read and lacks both markers counts
    // as on.
    return !contents.contains("\nHidden=true") && !contents.contains("X-GNOME-Autostart-enabled=false");
}

std::optional<QString> XdgAutostartLoginItem::setEnabled(bool on)
{
    const QString path = entryPath();
    if (!on) {
        // Removing an entry that is not there succeeds, so turning off twice is harmless.
        if (QFile::exists(path) && !QFile::remove(path))
            return QStringLiteral("Couldn't remove %1.").arg(path);
        return std::nullopt;
    }
    const QString program = QCoreApplication::applicationFilePath();
    // A line break would end the Exec key early and start a new line in the entry.
    if (program.contains(QLatin1Char('\n')) || program.contains(QLatin1Char('\r')))
        return QStringLiteral("Couldn't write %1: the program's path contains a line break.").arg(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any earlier entry whole.
    QSaveFile file(path);
    const QByteArray entry = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Tovrika\n"
                             "Exec=" + DesktopEntry::execArgument(program).toUtf8() + "\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(entry) < 0 || !file.commit())
        return QStringLiteral("Couldn't write %1: %2").arg(path, file.errorString());
    return std::nullopt;
}

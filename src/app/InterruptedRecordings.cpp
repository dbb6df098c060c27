/*
 * Keeps a JSON list of the running recording's segment files on disk and, after an unclean exit,
 * turns what that list names into files the user is told about. recordingUses replaces the whole
 * list and recordingEnded deletes it. rescueLeftovers runs at start-up: it reads the list,
 * rewrites each listed non-empty segment for streaming and posts one notification whose action
 * reveals the last rescued file.
 */
#include "app/InterruptedRecordings.h"

#include "app/AppState.h"
#include "app/CaptureFiles.h"
#include "app/CaptureMedia.h"
#include "dialogs/Notifier.h"
#include "platform/Workspace.h"
#include "support/Config.h"
#include "support/FileLog.h"
#include "support/L10n.h"
#include "support/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>

InterruptedRecordings::InterruptedRecordings(AppState &app) : m_app(app) {}

QString InterruptedRecordings::markerPath()
{
    return XdgPaths::stateHome() + QStringLiteral("/Tovrika/recording-in-progress.json");
}

void InterruptedRecordings::recordingUses(const QList<QString> &segments)
{
    QJsonArray files;
    for (const QString &segment : segments)
        files.append(segment);
    const QString path = markerPath();
    // The state folder may not exist yet on first use.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the marker only on commit, so a crash
    // mid-write leaves the previous list intact.
    QSaveFile marker(path);
    if (!marker.open(QIODevice::WriteOnly) || marker.write(QJsonDocument(files).toJson(QJsonDocument::Compact)) < 0
        || !marker.commit())
        FileLog::write(QStringLiteral("recording marker could not be written: %1").arg(marker.errorString()));
}

void InterruptedRecordings::recordingEnded()
{
    QFile::remove(markerPath());
}

QCoro::Task<> InterruptedRecordings::rescueLeftovers()
{
    QFile marker(markerPath());
    if (!marker.open(QIODevice::ReadOnly))
        co_return;
    // A marker that does not parse as a JSON array reads as an empty array, so nothing is rescued
    // and the marker is removed below.
    const QJsonArray listed = QJsonDocument::fromJson(marker.readAll()).array();
    marker.close();

    QList<QString> rescued;
    QPointer<InterruptedRecordings> self(this);
    for (const QJsonValue &entry : listed) {
        const QString segment = entry.toString();
        // Entries that are not strings read as empty and are skipped, as are missing and empty
        // files.
        if (segment.isEmpty() || !CaptureFiles::nonEmptyFile(segment))
            continue;
        // A fragmented segment plays as it is; the rewrite puts its index first, as finishing does.
        const QString file = co_await CaptureMedia::optimizeForStreaming(m_app.platform().media, segment);
        if (!self)
            co_return;
        rescued.append(file);
    }
    // Removed only now: a crash during the rescue finds the files again next time.
    QFile::remove(markerPath());
    if (rescued.isEmpty())
        co_return;

    FileLog::write(QStringLiteral("interrupted recording rescued: %1").arg(rescued.join(QStringLiteral(", "))));
    QStringList names;
    for (const QString &file : rescued)
        names.append(QFileInfo(file).fileName());
    // The action captures the workspace pointer and the path by value and does not refer to this
    // object.
    const QString reveal = rescued.last();
    Workspace *workspace = &m_app.platform().workspace;
    Notifier::showWithAction(L10n::text(QStringLiteral("A recording was interrupted — it's saved in {folder}"),
                                        {{QStringLiteral("folder"), Config::capturesFolderLabel()}}),
                             names.join(QStringLiteral(", ")),
                             [workspace, reveal] { workspace->revealFile(reveal); });
}

/*
 * Turns the segment files of a stopped recording into one published video. finishAndPublish either
 * rewrites a single segment for streaming or merges several into a new capture file, refuses a
 * result over the share limit, offers a rename, warns when the microphone was on but the audio
 * looks silent, then hands a request to the publisher. After each wait it checks that the finisher
 * still exists and that its finishing token is still current, and otherwise returns without
 * touching the phase. Segments of a merge are deleted only once the joined file is settled: at
 * link reservation, at the end of publishing, or on an early exit.
 */
#include "app/RecordingFinisher.h"

#include "app/AppState.h"
#include "app/CaptureMedia.h"
#include "app/FinishingAttempts.h"
#include "app/Publisher.h"
#include "app/RecordingControl.h"
#include "dialogs/Notifier.h"
#include "support/Config.h"
#include "support/FileLog.h"
#include "support/L10n.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

RecordingFinisher::RecordingFinisher(AppState &app) : m_app(app) {}

QCoro::Task<> RecordingFinisher::finishAndPublish(QList<QString> segments, int token, bool asGif)
{
    FinishingAttempts &finishing = m_app.finishing();
    // A stale token means a newer attempt owns the phase and the attempt's file, so this one
    // leaves before changing either.
    if (!finishing.isCurrent(token))
        co_return;
    // The QPointer tells each continuation whether the finisher was destroyed during the await.
    QPointer<RecordingFinisher> self(this);
    if (segments.isEmpty()) {
        m_app.setPhase(AppPhase::idle());
        Notifier::show(L10n::tr(QStringLiteral("Recording failed")), L10n::tr(QStringLiteral("Nothing was recorded.")));
        co_return;
    }
    // The attempt's file starts as the last segment and is replaced whenever the file changes:
    // after the join and after the rename.
    finishing.setFile(segments.last());
    MediaToolkit &media = m_app.platform().media;

    QString file;
    // After a join the joined file is made durable and the segments deleted on a worker thread,
    // once the link is out: the disk serves the link first.
    std::optional<QList<QString>> joinedSegments;
    // Retiring happens at most once: std::exchange empties joinedSegments, so a later call does
    // nothing. With a single segment joinedSegments is never set, so retire never deletes
    // anything.
    const auto retire = [this, &joinedSegments](const QString &joined) {
        if (joinedSegments)
            m_segmentsRemoval = CaptureMedia::retireSegments(*std::exchange(joinedSegments, std::nullopt), joined);
    };
    if (segments.size() == 1) {
        const QString segment = segments.first();
        file = co_await CaptureMedia::optimizeForStreaming(media, segment);
        if (!self || !finishing.isCurrent(token))
            co_return;
    } else {
        const QString merged = m_app.recording().newCaptureFile(QStringLiteral("Screen Recording"), QStringLiteral("mp4"));
        std::optional<QString> failure;
        try {
            co_await CaptureMedia::mergeSegments(media, segments, merged);
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self || !finishing.isCurrent(token))
            co_return;
        // The failed output is removed but the segments are left alone, so the phase goes back to
        // idle with nothing lost.
        if (failure) {
            QFile::remove(merged); // a partial join; the segments still hold the recording
            m_app.setPhase(AppPhase::idle());
            Notifier::show(L10n::tr(QStringLiteral("Couldn't finish recording")),
                           L10n::text(QStringLiteral("{error} The segments are saved in {folder}."),
                                      {{QStringLiteral("error"), *failure}, {QStringLiteral("folder"), Config::capturesFolderLabel()}}));
            co_return;
        }
        joinedSegments = segments;
        file = merged;
    }

    finishing.setFile(file);
    const QFileInfo info(file);
    // The check uses the final file, after the join. The oversized video is kept, and only its
    // segments are retired.
    if (info.exists() && info.size() > AppState::shareLimitBytes) {
        m_app.setPhase(AppPhase::idle());
        Notifier::show(L10n::tr(QStringLiteral("Video too large")),
                       L10n::text(QStringLiteral("Videos over 2 GB can't be shared. The file is saved in {folder}."),
                                  {{QStringLiteral("folder"), Config::capturesFolderLabel()}}));
        retire(file);
        co_return;
    }

    const QString kind = QStringLiteral("recording");
    const std::pair<QString, bool> named = co_await m_app.publisher().maybeRename(file, kind, token);
    if (!self)
        co_return;
    // If another attempt took over during the rename, the file under its new name still stands for
    // the recording, so the segments can go.
    if (!finishing.isCurrent(token)) {
        retire(named.first);
        co_return;
    }
    file = named.first;
    const bool titleIsDefault = named.second;
    finishing.setFile(file);

    // The silence check runs only when the microphone is on; a silent result only warns, and
    // sharing goes on.
    if (m_app.micEnabled()) {
        const bool silent = co_await CaptureMedia::audioLooksSilent(media, file);
        if (!self)
            co_return;
        if (!finishing.isCurrent(token)) {
            retire(file);
            co_return;
        }
        if (silent) {
            const QString device = m_app.recording().recordingMicrophoneName().value_or(L10n::tr(QStringLiteral("your microphone")));
            Notifier::show(L10n::tr(QStringLiteral("No microphone audio detected")),
                           L10n::text(QStringLiteral("The recording looks silent. Tovrika recorded from \"{device}\" — check the input device in your desktop's sound settings. The video is still being shared."),
                                      {{QStringLiteral("device"), device}}));
        }
    }

    Publisher::Request request;
    request.file = file;
    request.contentType = QStringLiteral("video/mp4");
    request.kind = asGif ? CaptureKind::gif : CaptureKind::video;
    request.keptInCaptures = true;
    request.titleIsDefault = titleIsDefault;
    request.finishingToken = token;
    const QString published = file;
    // The publisher calls this once it has a link, so segments are deleted as soon as that
    // happens; the call after the publish covers one that never reserved a link, and retire's
    // exchange makes the second call a no-op.
    request.afterLinkReserved = [&retire, published] { retire(published); };
    co_await m_app.publisher().publish(request);
    if (self)
        retire(published); // the publish ended without a link
}

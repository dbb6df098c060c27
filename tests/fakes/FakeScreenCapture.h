/*
 * FakeScreenCapture answers content and still-image requests from its fields. Each makeStream call
 * hands out a FakeCaptureStream configured with a copy of nextStream. That stream writes its bytes
 * to the output file when started, and emits finished or failed when stopped, as its script says.
 * lastStream lets a test reach the newest stream and trigger the reports the platform would make
 * unasked.
 */
#pragma once
// A screen-capture service whose displays, failures and stream reports the test controls.

#include "platform/ScreenCapture.h"

#include <QFile>
#include <QPointer>
#include <deque>
#include <functional>

class FakeCaptureStream final : public CaptureStream {
public:
    struct Script {
        std::optional<PlatformError> startError;
        bool reportsFinished = true;        // emit finished() when asked to stop
        std::optional<PlatformError> stopFailure; // emit failed() instead of finished()
        QByteArray bytesWritten = "fake mp4 bytes"; // what ends up in the file; empty: nothing
    };

    FakeCaptureStream(ShareableDisplay display, StreamConfiguration configuration, QString outputPath, Script script)
        : display(std::move(display))
        , configuration(std::move(configuration))
        , outputPath(std::move(outputPath))
        , script(std::move(script))
    {
    }

    QCoro::Task<> startCapture() override
    {
        // A start error throws before anything is written, so no file is created and started stays
        // false.
        if (script.startError)
            throw *script.startError;
        // An empty byte string skips the open, so no file is created.
        if (!script.bytesWritten.isEmpty()) {
            QFile file(outputPath);
            if (file.open(QIODevice::WriteOnly))
                file.write(script.bytesWritten);
        }
        started = true;
        co_return;
    }

    QCoro::Task<> stopCapture() override
    {
        ++stopRequests;
        // stopFailure takes precedence over reportsFinished. With neither set, stopping emits no
        // signal at all.
        if (script.stopFailure)
            emit failed(*script.stopFailure);
        else if (script.reportsFinished)
            emit finished();
        co_return;
    }

    // What the platform would report on its own.
    void failWriting(const PlatformError &error) { emit failed(error); }
    void endOnItsOwn(const std::optional<PlatformError> &error) { emit stoppedOnItsOwn(error); }

    ShareableDisplay display;
    StreamConfiguration configuration;
    QString outputPath;
    Script script;
    bool started = false;
    int stopRequests = 0;
};

class FakeScreenCapture final : public ScreenCapture {
public:
    QCoro::Task<ShareableContent> shareableContent() override
    {
        // Counted before the error check, so failed requests are counted too.
        ++contentRequests;
        if (contentError)
            throw *contentError;
        // Successive answers may differ (a display that comes back); the last one stays.
        if (contentAnswers.size() > 1) {
            // With answers A, B and C queued, calls return A, then B, then C for every later call.
            ShareableContent next = contentAnswers.front();
            contentAnswers.pop_front();
            co_return next;
        }
        // With no answers queued, the result is an empty ShareableContent.
        co_return contentAnswers.empty() ? ShareableContent{} : contentAnswers.front();
    }

    // The whole display as `picture` shows it (scaled to the size asked for), or a plain one.
    QCoro::Task<QImage> captureImage(ShareableDisplay display, StillConfiguration configuration) override
    {
        ++imageRequests;
        // Recorded before the error check, so the last request is kept even when it throws.
        lastStill = std::pair(display, configuration);
        if (imageError)
            throw *imageError;
        if (!picture.isNull())
            co_return picture.scaled(configuration.width, configuration.height);
        QImage image(configuration.width, configuration.height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        co_return image;
    }

    std::unique_ptr<CaptureStream> makeStream(const ShareableDisplay &display, const StreamConfiguration &configuration,
                                              const QString &outputPath) override
    {
        // nextStream is copied, so changing it later affects only streams made afterwards.
        auto stream = std::make_unique<FakeCaptureStream>(display, configuration, outputPath, nextStream);
        // Ownership goes to the caller. Because lastStream is a QPointer, it becomes null once the
        // caller deletes the stream.
        lastStream = stream.get();
        return stream;
    }

    // Replaces any queued answers with a single one, which is then returned for every request.
    void setDisplays(QList<ShareableDisplay> displays) { contentAnswers = {ShareableContent{std::move(displays)}}; }

    std::deque<ShareableContent> contentAnswers;
    std::optional<PlatformError> contentError;
    QImage picture;
    std::optional<PlatformError> imageError;
    std::optional<std::pair<ShareableDisplay, StillConfiguration>> lastStill;
    int imageRequests = 0;
    FakeCaptureStream::Script nextStream;
    QPointer<FakeCaptureStream> lastStream;
    int contentRequests = 0;
};

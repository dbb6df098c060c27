#pragma once
// A running capture of part of one display: frames arrive on the main thread at up to the
// configured rate, the part can change while it runs, and it tells when it stopped on its own.
// Capturing happens on a thread of its own named after the caller's queue label.

#include "regionshare/CaptureWorker.h"
#include "regionshare/FrameBuffer.h"
#include "regionshare/ShareableDisplay.h"
#include "regionshare/StreamConfiguration.h"
#include "regionshare/StreamError.h"

#include <QObject>
#include <QThread>
#include <memory>
#include <qcorotask.h>

class RegionShareSettings;
class ScreenCastPortal;

class CaptureStream : public QObject {
    Q_OBJECT
public:
    // `displayName` picks another X display than DISPLAY (tests).
    CaptureStream(ShareableDisplay display, StreamConfiguration configuration, const QString &queueLabel,
                  QByteArray displayName = {}, QObject *parent = nullptr);
    ~CaptureStream() override;

    // Before starting: read the display through the desktop's ScreenCast portal (a Wayland
    // session), keeping its restore token in `settings` so the person is asked once.
    void useScreenCast(RegionShareSettings &settings) { m_screenCastSettings = &settings; }
    bool usesScreenCast() const { return m_screenCastSettings != nullptr; }

    const ShareableDisplay &display() const { return m_display; }
    const StreamConfiguration &configuration() const { return m_configuration; }
    bool usesSharedMemory() const { return m_usesSharedMemory; }

    // Each throws StreamError.
    QCoro::Task<> startCapture();
    QCoro::Task<> updateConfiguration(StreamConfiguration configuration);
    QCoro::Task<> stopCapture();

signals:
    void frameArrived(std::shared_ptr<FrameBuffer> frame);
    void stoppedOnItsOwn(StreamError error);

private:
    CaptureWorker::Settings workerSettings() const;
    void endOnItsOwn(const StreamError &error);
    QCoro::Task<> startScreenCast();

    ShareableDisplay m_display;
    StreamConfiguration m_configuration;
    QByteArray m_displayName;
    QThread m_thread;
    CaptureWorker *m_worker = nullptr;
    bool m_running = false;
    bool m_usesSharedMemory = false;
    RegionShareSettings *m_screenCastSettings = nullptr;
    // Open while the stream runs: closing it ends the cast.
    std::unique_ptr<ScreenCastPortal> m_portal;
};

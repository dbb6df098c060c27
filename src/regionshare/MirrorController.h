#pragma once
// Runs the mirror: one capture stream limited to the framed region, its frames shown in the
// mirror window, the window sized to the region. Region changes on the same display retarget the
// running stream; a change of display, or a stream that stopped on its own (a second later),
// starts a new one.

#include "regionshare/CaptureStream.h"
#include "regionshare/MirrorWindow.h"
#include "regionshare/Region.h"
#include "regionshare/RegionShareSettings.h"

#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>
#include <qcorotask.h>

class MirrorController : public QObject {
    Q_OBJECT
public:
    static inline const QString sampleQueueLabel = QStringLiteral("com.brisvale.tovrika.regionshare.samples");

    // `displayName` picks another X display than DISPLAY to capture (tests).
    explicit MirrorController(QByteArray displayName = {}, QObject *parent = nullptr);
    ~MirrorController() override;

    std::function<void()> onClosed;
    std::function<void()> onQuit;

    // Streams read the display through the desktop's ScreenCast portal (a Wayland session),
    // its restore token kept in `settings`.
    void useScreenCast(RegionShareSettings &settings) { m_screenCastSettings = &settings; }

    void show();
    void update(const Region &region);

    MirrorWindow *window() const { return m_window.get(); }
    const std::optional<Region> &currentRegion() const { return m_currentRegion; }
    const CaptureStream *stream() const { return m_stream.get(); }
    // How many streams were started, and frames shown, so far.
    int streamsStarted() const { return m_streamsStarted; }
    quint64 framesShown() const { return m_framesShown; }
    // No apply is running or waiting.
    bool isSettled() const { return !m_applying && !m_pending; }

    static QString captureErrorText(const QString &reason);
    static QString screenCastErrorText(const QString &reason);
    static QString displayNotFoundText();

private:
    struct Apply {
        Region region;
        bool restart = false;
    };
    void requestApply(const Region &region, bool restart);
    QCoro::Task<> runApplies();
    QCoro::Task<> apply(Region region, bool restart);
    QCoro::Task<> startStream(Region region);
    void dropStream();
    void showFrame(std::shared_ptr<FrameBuffer> frame);
    void streamStopped(const StreamError &error);
    void showError(const QString &text);
    QString errorText(const QString &reason) const;
    static double screenScale(quint32 displayID);

    QByteArray m_displayName;
    RegionShareSettings *m_screenCastSettings = nullptr;
    std::unique_ptr<MirrorWindow> m_window;
    std::unique_ptr<CaptureStream> m_stream;
    std::optional<Region> m_currentRegion;
    double m_pointPixelScale = 2;
    QTimer m_restartTimer;
    std::optional<Apply> m_pending;
    bool m_applying = false;
    int m_streamsStarted = 0;
    quint64 m_framesShown = 0;
};

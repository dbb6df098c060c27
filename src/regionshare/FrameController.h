#pragma once
// Owns the frame and its control bar: places them, snaps the region to a standard size, tells
// the mirror where the region is (at most every 0.25 s while a drag goes on, at once when it
// ends) and remembers the frame for the next start.

#include "regionshare/BarWindow.h"
#include "regionshare/FrameWindow.h"
#include "regionshare/Region.h"
#include "regionshare/RegionShareSettings.h"
#include "regionshare/ShareScreen.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class FrameController : public QObject {
    Q_OBJECT
public:
    explicit FrameController(const QString &settingsPath = RegionShareSettings::defaultPath(),
                             QObject *parent = nullptr);
    ~FrameController() override;

    std::function<void(const Region &)> onRegionChanged;
    // The bar's quit button.
    std::function<void()> onQuit;

    void show();

    FrameWindow *frameWindow() const { return m_frameWindow.get(); }
    BarWindow *barWindow() const { return m_barWindow.get(); }
    QRectF frameRect() const;
    RegionShareSettings &settings() { return m_settings; }
    // The region the frame shows now, if enough of it lies on a screen.
    std::optional<Region> region() const;

    QSize pixelSize() const;
    QList<SharePreset> presets() const;
    void snapToPreset();
    void placeInterior(int pixelsW, int pixelsH);
    void moveBy(QPointF delta);
    // After every change of the frame; `live` while a drag goes on.
    void frameChanged(bool live);
    bool hasPendingNotification() const { return m_notifyTimer.isActive(); }

private:
    std::optional<ShareScreen> frameScreen() const;
    double frameScale() const;
    void setFrame(const QRectF &frame);
    void placeBar();
    void refreshBar();
    void notifyRegion();
    void keepOnScreens();

    RegionShareSettings m_settings;
    std::unique_ptr<FrameWindow> m_frameWindow;
    std::unique_ptr<BarWindow> m_barWindow;
    QTimer m_notifyTimer;
};

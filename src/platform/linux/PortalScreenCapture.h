#pragma once
// Screen capture in a Wayland session: displays are Qt's screens, and pictures come from the
// ScreenCast desktop portal as a PipeWire stream of the monitor the desktop shares (chosen
// once by the person, then restored silently with the token kept in settings). The stream is
// cropped to the wanted rectangle and goes into the same encoder and file writer as on X11.

#include "platform/ScreenCapture.h"

#include <QRectF>

class SettingsStore;

class PortalScreenCapture final : public ScreenCapture {
public:
    explicit PortalScreenCapture(SettingsStore &settings);

    QCoro::Task<ShareableContent> shareableContent() override;
    QCoro::Task<QImage> captureImage(ShareableDisplay display, StillConfiguration configuration) override;
    std::unique_ptr<CaptureStream> makeStream(const ShareableDisplay &display, const StreamConfiguration &configuration,
                                              const QString &outputPath) override;

    // The part of a display a rectangle of its points covers, in fractions of the display.
    static QRectF cropFraction(const ShareableDisplay &display, const std::optional<QRectF> &sourceRect);

private:
    SettingsStore &m_settings;
};

/*
 * Owns one object per overlay window by value, so each lives exactly as long as this object. Every
 * CaptureOverlays call goes straight to the matching window, and the two accessors give callers
 * the concrete selector and countdown beyond the interface.
 */
#pragma once
// The real overlay windows behind CaptureOverlays.

#include "capture/CameraBubble.h"
#include "capture/CaptureFeedback.h"
#include "capture/CaptureOverlays.h"
#include "capture/CountdownOverlay.h"
#include "capture/RecordingBorder.h"
#include "capture/RegionSelector.h"

class Cameras;
class GlobalKeyGrabber;
class Screens;

class LiveCaptureOverlays final : public CaptureOverlays {
public:
    LiveCaptureOverlays(Screens &screens, GlobalKeyGrabber &keys, Cameras &cameras);

    QCoro::Task<std::optional<RegionSelection>> selectRegion() override;
    QCoro::Task<bool> countdown(quint32 displayID, std::optional<QRectF> sourceRect, int seconds, bool atCorner) override;
    void showBorder(quint32 displayID, const QRectF &sourceRect) override { m_border.show(displayID, sourceRect); }
    void hideBorder() override { m_border.hide(); }
    void showCameraBubble(quint32 displayID, std::optional<QRectF> sourceRect, const QString &corner,
                          std::optional<QString> deviceID) override
    {
        m_bubble.show(displayID, sourceRect, corner, deviceID);
    }
    void hideCameraBubble() override { m_bubble.hide(); }
    void flash(quint32 displayID, const QRectF &sourceRect) override { m_feedback.flash(displayID, sourceRect); }
    void toast(const QString &message, const QString &imagePath, quint32 displayID) override
    {
        m_feedback.toast(message, imagePath, displayID);
    }

    // The concrete selector, for callers that need more than selectRegion(); the reference is
    // valid only while this object lives.
    RegionSelector &selector() { return m_selector; }
    CountdownOverlay &countdownOverlay() { return m_countdown; }

private:
    // Members are built in this order, which the constructor's initialiser list follows; the
    // selector and the countdown share one key grabber.
    RegionSelector m_selector;
    CountdownOverlay m_countdown;
    RecordingBorder m_border;
    CameraBubble m_bubble;
    CaptureFeedback m_feedback;
};

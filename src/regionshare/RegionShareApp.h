#pragma once
// The program: the frame and the mirror, wired so the mirror follows the frame, and the ways to
// quit (the bar's button, Ctrl+Q, closing the mirror window).

#include "regionshare/FrameController.h"
#include "regionshare/MirrorController.h"

#include <QObject>

class RegionShareApp : public QObject {
    Q_OBJECT
public:
    explicit RegionShareApp(const QString &settingsPath = RegionShareSettings::defaultPath(), QObject *parent = nullptr);

    void start();

    FrameController &frame() { return m_frame; }
    MirrorController &mirror() { return m_mirror; }

private:
    void quit();

    MirrorController m_mirror;
    FrameController m_frame;
};

#pragma once
// One ScreenCast portal session sharing one monitor: created, its source chosen (by the
// person, or silently through the restore token kept in settings), started, and the
// PipeWire connection to its stream opened. Closing the session ends the stream.

#include "platform/PlatformError.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>
#include <qcorotask.h>

class SettingsStore;

struct PortalStream {
    quint32 nodeId = 0;
    std::optional<QPoint> position; // in the compositor's logical coordinates, when told
    std::optional<QSize> size;      // logical size, when told
};

class PortalScreenCastSession {
public:
    // The settings key of the token that lets the next session skip the choice.
    static QString restoreTokenKey();

    // Throws PlatformError (ScreenCaptureErrors::captureRefused) when the portal is missing,
    // refuses, or the person cancels.
    static QCoro::Task<std::unique_ptr<PortalScreenCastSession>> open(SettingsStore &settings, bool showsCursor);

    ~PortalScreenCastSession();
    PortalScreenCastSession(const PortalScreenCastSession &) = delete;
    PortalScreenCastSession &operator=(const PortalScreenCastSession &) = delete;

    const PortalStream &stream() const { return m_stream; }
    // A duplicate of the PipeWire connection's descriptor; the caller closes it.
    int duplicatePipeWireFd() const;

private:
    PortalScreenCastSession() = default;
    QString m_sessionPath;
    PortalStream m_stream;
    int m_pipeWireFd = -1;
};

#pragma once
// One session of the ScreenCast desktop portal sharing one monitor: created, its source chosen
// (by the person, or silently with a restore token from an earlier session), started, and the
// PipeWire connection to its stream opened. Destroying it closes the session, which ends the
// stream. Both programs use it: Tovrika for recordings and stills, Region Share for its mirror.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>
#include <qcorotask.h>
#include <stdexcept>

struct PortalStream {
    quint32 nodeId = 0;
    std::optional<QPoint> position; // where the desktop says the monitor lies, when told
    std::optional<QSize> size;      // its size as the desktop tells it (logical or in pixels)
};

// Why no session: the portal is missing, refused, or the person cancelled. The reason is
// English, for logs and for the "could not capture" messages that quote it.
class ScreenCastRefused : public std::runtime_error {
public:
    explicit ScreenCastRefused(const QString &reason)
        : std::runtime_error(reason.toStdString())
        , m_reason(reason)
    {
    }
    QString reason() const { return m_reason; }

private:
    QString m_reason;
};

class ScreenCastPortal {
public:
    // Throws ScreenCastRefused. `restoreToken` may be empty (the person is asked).
    static QCoro::Task<std::unique_ptr<ScreenCastPortal>> open(QString restoreToken, bool showsCursor);

    ~ScreenCastPortal();
    ScreenCastPortal(const ScreenCastPortal &) = delete;
    ScreenCastPortal &operator=(const ScreenCastPortal &) = delete;

    const PortalStream &stream() const { return m_stream; }
    QString sessionPath() const { return m_sessionPath; }
    // The token that lets the next session skip the choice (empty when the portal gave none).
    QString nextRestoreToken() const { return m_nextRestoreToken; }
    // A duplicate of the PipeWire connection's descriptor; the caller closes it. -1 on failure.
    int duplicatePipeWireFd() const;

    // Where a screen lies, for telling which one a stream shows. `scale` is its pixels per
    // point, or 0 when the caller cannot know it (a program on XWayland).
    struct ScreenPlacement {
        QRect geometry; // logical
        qreal scale = 1;
    };
    // The screens the stream may show (indices into `screens`): one when the portal's answer
    // tells them apart, several when it cannot, none when it fits no screen.
    static QList<int> possibleScreens(const PortalStream &stream, const QList<ScreenPlacement> &screens);

private:
    ScreenCastPortal() = default;
    QString m_sessionPath;
    PortalStream m_stream;
    QString m_nextRestoreToken;
    int m_pipeWireFd = -1;
};

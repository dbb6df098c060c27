#pragma once
// Helpers for Region Share's tests: bounded waits that run the event loop, private per-user
// folders, pictures read back from an X server, and private X servers.

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

namespace RegionShareTest {

// Runs the event loop until `condition` holds or `timeoutMs` passes; answers the condition.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000);

// XDG_CONFIG_HOME and XDG_STATE_HOME inside a fresh folder while it lives.
class PrivateXdg {
public:
    PrivateXdg();
    ~PrivateXdg();
    QString path() const { return m_dir.path(); }
    QString settingsPath() const;
    QString logText() const;

private:
    QTemporaryDir m_dir;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// The pixels of `rect` of the root window (x8r8g8b8 as RGB32), or a null image.
QImage grabScreen(const QRect &rect, const QByteArray &display = {});

// The share of pixels whose colour differs by more than `tolerance` in some channel.
double differingShare(const QImage &a, const QImage &b, int tolerance);

// Asks a window to close, as a window manager's close button does.
void requestClose(quint32 window, const QByteArray &display = {});

// Whether the window is mapped and all its ancestors too.
bool isViewable(quint32 window, const QByteArray &display = {});

// The first window titled `title` on the display, or 0.
quint32 findWindow(const QString &title, const QByteArray &display = {});

// An Xvfb of its own, stopped with the object.
class PrivateXServer {
public:
    explicit PrivateXServer(const QStringList &extraArguments);
    ~PrivateXServer();
    // Empty when it did not start.
    QByteArray display() const { return m_display; }

private:
    QProcess m_process;
    QByteArray m_display;
};

} // namespace RegionShareTest

#define SKIP_WITHOUT_X11()                                                                                             \
    if (qEnvironmentVariableIsEmpty("DISPLAY"))                                                                        \
    GTEST_SKIP() << "needs an X display (run under scripts/test-env.sh)"

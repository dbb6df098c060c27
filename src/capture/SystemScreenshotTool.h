#pragma once
// The desktop's own interactive screenshot tool, for people who prefer it to the built-in
// selection: the command in TOVRIKA_SCREENSHOT_TOOL, else the first of gnome-screenshot,
// spectacle and xfce4-screenshooter found on PATH. Each is asked for "an area, after a delay,
// written to this file" in its own words; the command from the environment gets "-i", then
// "-T" and the delay in seconds when there is one, then the path.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <qcorotask.h>

class SystemScreenshotTool {
public:
    enum class Kind { gnomeScreenshot, spectacle, xfce4Screenshooter, custom };

    // How long the tool may stay open before it is closed.
    static constexpr std::chrono::seconds watchdog{180};

    struct Outcome {
        bool started = false;
        QString startError;            // why it could not be started (localised)
        bool succeeded = false;        // it ended by itself with status 0
        bool stoppedByWatchdog = false;
    };

    // The tool to use; nothing when none is installed.
    static std::optional<SystemScreenshotTool> find();
    SystemScreenshotTool(Kind kind, QString program, QStringList leadingArguments = {});

    Kind kind() const { return m_kind; }
    const QString &program() const { return m_program; }
    // The command line for an area chosen by the user, taken after `delaySeconds` (none when 0
    // or less) and written to `path`.
    QStringList arguments(int delaySeconds, const QString &path) const;

    // Runs the tool and waits for it to end; after `timeout` it is terminated (then killed).
    QCoro::Task<Outcome> run(int delaySeconds, QString path, std::chrono::milliseconds timeout) const;

    // The folder the tool saves into by its own settings, when it has one and it can be read.
    QCoro::Task<std::optional<QString>> ownFolder() const;

    // Where a tool that ignored the path may have put its picture, in the order searched: its
    // own folder, Pictures/Screenshots and the desktop folder.
    static QStringList searchFolders(const std::optional<QString> &ownFolder);
    // The newest PNG or JPEG file with content in `folders` modified no earlier than `since`;
    // of two equally new ones the first found wins.
    static std::optional<QString> newestScreenshot(const QStringList &folders, const QDateTime &since);

private:
    Kind m_kind;
    QString m_program;
    QStringList m_leadingArguments;
};

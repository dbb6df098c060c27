#pragma once
// Why the capture stream could not start, change or go on. The description is the reason
// shown to the user.

#include <QByteArray>
#include <QString>
#include <exception>

class StreamError : public std::exception {
public:
    enum class Kind {
        // No X11 display to capture, or the connection to it failed.
        unavailable,
        // The X server answered a capture request with an error.
        refused,
        // The display being captured went away.
        displayGone,
        // The screen's pixel format is not one we can show.
        unsupported,
    };

    StreamError(Kind kind, QString description)
        : m_kind(kind)
        , m_description(std::move(description))
        , m_utf8(m_description.toUtf8())
    {
    }

    Kind kind() const { return m_kind; }
    QString description() const { return m_description; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    Kind m_kind;
    QString m_description;
    QByteArray m_utf8;
};

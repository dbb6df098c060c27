#pragma once
// Opens the annotation editor on a screenshot file and answers, once per call, whether the
// screenshot flow may go on: yes when the user confirmed (the file then holds the annotated
// image, or is unchanged when nothing was drawn) or when the file is not a readable image; no
// when the user cancelled, closed the window or the program quit. One editor at a time.
// Main thread only.

#include "platform/Screens.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <coroutine>
#include <optional>
#include <qcorotask.h>

class AnnotationEditorWindow;
class QImage;

class AnnotationEditorController final : public QObject {
    Q_OBJECT
public:
    // Room the toolbar takes above the canvas.
    static constexpr int toolbarRoomPoints = 55;
    // Larger images are not opened (they answer as unreadable files do): the editor keeps
    // several copies of the pixels.
    static constexpr qint64 maximumImageBytes = qint64(256) * 1024 * 1024;

    explicit AnnotationEditorController(Screens &screens, QObject *parent = nullptr);
    // An editor still open answers no (yes if its confirmed image is being written).
    ~AnnotationEditorController() override;

    // Shows the editor for the image at `imagePath` on the screen of `displayID` (the main
    // screen when that one is gone) with `confirmLabel` on the confirm button, and answers when
    // it ends. An unreadable file answers yes at once, without a window. A call while an editor
    // is open answers yes at once and brings that editor to the front.
    QCoro::Task<bool> edit(QString imagePath, QString confirmLabel, std::optional<quint32> displayID);

    // The open editor, if any.
    AnnotationEditorWindow *window() const { return m_window; }

    // The screen with `displayID`; otherwise the one holding the focused window, the primary
    // one, or the first; nothing without screens.
    static std::optional<ScreenInfo> chooseScreen(const Screens &screens, std::optional<quint32> displayID);
    // The window's content size: the canvas (at least 960 points wide) over the toolbar,
    // within 95 % of the screen's visible area.
    static QSize contentSize(QSizeF displaySize, const std::optional<ScreenInfo> &screen);
    // The file's image as premultiplied ARGB32, or nothing when it is missing, empty, not an
    // image, truncated or too large. Any thread.
    static std::optional<QImage> loadImage(const QString &path);

signals:
    // The editor window has been shown.
    void opened();

private:
    struct Continuation {
        std::coroutine_handle<> caller;
        bool *answer;
    };
    class AnswerAwaiter;

    QCoro::Task<> onFinish(bool confirmed);
    // Closes the window and answers the waiting caller, at most once.
    void finish(bool confirmed);
    // Ends an open editor without the event loop (quitting, destruction).
    void endNow();

    Screens &m_screens;
    QPointer<AnnotationEditorWindow> m_window;
    std::optional<Continuation> m_continuation;
    QString m_imagePath;
    bool m_opening = false;
    bool m_confirming = false;
};

/*
 * Runs one editor at a time as a coroutine: edit loads the image on a worker thread, builds the
 * model and window, then suspends on AnswerAwaiter, which parks the caller's handle and answer
 * slot in m_continuation. The window's finishRequested goes to onFinish, which on confirm hides
 * the window and awaits the model's flatten into the file before finish resumes the caller.
 * m_opening, m_window and m_continuation together mark an editor as in use, so a second edit
 * answers at once. endNow answers a waiting caller without the event loop, at quit or destruction.
 */
#include "annotation/AnnotationEditorController.h"

#include "annotation/AnnotationEditorWindow.h"
#include "annotation/AnnotationModel.h"
#include "support/FileLog.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <qcorofuture.h>
#include <utility>

namespace {
// Share of the screen's visible area the window may take in each direction.
constexpr qreal screenShare = 0.95;
} // namespace

// Suspends `edit` until finish() answers it.
class AnnotationEditorController::AnswerAwaiter {
public:
    AnswerAwaiter(AnnotationEditorController &controller, bool *answer)
        : m_controller(controller)
        , m_answer(answer)
    {
    }
    // Never ready, so edit always suspends; only finish resumes it.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> caller) noexcept
    {
        m_controller.m_continuation = Continuation{caller, m_answer};
    }
    void await_resume() const noexcept {}

private:
    AnnotationEditorController &m_controller;
    bool *m_answer;
};

AnnotationEditorController::AnnotationEditorController(Screens &screens, QObject *parent)
    : QObject(parent)
    , m_screens(screens)
{
    // The event loop is over by then: answer the caller directly.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AnnotationEditorController::endNow);
}

AnnotationEditorController::~AnnotationEditorController()
{
    // A caller still waiting is answered before the controller goes away.
    endNow();
}

std::optional<QImage> AnnotationEditorController::loadImage(const QString &path)
{
    QImageReader reader(path);
    // The format comes from the bytes, not the file name; autoTransform applies the image's
    // orientation metadata.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize announced = reader.size();
    // Checked from the header before decoding, so a huge image is refused without allocating it;
    // e.g. 10000×8000×4 = 320,000,000 bytes exceeds 268,435,456. qint64 keeps the product from
    // overflowing int.
    if (announced.isValid() && qint64(announced.width()) * announced.height() * 4 > maximumImageBytes)
        return std::nullopt;
    QImage image = reader.read();
    // Checked again after reading, since the header may give no size.
    if (image.isNull() || qint64(image.width()) * image.height() * 4 > maximumImageBytes)
        return std::nullopt;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

std::optional<ScreenInfo> AnnotationEditorController::chooseScreen(const Screens &screens, std::optional<quint32> displayID)
{
    const QList<ScreenInfo> all = screens.screens();
    if (displayID) {
        for (const ScreenInfo &screen : all) {
            if (screen.displayID == *displayID)
                return screen;
        }
    }
    // Fallback order: the screen of the focused window, then the primary screen if it is listed,
    // then the first.
    if (const std::optional<ScreenInfo> focused = screens.keyWindowScreen())
        return focused;
    if (all.isEmpty())
        return std::nullopt;
    const ScreenInfo primary = screens.primaryScreen();
    if (all.contains(primary))
        return primary;
    return all.first();
}

QSize AnnotationEditorController::contentSize(QSizeF displaySize, const std::optional<ScreenInfo> &screen)
{
    // Example: display 800×600 gives 960×655; display 1920×1080 on a 1920×1040 visible area gives
    // min(1824, 1920) × min(988, 1135) = 1824×988.
    qreal width = std::max<qreal>(displaySize.width(), AnnotationEditorWindow::minimumContentWidth);
    qreal height = displaySize.height() + toolbarRoomPoints;
    if (screen) {
        width = std::min(screenShare * screen->visibleArea.width(), width);
        height = std::min(screenShare * screen->visibleArea.height(), height);
    }
    return {qRound(width), qRound(height)};
}

QCoro::Task<bool> AnnotationEditorController::edit(QString imagePath, QString confirmLabel, std::optional<quint32> displayID)
{
    // m_opening covers the load, m_window the open editor, m_continuation a caller not yet
    // answered.
    if (m_opening || m_window || m_continuation) {
        FileLog::write(QStringLiteral("annotation: editor already open, %1 goes on as it is").arg(imagePath));
        if (m_window) {
            m_window->raise();
            m_window->activateWindow();
        }
        co_return true;
    }

    // The controller may be destroyed during the load; self tells after the await.
    QPointer<AnnotationEditorController> self(this);
    m_opening = true;
    // loadImage is static and touches no member, so it can run on the thread pool.
    const auto load = [](const QString &path) { return loadImage(path); };
    const std::optional<QImage> image = co_await QtConcurrent::run(load, imagePath);
    // Destroyed meanwhile: the caller goes on with the file as it is.
    if (!self)
        co_return true;
    m_opening = false;
    if (!image) {
        FileLog::write(QStringLiteral("annotation: cannot read %1 as an image, going on without the editor").arg(imagePath));
        co_return true;
    }

    const std::optional<ScreenInfo> screen = chooseScreen(m_screens, displayID);
    auto *model = new AnnotationModel(*image, screen);
    // The window takes ownership of the model.
    auto *window = new AnnotationEditorWindow(model, confirmLabel);
    // onFinish is started here and not awaited; it finishes on its own.
    connect(window, &AnnotationEditorWindow::finishRequested, this, [this](bool confirmed) { onFinish(confirmed); });
    // Resized before centreOn so the centring uses the final size.
    window->resize(contentSize(model->displaySize(), screen));
    if (screen)
        window->centreOn(screen->visibleArea);
    m_window = window;
    m_imagePath = imagePath;
    m_confirming = false;
    window->show();
    window->raise();
    window->activateWindow();
    emit opened();

    bool answer = false;
    // The answer is written through the pointer into this local by finish just before it resumes
    // this frame.
    co_await AnswerAwaiter(*this, &answer);
    co_return answer;
}

QCoro::Task<> AnnotationEditorController::onFinish(bool confirmed)
{
    // m_confirming keeps a second confirm from flattening twice.
    if (confirmed && m_window && !m_confirming) {
        QPointer<AnnotationEditorController> self(this);
        m_confirming = true;
        // Out of the way at once; the answer comes when the file is written.
        m_window->hide();
        const QString path = m_imagePath;
        // Writes the annotated image to the file; the caller is answered only once this completes.
        co_await m_window->model().flatten(path);
        // The controller may have ended during the write.
        if (!self)
            co_return;
    }
    finish(confirmed);
}

void AnnotationEditorController::finish(bool confirmed)
{
    // Taking the continuation out makes a second finish answer no one, so the caller resumes once.
    const std::optional<Continuation> continuation = std::exchange(m_continuation, std::nullopt);
    if (AnnotationEditorWindow *window = m_window) {
        m_window = nullptr;
        // No later signal from the dying window can reach onFinish.
        disconnect(window, nullptr, this, nullptr);
        window->hide();
        // It may be in the middle of handling the key or click that ended it.
        window->deleteLater();
    }
    m_confirming = false;
    // Last: the caller may go on to anything, this controller's end included.
    if (continuation) {
        *continuation->answer = confirmed;
        // Resuming runs the caller's code immediately, so every member update comes before it.
        continuation->caller.resume();
    }
}

void AnnotationEditorController::endNow()
{
    if (m_confirming && m_window) {
        // A confirmed write is still running: block until the model's worker is done so the file
        // is complete, then answer yes.
        m_window->model().waitForWorker();
        finish(true);
        return;
    }
    if (m_window || m_continuation)
        finish(false);
}

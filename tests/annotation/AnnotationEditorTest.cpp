/*
 * Drives the annotation editor controller on a real display, with fake screen data and synthetic
 * keyboard and mouse input, and checks its answers, the window's size and place, the toolbar,
 * undo, scaling, label editing and the pixels written back to the file. The Editor helper starts
 * one edit coroutine when built and appends each answer it gives to a list, so a test can require
 * exactly one answer. Screen pixels are read back through onScreen and redness to tell which
 * window is on top and where red ink landed.
 */
#include "AnnotationTestSupport.h"
#include "SyntheticInput.h"
#include "TestSupport.h"
#include "X11TestSupport.h"
#include "annotation/AnnotationCanvas.h"
#include "annotation/AnnotationCanvasArea.h"
#include "annotation/AnnotationEditorController.h"
#include "annotation/AnnotationEditorWindow.h"
#include "annotation/AnnotationModel.h"
#include "annotation/ColorSwatchButton.h"
#include "annotation/TextAnnotationField.h"
#include "fakes/FakePlatform.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace AnnotationTestSupport;
using TestSupport::waitUntil;

namespace {

// A one-colour screenshot in this colour lets onScreen tell the canvas from any other window.
const QColor teal(0, 128, 128);

// The test display's left monitor, as the screens interface reports it.
const ScreenInfo leftMonitor = screen(11, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1);

QCoro::Task<> collect(AnnotationEditorController &controller, QString path, QString label,
                      std::optional<quint32> displayID, QList<bool> *answers)
{
    // answers points into the caller's list, which must outlive the task.
    const bool answer = co_await controller.edit(path, label, displayID);
    answers->append(answer);
}

QString savePng(const QTemporaryDir &dir, const QImage &image, const QString &name = QStringLiteral("Screenshot.png"))
{
    // A failed save fails the test, but the path is still returned.
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

class Editor {
public:
    Editor(const QList<ScreenInfo> &screens, const QString &path, std::optional<quint32> displayID,
           const QString &label = QStringLiteral("Upload"))
    {
        // m_controller is built from m_screens, declared before it and so constructed first; the
        // list is filled here, before the edit task starts.
        m_screens.list = screens;
        // Kept in m_task so it lives as long as the Editor; it starts at once and may answer
        // before open() is called, as unreadable files do.
        m_task.emplace(collect(m_controller, path, label, displayID, &answers));
    }

    // Waits for the window to be shown and to have the keyboard.
    AnnotationEditorWindow *open()
    {
        const bool shown = waitUntil([&] {
            AnnotationEditorWindow *window = m_controller.window();
            // Visible alone is not enough: the window must also be the active one, holding the
            // keyboard.
            return window && window->isVisible() && QApplication::activeWindow() == window;
        });
        EXPECT_TRUE(shown) << "the editor did not open with the keyboard";
        return m_controller.window();
    }

    AnnotationEditorController &controller() { return m_controller; }
    AnnotationModel &model() { return m_controller.window()->model(); }
    AnnotationCanvas *canvas() { return m_controller.window()->canvasArea()->canvas(); }

    // The global position of a canvas point.
    QPoint global(QPointF display)
    {
        AnnotationCanvas *view = canvas();
        // Scales before mapping, e.g. at scale 0.5 the display point (400, 200) lands on canvas
        // pixel (200, 100).
        return view->mapToGlobal((display * view->scale()).toPoint());
    }

    // Waits for the answer, then a little longer to see that no second one comes.
    bool answered()
    {
        const bool got = waitUntil([&] { return !answers.isEmpty(); });
        // The extra 100 ms give a second, unwanted answer time to arrive, so tests comparing
        // answers to a one-item list catch it.
        TestSupport::spin(100);
        return got;
    }

    QList<bool> answers;

private:
    FakeScreens m_screens;
    AnnotationEditorController m_controller{m_screens};
    std::optional<QCoro::Task<>> m_task;
};

// The colour the X server shows at a global point.
QRgb onScreen(QPoint global)
{
    QScreen *screen = QGuiApplication::screenAt(global);
    // 0 is returned when no screen covers the point or the grab fails; it never equals an opaque
    // colour such as teal.rgb(), so such a failure reads as not on top.
    if (!screen)
        return 0;
    const QImage grab = screen->grabWindow(0, global.x() - screen->geometry().x(), global.y() - screen->geometry().y(), 1, 1)
                            .toImage();
    return grab.isNull() ? 0 : grab.pixel(0, 0);
}

int redness(QRgb pixel)
{
    // Red minus the mean of green and blue: pure red scores 255, any grey 0, teal (0, 128, 128)
    // −128.
    return qRed(pixel) - (qGreen(pixel) + qBlue(pixel)) / 2;
}

// A plain window in the way, holding the keyboard.
std::unique_ptr<QWidget> blocker(QRect geometry)
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("in the way"));
    QPalette palette;
    // A magenta fill, neither teal nor grey, so it cannot pass for the editor's canvas.
    palette.setColor(QPalette::Window, QColor(255, 0, 255));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->setGeometry(geometry);
    window->show();
    window->raise();
    window->activateWindow();
    // A window manager may keep the keyboard where it was; a click gives it to this one.
    if (!waitUntil([&] { return QApplication::activeWindow() == window.get(); }, 2000))
        SyntheticInput::click(geometry.center());
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    return window;
}

} // namespace

TEST(AnnotationEditor, UnreadableFilesAnswerYesAtOnceWithoutAWindow)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.png"));
    const QString empty = dir.filePath(QStringLiteral("empty.png"));
    TestSupport::writeFile(empty, {});
    const QString notImage = dir.filePath(QStringLiteral("notes.png"));
    TestSupport::writeFile(notImage, QByteArrayLiteral("this is not a picture\n"));
    const QString truncated = dir.filePath(QStringLiteral("truncated.png"));
    const QByteArray whole = [&] {
        const QString full = savePng(dir, pattern(600, 400), QStringLiteral("whole.png"));
        return TestSupport::readFile(full);
    }();
    // The first third of a valid 600 × 400 PNG: the file starts as a PNG but its data is cut off.
    TestSupport::writeFile(truncated, whole.left(whole.size() / 3));
    // 16384 × 16384: a small file, but a gigabyte of pixels once opened.
    const QString huge = dir.filePath(QStringLiteral("huge.png"));
    {
        QImage mono(16384, 16384, QImage::Format_Mono);
        mono.fill(0);
        ASSERT_TRUE(mono.save(huge, "PNG"));
    }

    // Each of the five files must give exactly one true answer and leave no window.
    for (const QString &path : {missing, empty, notImage, truncated, huge}) {
        Editor editor({leftMonitor}, path, leftMonitor.displayID);
        ASSERT_TRUE(editor.answered()) << path.toStdString();
        EXPECT_EQ(editor.answers, QList<bool>{true}) << path.toStdString();
        EXPECT_EQ(editor.controller().window(), nullptr);
    }
    // Afterwards no editor window may be visible among the top-level widgets.
    for (QWidget *widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible() && qobject_cast<AnnotationEditorWindow *>(widget));
}

TEST(AnnotationEditor, ChoosesTheScreenOfTheDisplayOrTheMainOne)
{
    const ScreenInfo first = screen(1, {0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1);
    const ScreenInfo second = screen(2, {1920, 0, 1280, 720}, {1920, 0, 1280, 720}, 2);
    const ScreenInfo unnumbered = screen(0, {0, 1080, 800, 600}, {0, 1080, 800, 600}, 1);
    struct Case {
        QList<ScreenInfo> screens;
        std::optional<ScreenInfo> focused;
        std::optional<quint32> displayID;
        std::optional<ScreenInfo> chosen;
    };
    // Each case gives the screens, the screen of the focused window, the display asked for and the
    // expected choice; e.g. the first picks second by its number 2, and an empty list chooses
    // nothing whatever display is asked for.
    const QList<Case> cases{
        {{first, second}, std::nullopt, 2, second},
        {{first, second}, std::nullopt, 99, first},     // a display that is gone: the main screen
        {{first, second}, second, 99, second},          // the main screen holds the focused window
        {{first, second}, second, std::nullopt, second},
        {{second, first}, std::nullopt, std::nullopt, second}, // the primary (first listed here)
        {{first, unnumbered}, std::nullopt, 0, unnumbered},    // no number counts as 0
        {{}, std::nullopt, 2, std::nullopt},
    };
    for (const Case &c : cases) {
        FakeScreens screens;
        screens.list = c.screens;
        screens.keyWindow = c.focused;
        EXPECT_EQ(AnnotationEditorController::chooseScreen(screens, c.displayID), c.chosen)
            << (c.displayID ? int(*c.displayID) : -1);
    }
}

TEST(AnnotationEditor, SizesAndCentresTheWindowOnItsScreen)
{
    SKIP_WITHOUT_DISPLAY();
    // The expected sizes add 55 to the canvas height, 640 + 55 = 695 and 150 + 55 = 205, with a
    // width of at least 960; a 3000 × 2000 picture on a 1000 × 800 area is held to 950 × 760, 95%
    // of that area.
    EXPECT_EQ(AnnotationEditorController::contentSize({1024, 640}, screen(1, {}, {0, 25, 1440, 875}, 2)), QSize(1024, 695));
    EXPECT_EQ(AnnotationEditorController::contentSize({200, 150}, std::nullopt), QSize(960, 205));
    EXPECT_EQ(AnnotationEditorController::contentSize({3000, 2000}, screen(1, {}, {0, 0, 1000, 800}, 1)), QSize(950, 760));

    QTemporaryDir dir;
    // A 2880 × 1800 screenshot from a 2x screen whose visible area is 1440 × 875 points.
    const ScreenInfo retina = screen(5, {0, 0, 1440, 900}, {0, 25, 1440, 875}, 2);
    {
        Editor editor({leftMonitor, retina}, savePng(dir, pattern(2880, 1800)), retina.displayID);
        AnnotationEditorWindow *window = editor.open();
        ASSERT_TRUE(window);
        // Centred in the visible area: x = (1440 − 1024) / 2 = 208 and y = 25 + (875 − 695) / 2 =
        // 115.
        EXPECT_EQ(window->geometry(), QRect(208, 115, 1024, 695));
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Annotate Screenshot"));
        EXPECT_EQ(window->confirmButton()->text(), QStringLiteral("Upload"));
        EXPECT_DOUBLE_EQ(editor.canvas()->scale(), 1.0);
        EXPECT_EQ(editor.canvas()->size(), QSize(1024, 640));
        EXPECT_EQ(window->canvasArea()->size(), QSize(1024, 640));
        SyntheticInput::key(QStringLiteral("Escape"));
        ASSERT_TRUE(editor.answered());
    }
    // A small screenshot: the window keeps its minimum size and the canvas sits in the middle
    // of the area, at full size.
    {
        Editor editor({leftMonitor}, savePng(dir, pattern(200, 150), QStringLiteral("small.png")),
                      leftMonitor.displayID, QStringLiteral("Copy"));
        AnnotationEditorWindow *window = editor.open();
        ASSERT_TRUE(window);
        // contentSize gives 960 × 205 here, yet the window is 960 × 320, so the window's own
        // minimum height wins.
        EXPECT_EQ(window->size(), QSize(960, 320));
        AnnotationCanvasArea *area = window->canvasArea();
        EXPECT_EQ(editor.canvas()->size(), QSize(200, 150));
        // Up to 1 pixel off the centre is allowed, for rounding when the spare space is halved.
        EXPECT_LE((editor.canvas()->geometry().center() - area->rect().center()).manhattanLength(), 1);
        EXPECT_EQ(window->confirmButton()->text(), QStringLiteral("Copy"));
        SyntheticInput::key(QStringLiteral("Escape"));
        ASSERT_TRUE(editor.answered());
    }
}

TEST(AnnotationEditor, EscapeReturnAndTheCloseButtonEachAnswerOnce)
{
    SKIP_WITHOUT_DISPLAY();
    QTemporaryDir dir;
    const QImage image = pattern(1200, 700);
    const QString path = savePng(dir, image);
    // The bytes before editing, compared after each ending to show nothing was written.
    const QByteArray before = TestSupport::readFile(path);
    struct Case {
        const char *ending;
        std::function<void(AnnotationEditorWindow *)> end;
        bool answer;
    };
    // Escape, Cancel and the close request answer false, Return and the confirm button true;
    // Escape followed at once by Return must still give only the one false answer.
    const QList<Case> cases{
        {"Escape", [](AnnotationEditorWindow *) { SyntheticInput::key(QStringLiteral("Escape")); }, false},
        {"Return", [](AnnotationEditorWindow *) { SyntheticInput::key(QStringLiteral("Return")); }, true},
        {"close button", [](AnnotationEditorWindow *w) { X11TestSupport::requestClose(w->winId()); }, false},
        {"Escape then Return", [](AnnotationEditorWindow *) { SyntheticInput::xdotool({QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("Return")}); }, false},
        {"Cancel", [](AnnotationEditorWindow *w) { SyntheticInput::click(w->cancelButton()->mapToGlobal(w->cancelButton()->rect().center())); }, false},
        {"confirm button", [](AnnotationEditorWindow *w) { SyntheticInput::click(w->confirmButton()->mapToGlobal(w->confirmButton()->rect().center())); }, true},
    };
    for (const Case &c : cases) {
        Editor editor({leftMonitor}, path, leftMonitor.displayID);
        AnnotationEditorWindow *window = editor.open();
        ASSERT_TRUE(window) << c.ending;
        QPointer<AnnotationEditorWindow> watched(window);
        c.end(window);
        ASSERT_TRUE(editor.answered()) << c.ending;
        EXPECT_EQ(editor.answers, QList<bool>{c.answer}) << c.ending;
        EXPECT_EQ(editor.controller().window(), nullptr) << c.ending;
        // After each ending the window is destroyed, not just hidden.
        EXPECT_TRUE(waitUntil([&] { return watched.isNull(); })) << c.ending << ": the window stays";
        // Nothing was drawn: the file is as it was, whichever way the editor ended.
        EXPECT_EQ(TestSupport::readFile(path), before) << c.ending;
    }
}

TEST(AnnotationEditor, UndoAndDeleteFollowWhatIsDrawnAndSelected)
{
    SKIP_WITHOUT_DISPLAY();
    QTemporaryDir dir;
    const QString path = savePng(dir, pattern(1200, 700));
    Editor editor({leftMonitor}, path, leftMonitor.displayID);
    AnnotationEditorWindow *window = editor.open();
    ASSERT_TRUE(window);
    AnnotationModel &model = editor.model();
    EXPECT_FALSE(window->undoButton()->isEnabled());
    EXPECT_FALSE(window->deleteButton()->isEnabled());

    // The default arrow tool is used; the arrow keeps only the press and release points, not the
    // middle one.
    SyntheticInput::drag(editor.global({100, 100}), {editor.global({200, 150}), editor.global({300, 200})});
    ASSERT_TRUE(waitUntil([&] { return model.annotations().size() == 1; }));
    EXPECT_EQ(model.annotations().first().start, QPointF(100, 100));
    EXPECT_EQ(model.annotations().first().end, QPointF(300, 200));
    EXPECT_TRUE(window->undoButton()->isEnabled());
    EXPECT_TRUE(window->deleteButton()->isEnabled());

    // A click on nothing selects nothing; a click on the arrow selects it again.
    SyntheticInput::click(editor.global({600, 500}));
    // Deselecting disables Delete but leaves Undo on.
    ASSERT_TRUE(waitUntil([&] { return !window->deleteButton()->isEnabled(); }));
    EXPECT_TRUE(window->undoButton()->isEnabled());
    EXPECT_EQ(model.annotations().size(), 1);
    // (200, 150) lies on the arrow from (100, 100) to (300, 200).
    SyntheticInput::click(editor.global({200, 150}));
    ASSERT_TRUE(waitUntil([&] { return window->deleteButton()->isEnabled(); }));

    SyntheticInput::key(QStringLiteral("Delete"));
    ASSERT_TRUE(waitUntil([&] { return model.annotations().isEmpty(); }));
    // With the only annotation deleted, both Delete and Undo are expected off.
    EXPECT_FALSE(window->deleteButton()->isEnabled());
    EXPECT_FALSE(window->undoButton()->isEnabled());

    // A blur can be undone too.
    window->toolButton(AnnotationTool::blur)->click();
    SyntheticInput::drag(editor.global({50, 50}), {editor.global({150, 150})});
    // A blur changes the picture instead of adding an annotation, so Undo turns on while Delete
    // stays off.
    ASSERT_TRUE(waitUntil([&] { return model.didBakeBlur(); }));
    EXPECT_TRUE(window->undoButton()->isEnabled());
    EXPECT_FALSE(window->deleteButton()->isEnabled());
    SyntheticInput::key(QStringLiteral("ctrl+z"));
    ASSERT_TRUE(waitUntil([&] { return !model.didBakeBlur(); }));
    EXPECT_FALSE(window->undoButton()->isEnabled());

    SyntheticInput::key(QStringLiteral("Escape"));
    ASSERT_TRUE(editor.answered());
    EXPECT_EQ(editor.answers, QList<bool>{false});
}

TEST(AnnotationEditor, ToolbarSetsToolColourAndFill)
{
    SKIP_WITHOUT_DISPLAY();
    QTemporaryDir dir;
    Editor editor({leftMonitor}, savePng(dir, pattern(1200, 700)), leftMonitor.displayID);
    AnnotationEditorWindow *window = editor.open();
    ASSERT_TRUE(window);
    AnnotationModel &model = editor.model();
    EXPECT_TRUE(window->toolButton(AnnotationTool::arrow)->isChecked());
    ASSERT_EQ(window->swatches().size(), AnnotationModel::palette().size());
    EXPECT_TRUE(window->swatches().first()->ringed());

    QToolButton *oval = window->toolButton(AnnotationTool::ellipse);
    EXPECT_EQ(oval->text(), QStringLiteral("Oval"));
    SyntheticInput::click(oval->mapToGlobal(oval->rect().center()));
    // Swatch 4 must set palette colour 4 and move the ring to it from the first swatch.
    ColorSwatchButton *blue = window->swatches()[4];
    SyntheticInput::click(blue->mapToGlobal(blue->rect().center()));
    SyntheticInput::click(window->fillButton()->mapToGlobal(window->fillButton()->rect().center()));
    // Waits on the fill, set by the last of the three clicks, before checking what the earlier two
    // set.
    ASSERT_TRUE(waitUntil([&] { return model.filled(); }));
    EXPECT_EQ(model.tool(), AnnotationTool::ellipse);
    EXPECT_TRUE(oval->isChecked());
    EXPECT_FALSE(window->toolButton(AnnotationTool::arrow)->isChecked());
    EXPECT_EQ(model.color(), AnnotationModel::palette()[4]);
    EXPECT_TRUE(blue->ringed());
    EXPECT_FALSE(window->swatches().first()->ringed());

    // The new shape must take its tool, colour and fill from the toolbar's state.
    SyntheticInput::drag(editor.global({100, 100}), {editor.global({300, 200})});
    ASSERT_TRUE(waitUntil([&] { return model.annotations().size() == 1; }));
    const Annotation drawn = model.annotations().first();
    EXPECT_EQ(drawn.tool, AnnotationTool::ellipse);
    EXPECT_TRUE(drawn.filled);
    EXPECT_EQ(drawn.color, AnnotationModel::palette()[4]);
    SyntheticInput::key(QStringLiteral("Escape"));
    ASSERT_TRUE(editor.answered());
}

TEST(AnnotationEditor, AtHalfSizeDrawingLandsWhereThePointerIs)
{
    SKIP_WITHOUT_DISPLAY();
    QTemporaryDir dir;
    // The whole test display as one wide screen: a 2400 × 800 screenshot gets a canvas of the
    // same size in points, and one pixel per point in the file.
    const ScreenInfo wide = screen(21, {0, 0, 3200, 1080}, {0, 0, 3200, 1080}, 1);
    const QImage image = pattern(2400, 800);
    const QString path = savePng(dir, image);
    Editor editor({wide}, path, wide.displayID);
    AnnotationEditorWindow *window = editor.open();
    ASSERT_TRUE(window);
    // 2400 × 855 is the 800-point canvas height plus 55, as in the sizes test.
    ASSERT_EQ(window->size(), QSize(2400, 855));

    window->resize(1200, 855);
    // Halving the width halves the scale: 1200 / 2400 = 0.5, so the canvas becomes 1200 × 400.
    ASSERT_TRUE(waitUntil([&] { return editor.canvas()->scale() == 0.5; }));
    EXPECT_EQ(editor.canvas()->size(), QSize(1200, 400));
    // Lets the resize settle before input arrives.
    TestSupport::spin(100);

    // At scale 0.5 these display points are canvas pixels (200, 100), (600, 200) and (1000, 300).
    SyntheticInput::drag(editor.global({400, 200}), {editor.global({1200, 400}), editor.global({2000, 600})});
    ASSERT_TRUE(waitUntil([&] { return editor.model().annotations().size() == 1; }));
    SyntheticInput::key(QStringLiteral("Return"));
    ASSERT_TRUE(editor.answered());
    ASSERT_EQ(editor.answers, QList<bool>{true});

    // If the pointer were read unscaled, the arrow would run from (200, 100) to (1000, 300),
    // through (400, 150) and (600, 200), which must stay untouched.
    const QImage written(path);
    ASSERT_EQ(written.size(), image.size());
    // The checked pixels lie on the line from (400, 200) to (2000, 600), where y rises 1 for every
    // 4 of x: x 800 gives 300, 1200 gives 400, 1600 gives 500.
    for (const QPoint p : {QPoint(800, 300), QPoint(1200, 400), QPoint(1600, 500)})
        EXPECT_GT(redness(written.pixel(p)), 150) << p.x() << "," << p.y();
    // Where the arrow would be if the pointer were read unscaled: untouched.
    for (const QPoint p : {QPoint(400, 150), QPoint(600, 200)})
        EXPECT_EQ(written.pixel(p), image.pixel(p)) << p.x() << "," << p.y();
}

TEST(AnnotationEditor, TextFieldsTakeTheKeyboardWhileALabelIsEdited)
{
    SKIP_WITHOUT_DISPLAY();
    QTemporaryDir dir;
    // A flat grey picture, so any red inside the label's bounds can only come from its text.
    QImage grey(1200, 700, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    const QString path = savePng(dir, grey);
    Editor editor({leftMonitor}, path, leftMonitor.displayID);
    AnnotationEditorWindow *window = editor.open();
    ASSERT_TRUE(window);
    AnnotationModel &model = editor.model();
    QToolButton *text = window->toolButton(AnnotationTool::text);
    SyntheticInput::click(text->mapToGlobal(text->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return model.tool() == AnnotationTool::text; }));

    // With the text tool, a click places a label and its field must get the keyboard.
    SyntheticInput::click(editor.global({100, 100}));
    ASSERT_TRUE(waitUntil([&] { return editor.canvas()->fieldCount() == 1; }));
    const QUuid id = model.annotations().first().id;
    TextAnnotationField *field = editor.canvas()->field(id);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    EXPECT_EQ(model.editingTextID(), id);
    SyntheticInput::xdotool({QStringLiteral("type"), QStringLiteral("Hi")});
    ASSERT_TRUE(waitUntil([&] { return model.annotations().first().text == QStringLiteral("Hi"); }));
    // Backspace and Delete edit the text while a label has the keyboard.
    SyntheticInput::key(QStringLiteral("BackSpace"));
    ASSERT_TRUE(waitUntil([&] { return model.annotations().first().text == QStringLiteral("H"); }));
    // Restores "Hi" for the "Hi!" checked later.
    SyntheticInput::xdotool({QStringLiteral("type"), QStringLiteral("i")});

    // Return ends the editing, not the editor.
    SyntheticInput::key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return !model.editingTextID().has_value(); }));
    EXPECT_FALSE(field->hasFocus());
    // No answer yet: the field took the Return.
    EXPECT_TRUE(editor.answers.isEmpty());
    EXPECT_EQ(model.annotations().size(), 1);

    // Just beside the label, a click goes to its field rather than making a new label.
    const QRectF bounds = model.bounds(model.annotations().first());
    // 4 points right of the label's bounds, at half its height.
    SyntheticInput::click(editor.global(QPointF(bounds.right() + 4, bounds.center().y())));
    ASSERT_TRUE(waitUntil([&] { return model.editingTextID() == id; }));
    EXPECT_TRUE(field->hasFocus());
    SyntheticInput::xdotool({QStringLiteral("type"), QStringLiteral("!")});
    ASSERT_TRUE(waitUntil([&] { return model.annotations().first().text == QStringLiteral("Hi!"); }));
    EXPECT_EQ(model.annotations().size(), 1);

    // The first Return ends the editing, the second confirms the editor.
    SyntheticInput::xdotool({QStringLiteral("key"), QStringLiteral("Return"), QStringLiteral("Return")});
    ASSERT_TRUE(editor.answered());
    ASSERT_EQ(editor.answers, QList<bool>{true});
    const QImage written(path);
    int red = 0;
    // Counts pixels with redness above 150 within the label's bounds in the written file; more
    // than 30 shows the text was drawn there.
    for (int y = int(bounds.top()); y < int(bounds.bottom()); ++y)
        for (int x = int(bounds.left()); x < int(bounds.right()); ++x)
            red += redness(written.pixel(x, y)) > 150 ? 1 : 0;
    EXPECT_GT(red, 30);
}

// The field that shows a label on the canvas puts its text where the file will have it.
TEST(AnnotationEditor, LabelsOnTheCanvasSitWhereTheFileDrawsThem)
{
    SKIP_WITHOUT_DISPLAY();
    QTemporaryDir dir;
    QImage grey(1200, 700, QImage::Format_ARGB32_Premultiplied);
    grey.fill(QColor(128, 128, 128));
    Editor editor({leftMonitor}, savePng(dir, grey), leftMonitor.displayID);
    AnnotationEditorWindow *window = editor.open();
    ASSERT_TRUE(window);
    AnnotationModel &model = editor.model();
    // Places, fills and commits a label through the model directly, with no input.
    model.placeText({100, 100});
    model.setText(*model.editingTextID(), QStringLiteral("Wide label"));
    model.commitTextEdits();
    model.setSelectedID(std::nullopt);
    const QRect canvasOnScreen(editor.global({0, 0}), editor.canvas()->size());

    // The bounding box of every pixel with redness above 100.
    const auto inkOf = [](const QImage &image) {
        QRect ink;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (redness(image.pixel(x, y)) > 100)
                    ink |= QRect(x, y, 1, 1);
        return ink;
    };
    const QRect inFile = inkOf(AnnotationModel::render(model.working(), model.annotations(), model.displaySize()));
    ASSERT_FALSE(inFile.isEmpty());
    QRect onCanvas;
    // The canvas is grabbed from the screen until ink shows, since painting happens after these
    // model calls.
    ASSERT_TRUE(waitUntil([&] {
        QScreen *screen = QGuiApplication::screenAt(canvasOnScreen.center());
        onCanvas = inkOf(screen->grabWindow(0, canvasOnScreen.x(), canvasOnScreen.y(), canvasOnScreen.width(),
                                            canvasOnScreen.height()).toImage());
        return !onCanvas.isEmpty();
    }));
    // Each edge of the two boxes may differ by at most 1 pixel.
    for (const auto &[edge, file, canvas] : QList<std::tuple<const char *, int, int>>{
             {"left", inFile.left(), onCanvas.left()},
             {"top", inFile.top(), onCanvas.top()},
             {"right", inFile.right(), onCanvas.right()},
             {"bottom", inFile.bottom(), onCanvas.bottom()}})
        EXPECT_LE(std::abs(file - canvas), 1) << edge << ": file " << file << ", canvas " << canvas;
    SyntheticInput::key(QStringLiteral("Escape"));
    ASSERT_TRUE(editor.answered());
}

TEST(AnnotationEditor, ClosingInTheMiddleOfATextEditAnswersNo)
{
    SKIP_WITHOUT_DISPLAY();
    QTemporaryDir dir;
    const QString path = savePng(dir, pattern(1200, 700));
    const QByteArray before = TestSupport::readFile(path);
    Editor editor({leftMonitor}, path, leftMonitor.displayID);
    AnnotationEditorWindow *window = editor.open();
    ASSERT_TRUE(window);
    window->toolButton(AnnotationTool::text)->click();
    SyntheticInput::click(editor.global({300, 300}));
    ASSERT_TRUE(waitUntil([&] { return editor.canvas()->fieldCount() == 1; }));
    SyntheticInput::xdotool({QStringLiteral("type"), QStringLiteral("half")});
    ASSERT_TRUE(waitUntil([&] { return editor.model().annotations().first().text == QStringLiteral("half"); }));
    // Asks for the close through the window system while the label is still being typed.
    X11TestSupport::requestClose(window->winId());
    ASSERT_TRUE(editor.answered());
    EXPECT_EQ(editor.answers, QList<bool>{false});
    // The half-typed label is not written: the file is byte for byte unchanged.
    EXPECT_EQ(TestSupport::readFile(path), before);
}

TEST(AnnotationEditor, ASecondCallAnswersYesAndLeavesTheOpenEditorAlone)
{
    SKIP_WITHOUT_DISPLAY();
    QTemporaryDir dir;
    const QString path = savePng(dir, pattern(1200, 700));
    Editor editor({leftMonitor}, path, leftMonitor.displayID);
    AnnotationEditorWindow *window = editor.open();
    ASSERT_TRUE(window);

    QList<bool> second;
    const QString otherPath = savePng(dir, pattern(300, 200), QStringLiteral("other.png"));
    const QString label = QStringLiteral("Copy");
    // A second edit, for another file and with no display, while the first window is open.
    auto task = collect(editor.controller(), otherPath, label, std::nullopt, &second);
    ASSERT_TRUE(waitUntil([&] { return !second.isEmpty(); }));
    // It answers true at once, the controller keeps the open window, and the first edit has no
    // answer yet.
    EXPECT_EQ(second, QList<bool>{true});
    EXPECT_EQ(editor.controller().window(), window);
    EXPECT_TRUE(editor.answers.isEmpty());

    SyntheticInput::key(QStringLiteral("Escape"));
    ASSERT_TRUE(editor.answered());
    EXPECT_EQ(editor.answers, QList<bool>{false});
}

TEST(AnnotationEditor, OpensAboveOtherWindowsWithTheKeyboard)
{
    SKIP_WITHOUT_DISPLAY();
    QTemporaryDir dir;
    QImage image(1200, 700, QImage::Format_RGB32);
    image.fill(teal);
    // Covers the whole left monitor and holds the keyboard before the editor opens.
    const auto inTheWay = blocker(QRect(0, 0, 1920, 1080));
    Editor editor({leftMonitor}, savePng(dir, image), leftMonitor.displayID);
    ASSERT_TRUE(editor.open());
    const QPoint middle = editor.global({600, 350});
    // The teal canvas must be visible at its own centre, so the editor sits above the blocker.
    ASSERT_TRUE(waitUntil([&] { return onScreen(middle) == teal.rgb(); }))
        << "the editor is not on top where its canvas is";
    SyntheticInput::key(QStringLiteral("Escape"));
    ASSERT_TRUE(editor.answered());
}

TEST(AnnotationEditorWithWindowManager, OpensFramedCentredFocusedOnTopAndInTheTaskbar)
{
    SKIP_WITHOUT_DISPLAY();
    X11TestSupport::WindowManager manager;
    if (!manager.running())
        GTEST_SKIP() << "openbox is not installed (scripts/deps.sh installs it)";
    QTemporaryDir dir;
    // One colour, so the window manager moving the window while we look does not matter.
    QImage image(1200, 700, QImage::Format_RGB32);
    image.fill(teal);
    const QString path = savePng(dir, image);
    // The blocker takes the keyboard first, so the window manager has to move it to the editor.
    const auto inTheWay = blocker(QRect(100, 100, 1600, 900));

    for (const char *ending : {"Escape", "close button"}) {
        Editor editor({leftMonitor}, path, leftMonitor.displayID);
        AnnotationEditorWindow *window = editor.open();
        ASSERT_TRUE(window) << ending;
        ASSERT_TRUE(waitUntil([&] { return X11TestSupport::activeWindow() == quint32(window->winId()); }))
            << ending << ": not the active window";
        // Framed by the window manager, and the frame centred on the screen.
        ASSERT_TRUE(waitUntil([&] {
            const QRect frame = window->frameGeometry();
            // A frame different from the client geometry means decorations were added; the frame's
            // centre must lie within 2 pixels of the visible area's centre.
            return frame != window->geometry() && (frame.center() - leftMonitor.visibleArea.center()).manhattanLength() <= 2;
        })) << ending << ": frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height();
        // 1200 × 755: the 700-pixel canvas height plus 55.
        EXPECT_EQ(window->size(), QSize(1200, 755));
        const QList<QByteArray> types = X11TestSupport::atomNames(window->winId(), "_NET_WM_WINDOW_TYPE");
        // No window type or a normal one, and no skip-taskbar state, keep the window in the
        // taskbar.
        EXPECT_TRUE(types.isEmpty() || types.contains("_NET_WM_WINDOW_TYPE_NORMAL")) << ending;
        const QList<QByteArray> states = X11TestSupport::atomNames(window->winId(), "_NET_WM_STATE");
        EXPECT_FALSE(states.contains("_NET_WM_STATE_SKIP_TASKBAR")) << ending;
        const QPoint middle = editor.global({600, 350});
        ASSERT_TRUE(waitUntil([&] { return onScreen(middle) == teal.rgb(); })) << ending << ": not on top";

        if (QByteArray(ending) == "Escape") {
            SyntheticInput::key(QStringLiteral("Escape"));
        } else {
            // The title bar's rightmost button closes.
            const QRect frame = window->frameGeometry();
            // The title bar's height is the gap between the frame's top and the client's; the
            // click lands half that height in from the frame's right and top.
            const int titleHeight = window->geometry().top() - frame.top();
            SyntheticInput::click(QPoint(frame.right() - titleHeight / 2, frame.top() + titleHeight / 2));
        }
        ASSERT_TRUE(editor.answered()) << ending;
        EXPECT_EQ(editor.answers, QList<bool>{false}) << ending;
    }
}

// Runs the application's event loop once, so it must stay the only test that quits it.
TEST(AnnotationEditor, QuittingTheProgramAnswersNo)
{
    SKIP_WITHOUT_DISPLAY();
    QTemporaryDir dir;
    Editor editor({leftMonitor}, savePng(dir, pattern(1200, 700)), leftMonitor.displayID);
    ASSERT_TRUE(editor.open());
    // The quit is queued before exec starts, so exec returns once it runs; the editor must then
    // have answered false and dropped its window.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QApplication::exec();
    EXPECT_EQ(editor.answers, QList<bool>{false});
    EXPECT_EQ(editor.controller().window(), nullptr);
}

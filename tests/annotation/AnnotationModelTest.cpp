#include "AnnotationTestSupport.h"
#include "TestSupport.h"
#include "annotation/AnnotationModel.h"
#include "annotation/AnnotationPainter.h"
#include "annotation/CanvasPointer.h"

#include <QImageReader>
#include <QImageWriter>
#include <QSemaphore>
#include <QThreadPool>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace AnnotationTestSupport;
using Target = AnnotationPainter::Target;

namespace {

// Runs the model's blur to its end (it may go to a worker thread).
void blur(AnnotationModel &model, QRectF rect)
{
    ASSERT_TRUE(TestSupport::run(model.applyBlur(rect)));
}

void flatten(AnnotationModel &model, const QString &path)
{
    ASSERT_TRUE(TestSupport::run(model.flatten(path)));
}

void drag(CanvasPointer::Coordinator &pointer, QPointF from, QPointF to)
{
    pointer.mouseDown(from);
    pointer.mouseDragged((from + to) / 2);
    pointer.mouseDragged(to);
    pointer.mouseUp(to);
}

int blankTexts(const AnnotationModel &model)
{
    int count = 0;
    for (const Annotation &annotation : model.annotations())
        count += annotation.tool == AnnotationTool::text && annotation.text.trimmed().isEmpty() ? 1 : 0;
    return count;
}

int redness(QRgb pixel)
{
    return qRed(pixel) - (qGreen(pixel) + qBlue(pixel)) / 2;
}

} // namespace

TEST(AnnotationModel, SizesTheCanvasToTheScreenWithoutEnlarging)
{
    struct Case {
        QSize pixels;
        std::optional<ScreenInfo> screen;
        QSizeF canvas;
    };
    const ScreenInfo retina = screen(1, {0, 0, 1440, 900}, {0, 25, 1440, 875}, 2);
    const ScreenInfo plain = screen(2, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1);
    const QList<Case> cases{
        {{2880, 1800}, retina, {1024, 640}},  // 1440 × 900 points, fit min(1224/1440, 640/900)
        {{400, 300}, retina, {200, 150}},     // never enlarged
        {{2880, 1800}, std::nullopt, {1056, 660}}, // no screen: 2x, at most 1224 × 660
        {{1000, 500}, plain, {1000, 500}},
        {{4000, 1000}, plain, {1632, 408}},   // 85 % of 1920 wide
        {{100, 100}, screen(3, {0, 0, 40, 40}, {0, 0, 40, 40}, 1), {1, 1}}, // no room: still a canvas
    };
    for (const Case &c : cases) {
        AnnotationModel model(pattern(c.pixels.width(), c.pixels.height()), c.screen);
        EXPECT_NEAR(model.displaySize().width(), c.canvas.width(), 1e-9) << c.pixels.width() << "x" << c.pixels.height();
        EXPECT_NEAR(model.displaySize().height(), c.canvas.height(), 1e-9) << c.pixels.width() << "x" << c.pixels.height();
        EXPECT_EQ(model.pixelSize(), c.pixels);
    }
    AnnotationModel fitted(pattern(2880, 1800), retina);
    EXPECT_DOUBLE_EQ(fitted.exportScale(), 2.8125);
    EXPECT_EQ(fitted.working().format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(fitted.tool(), AnnotationTool::arrow);
    EXPECT_EQ(fitted.color(), AnnotationModel::palette().first());
    EXPECT_FALSE(fitted.filled());

    // One pixel either way: nothing to export from.
    AnnotationModel line(pattern(1, 300), std::nullopt);
    EXPECT_TRUE(line.working().isNull());
    EXPECT_TRUE(AnnotationModel::render(line.image(), {}, line.displaySize()).isNull());
}

TEST(AnnotationModel, ArrowHeadsAreLongerInTheFileThanOnTheCanvas)
{
    struct Case {
        qreal length;
        Target target;
        qreal head;
    };
    for (const Case &c : QList<Case>{{20, Target::canvas, 8},
                                     {20, Target::file, 10},
                                     {60, Target::canvas, 12},
                                     {60, Target::file, 12},
                                     {300, Target::canvas, 14},
                                     {300, Target::file, 14}}) {
        EXPECT_DOUBLE_EQ(AnnotationPainter::arrowHeadLength(c.length, c.target), c.head) << c.length;
    }

    const auto geometry = AnnotationPainter::arrowShape({0, 0}, {100, 0}, Target::canvas);
    EXPECT_EQ(geometry.shaft.p1(), QPointF(0, 0));
    EXPECT_NEAR(geometry.shaft.p2().x(), 100 - 0.6 * 14, 1e-9);
    ASSERT_EQ(geometry.head.size(), 3);
    EXPECT_EQ(geometry.head[0], QPointF(100, 0));
    EXPECT_NEAR(geometry.head[1].x(), 100 - 14 * std::cos(M_PI / 7), 1e-9);
    EXPECT_NEAR(geometry.head[1].y(), 14 * std::sin(M_PI / 7), 1e-9);
    EXPECT_NEAR(geometry.head[2].y(), -14 * std::sin(M_PI / 7), 1e-9);

    // In the file everything is scaled: a 20-point arrow at 2 pixels a point has a 20-pixel head
    // whose tip reaches the end and no further.
    QImage white(400, 300, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    const QImage file =
        AnnotationModel::render(white, {shape(AnnotationTool::arrow, {50, 50}, {70, 50})}, QSizeF(200, 150));
    EXPECT_GT(redness(file.pixel(136, 100)), 150);     // inside the head, 2 points before the tip
    EXPECT_GT(redness(file.pixel(123, 100 + 6)), 60);  // the head is wider than the shaft there
    EXPECT_EQ(file.pixel(144, 100), qRgb(255, 255, 255)); // past the tip
}

TEST(AnnotationModel, ExportDrawsEveryShapeAndLeavesOtherPixelsExact)
{
    const QImage base = pattern(400, 300);
    const QColor blue = AnnotationModel::palette()[4];
    Annotation label = shape(AnnotationTool::text, {20, 100}, {20, 100}, false, blue);
    label.text = QStringLiteral("Hello");
    const QList<Annotation> all{shape(AnnotationTool::box, {10, 10}, {60, 40}),
                                shape(AnnotationTool::ellipse, {100, 10}, {150, 40}, true, blue), label};
    const QImage file = AnnotationModel::render(base, all, QSizeF(200, 150));
    ASSERT_EQ(file.size(), base.size());
    EXPECT_GT(redness(file.pixel(20, 40)), 150);       // the box's left edge, in pixels
    EXPECT_NE(file.pixel(70, 50), qRgb(255, 59, 48)); // its inside is not filled
    EXPECT_EQ(file.pixel(250, 50), blue.rgb());        // the filled oval's middle

    // The label's ink lies inside its measured bounds, in its colour.
    const QRectF bounds(label.start * 2, AnnotationPainter::textSize(label.text) * 2);
    int inked = 0;
    for (int y = int(bounds.top()); y < int(bounds.bottom()); ++y)
        for (int x = int(bounds.left()); x < int(bounds.right()); ++x)
            inked += file.pixel(x, y) == blue.rgb() ? 1 : 0;
    EXPECT_GT(inked, 50);

    // Far from every shape, the pixels are the screenshot's own.
    for (const QPoint p : {QPoint(399, 299), QPoint(300, 250), QPoint(5, 290), QPoint(399, 0)})
        EXPECT_EQ(file.pixel(p), base.pixel(p)) << p.x() << "," << p.y();
}

TEST(AnnotationModel, HitTestingFollowsOutlinesFillsAndStacking)
{
    AnnotationModel model(pattern(800, 600), std::nullopt); // 400 × 300 points
    const Annotation outline = shape(AnnotationTool::box, {100, 100}, {200, 160});
    const Annotation filled = shape(AnnotationTool::box, {250, 100}, {350, 160}, true);
    const Annotation tiny = shape(AnnotationTool::ellipse, {20, 20}, {30, 30});
    const Annotation arrow = shape(AnnotationTool::arrow, {10, 250}, {110, 250});
    for (const Annotation &annotation : {outline, filled, tiny, arrow})
        model.add(annotation);

    struct Case {
        QPointF point;
        std::optional<QUuid> hit;
    };
    const QList<Case> cases{
        {{104, 130}, outline.id}, // just inside the outline
        {{93, 130}, outline.id},  // 7 points outside
        {{91, 130}, std::nullopt},
        {{150, 130}, std::nullopt}, // the middle of an unfilled box
        {{300, 130}, filled.id},    // anywhere inside a filled one
        {{243, 95}, filled.id},
        {{241, 130}, std::nullopt},
        {{25, 25}, tiny.id},        // too small to have a middle
        {{60, 257}, arrow.id},
        {{60, 259}, std::nullopt},
        {{117, 250}, arrow.id},     // past the end, measured to the end point
        {{119, 250}, std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<Annotation> hit = model.hitTest(c.point);
        EXPECT_EQ(hit ? std::optional(hit->id) : std::nullopt, c.hit) << c.point.x() << "," << c.point.y();
    }

    // The later of two overlapping shapes wins; text is hit around its measured bounds.
    const Annotation over = shape(AnnotationTool::box, {280, 120}, {380, 200}, true);
    model.add(over);
    EXPECT_EQ(model.hitTest({300, 130})->id, over.id);
    model.placeText({200, 200});
    model.setText(*model.editingTextID(), QStringLiteral("Label"));
    const Annotation label = model.annotations().last();
    const QRectF bounds = model.bounds(label);
    EXPECT_EQ(bounds.topLeft(), QPointF(200, 200));
    EXPECT_EQ(model.hitTest(bounds.bottomRight() + QPointF(7, 7))->id, label.id);
    EXPECT_FALSE(model.hitTest(bounds.bottomRight() + QPointF(9, 9)).has_value());
}

TEST(AnnotationModel, GesturesDrawSelectMoveAndIgnoreClicks)
{
    AnnotationModel model(pattern(800, 600), std::nullopt);
    CanvasPointer::Coordinator pointer(&model);

    drag(pointer, {50, 50}, {150, 100});
    ASSERT_EQ(model.annotations().size(), 1);
    const Annotation arrow = model.annotations().first();
    EXPECT_EQ(arrow.tool, AnnotationTool::arrow);
    EXPECT_EQ(arrow.start, QPointF(50, 50));
    EXPECT_EQ(arrow.end, QPointF(150, 100));
    EXPECT_EQ(model.selectedID(), arrow.id);
    EXPECT_FALSE(model.draft().has_value());

    // A drag under 4 points makes nothing and clears the selection.
    drag(pointer, {300, 250}, {302, 252});
    EXPECT_EQ(model.annotations().size(), 1);
    EXPECT_FALSE(model.selectedID().has_value());

    // While dragging the draft follows the pointer, clamped to the canvas.
    model.setTool(AnnotationTool::box);
    model.setFilled(true);
    pointer.mouseDown({300, 200});
    pointer.mouseDragged({480, 400});
    ASSERT_TRUE(model.draft().has_value());
    EXPECT_EQ(model.draft()->end, QPointF(400, 300));
    EXPECT_TRUE(model.draft()->filled);
    pointer.mouseUp({380, 260});
    ASSERT_EQ(model.annotations().size(), 2);
    const Annotation box = model.annotations().last();
    EXPECT_EQ(box.end, QPointF(380, 260));

    // Pressing on a shape with a drawing tool picks it up; against the edge it stops there
    // without changing size.
    model.setTool(AnnotationTool::ellipse);
    pointer.mouseDown({300, 230}); // on the box's left edge
    pointer.mouseDragged({360, 230});
    pointer.mouseDragged({500, 330});
    pointer.mouseUp({500, 330});
    ASSERT_EQ(model.annotations().size(), 2);
    const Annotation moved = model.annotations().last();
    EXPECT_EQ(moved.id, box.id);
    EXPECT_EQ(moved.start, QPointF(320, 240));
    EXPECT_EQ(moved.end, QPointF(400, 300));
    EXPECT_EQ(model.selectedID(), box.id);
    drag(pointer, {330, 250}, {-100, -100});
    EXPECT_EQ(model.annotations().last().start, QPointF(0, 0));
    EXPECT_EQ(model.annotations().last().end, QPointF(80, 60));

    // Move and delete by id; unknown ids are ignored.
    model.move(QUuid::createUuid(), {1, 1}, {2, 2});
    model.move(arrow.id, {10, 10}, {20, 20});
    EXPECT_EQ(model.annotations().first().end, QPointF(20, 20));
    model.setSelectedID(arrow.id);
    model.deleteSelected();
    ASSERT_EQ(model.annotations().size(), 1);
    EXPECT_EQ(model.annotations().first().id, box.id);
    EXPECT_FALSE(model.selectedID().has_value());

    // Undo takes the last annotation away and its selection with it.
    EXPECT_TRUE(model.canUndo());
    model.undo();
    EXPECT_TRUE(model.annotations().isEmpty());
    EXPECT_FALSE(model.selectedID().has_value());
    EXPECT_FALSE(model.canUndo());
}

TEST(AnnotationModel, TextToolPlacesLabelsAndBlankOnesGoOnTheNextCommit)
{
    using Step = std::function<void(AnnotationModel &, CanvasPointer::Coordinator &)>;
    const QList<std::pair<const char *, Step>> moments{
        {"new text placed", [](AnnotationModel &m, CanvasPointer::Coordinator &) { m.placeText({300, 200}); }},
        {"tool gesture",
         [](AnnotationModel &m, CanvasPointer::Coordinator &p) {
             m.setTool(AnnotationTool::box);
             p.mouseDown({300, 200});
         }},
        {"delete", [](AnnotationModel &m, CanvasPointer::Coordinator &) { m.deleteSelected(); }},
        {"undo", [](AnnotationModel &m, CanvasPointer::Coordinator &) { m.undo(); }},
        {"commit", [](AnnotationModel &m, CanvasPointer::Coordinator &) { m.commitTextEdits(); }},
    };
    for (const auto &[name, step] : moments) {
        AnnotationModel model(pattern(800, 600), std::nullopt);
        CanvasPointer::Coordinator pointer(&model);
        model.setTool(AnnotationTool::text);
        model.placeText({20, 20});
        model.setText(model.annotations().first().id, QStringLiteral("kept"));
        pointer.mouseDown({100, 100});
        pointer.mouseUp({100, 100});
        ASSERT_EQ(model.annotations().size(), 2) << name;
        const Annotation blank = model.annotations().last();
        EXPECT_EQ(blank.start, QPointF(100, 100));
        EXPECT_EQ(blank.end, blank.start);
        EXPECT_EQ(model.editingTextID(), blank.id);
        EXPECT_EQ(model.selectedID(), blank.id);
        model.setText(blank.id, QStringLiteral("   "));

        step(model, pointer);
        EXPECT_FALSE(model.annotation(blank.id).has_value()) << name;
        EXPECT_TRUE(model.annotation(model.annotations().first().id).has_value()) << name;
        EXPECT_EQ(model.annotations().first().text, QStringLiteral("kept")) << name;
    }

    // Blur and confirm commit too: the blank label neither comes back with the blur's undo nor
    // counts as a drawing.
    AnnotationModel model(pattern(400, 300), std::nullopt);
    model.placeText({20, 20});
    blur(model, {0, 0, 100, 100});
    model.undo();
    EXPECT_EQ(blankTexts(model), 0);
    EXPECT_TRUE(model.annotations().isEmpty());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shot.png"));
    ASSERT_TRUE(pattern(400, 300).save(path));
    const QByteArray before = TestSupport::readFile(path);
    AnnotationModel untouched(pattern(400, 300), std::nullopt);
    untouched.placeText({20, 20});
    flatten(untouched, path);
    EXPECT_TRUE(untouched.annotations().isEmpty());
    EXPECT_EQ(TestSupport::readFile(path), before);
}

TEST(AnnotationModel, BlurBakesShapesAndUndoBringsThemBack)
{
    const QImage original = pattern(400, 300);
    AnnotationModel model(original, std::nullopt); // 200 × 150 points, 2 pixels a point
    CanvasPointer::Coordinator pointer(&model);

    // Too thin either way: nothing happens.
    for (const QRectF rect : {QRectF(10, 10, 3, 50), QRectF(10, 10, 50, 4), QRectF(300, 300, 20, 20)}) {
        blur(model, rect);
        EXPECT_TRUE(model.blurUndo().isEmpty());
        EXPECT_EQ(model.working(), original);
    }

    drag(pointer, {20, 75}, {180, 75});
    const Annotation arrow = model.annotations().first();
    model.setTool(AnnotationTool::blur);
    pointer.mouseDown({0, 40});
    pointer.mouseDragged({100, 110});
    ASSERT_TRUE(model.draft().has_value());
    EXPECT_EQ(model.draft()->tool, AnnotationTool::blur);
    pointer.mouseUp({100, 110});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !model.busy() && model.didBakeBlur(); }));

    EXPECT_TRUE(model.annotations().isEmpty());
    EXPECT_FALSE(model.selectedID().has_value());
    EXPECT_FALSE(model.draft().has_value());
    ASSERT_EQ(model.blurUndo().size(), 1);
    EXPECT_EQ(model.image(), model.working());
    // Inside the blurred area the arrow is smeared into the pixels; outside, the arrow's pixels
    // are baked in sharp and the rest is untouched.
    AnnotationModel plain(original, std::nullopt);
    blur(plain, {0, 40, 100, 70});
    EXPECT_GT(redness(model.working().pixel(100, 150)), redness(plain.working().pixel(100, 150)) + 30);
    EXPECT_GT(redness(model.working().pixel(300, 150)), 150);
    EXPECT_EQ(model.working().pixel(300, 20), original.pixel(300, 20));
    EXPECT_NE(model.working().pixel(50, 100), original.pixel(50, 100));

    // Annotations after a blur are undone first, then the blur with its baked shapes.
    model.setTool(AnnotationTool::box);
    drag(pointer, {120, 20}, {150, 40});
    model.undo();
    EXPECT_TRUE(model.didBakeBlur());
    model.undo();
    EXPECT_FALSE(model.didBakeBlur());
    ASSERT_EQ(model.annotations().size(), 1);
    EXPECT_EQ(model.annotations().first(), arrow);
    EXPECT_EQ(model.working(), original);
    EXPECT_EQ(model.image(), original);
}

TEST(AnnotationModel, KeepsThirtyBlurSnapshotsSoTheFirstBlurStaysAfterThirtyOneUndos)
{
    const QImage original = pattern(100, 80);
    AnnotationModel model(original, std::nullopt);
    blur(model, {0, 0, 50, 40});
    const QImage afterFirst = model.working();
    for (int i = 1; i < 31; ++i)
        blur(model, QRectF(0, 0, 50 - i, 40));
    EXPECT_EQ(model.blurUndo().size(), AnnotationModel::maximumBlurSnapshots);
    for (int i = 0; i < 30; ++i)
        model.undo();
    EXPECT_TRUE(model.blurUndo().isEmpty());
    EXPECT_FALSE(model.didBakeBlur());
    EXPECT_EQ(model.working(), afterFirst);
    EXPECT_NE(model.working(), original);
    model.undo();
    EXPECT_EQ(model.working(), afterFirst);
}

TEST(AnnotationModel, FlattenLeavesAnUntouchedFileAsItWasAndWritesDrawings)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Screenshot.png"));
    // Written with settings our own export would not reproduce, so any rewrite would show.
    {
        QImageWriter writer(path, "png");
        writer.setCompression(9);
        writer.setText(QStringLiteral("Comment"), QStringLiteral("from the capture"));
        ASSERT_TRUE(writer.write(pattern(400, 300)));
    }
    const QByteArray before = TestSupport::readFile(path);

    AnnotationModel untouched(pattern(400, 300), std::nullopt);
    flatten(untouched, path);
    EXPECT_EQ(TestSupport::readFile(path), before);

    AnnotationModel drawn(pattern(400, 300), std::nullopt);
    drawn.add(shape(AnnotationTool::box, {10, 10}, {60, 40}));
    flatten(drawn, path);
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), QByteArray("png"));
    const QImage written = reader.read();
    ASSERT_EQ(written.size(), QSize(400, 300));
    EXPECT_GT(redness(written.pixel(20, 40)), 150);
    EXPECT_EQ(written.pixel(300, 250), pattern(400, 300).pixel(300, 250));

    // A blur alone is a change too.
    AnnotationModel blurred(pattern(400, 300), std::nullopt);
    blur(blurred, {0, 0, 50, 50});
    flatten(blurred, path);
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied), blurred.working());

    // A place that cannot be written leaves the model as it was and fails quietly.
    TestSupport::PrivateHome home;
    const QString missing = dir.filePath(QStringLiteral("gone/Screenshot.png"));
    flatten(drawn, missing);
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_TRUE(home.readLog().contains(QStringLiteral("annotation: cannot write")));
}

TEST(AnnotationModel, LargeImagesBlurAndExportOnAWorkerAndSurviveTheModelGoingAway)
{
    const QImage large = pattern(1400, 1000);
    auto model = std::make_unique<AnnotationModel>(large, std::nullopt);
    model->add(shape(AnnotationTool::arrow, {10, 10}, {300, 300}));
    bool sawBusy = false;
    QObject::connect(model.get(), &AnnotationModel::changed, [&] { sawBusy = sawBusy || model->busy(); });
    blur(*model, {0, 0, 700, 500});
    EXPECT_TRUE(sawBusy);
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(model->didBakeBlur());

    // Edits wait while the worker runs: the pool's threads are held so the blur cannot finish
    // before the edits are tried.
    QThreadPool *pool = QThreadPool::globalInstance();
    QSemaphore release;
    for (int i = 0; i < pool->maxThreadCount(); ++i)
        pool->start([&release] { release.acquire(); });
    QCoro::Task<> running = model->applyBlur({0, 0, 200, 200});
    EXPECT_TRUE(model->busy());
    model->placeText({50, 50});
    model->undo();
    EXPECT_TRUE(model->annotations().isEmpty());
    EXPECT_EQ(model->blurUndo().size(), 1);
    release.release(pool->maxThreadCount());
    ASSERT_TRUE(TestSupport::run(std::move(running)));
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(model->blurUndo().size(), 2);

    // The editor closing while a blur runs: the result is dropped.
    QCoro::Task<> orphan = model->applyBlur({0, 0, 300, 300});
    model.reset();
    EXPECT_TRUE(TestSupport::run(std::move(orphan)));
}

// Times the annotation editor's two heavy steps next to the plain Qt operation they compare
// with, in the same run, and prints the ratios (best of several alternating runs):
//   annotation_bench blur           the blur of a 2880 × 1800 region against QImage::copy of
//                                   the same pixels (goal: under 3 ×)
//   annotation_bench export FOLDER  confirming a 5120 × 2880 screenshot with 20 shapes (render
//                                   and PNG file) against QImage::save of the same picture as
//                                   PNG into FOLDER (goal: under 1.3 ×)

#include "annotation/AnnotationModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <qcorotask.h>

namespace {

constexpr int blurRuns = 15;
constexpr int exportRuns = 3;

// Something like a desktop: a gradient, windows with title bars, lines of text, a photo-like
// noisy area. PNG compresses this about as well as it compresses real screenshots.
QImage screenshotLike(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient background(0, 0, width, height);
    background.setColorAt(0, QColor(38, 84, 150));
    background.setColorAt(1, QColor(200, 215, 235));
    painter.fillRect(image.rect(), background);
    QRandomGenerator random(42);
    QFont font;
    font.setPixelSize(std::max(12, height / 90));
    painter.setFont(font);
    for (int i = 0; i < 6; ++i) {
        const QRect window(int(random.bounded(width * 2 / 3)), int(random.bounded(height * 2 / 3)), width / 3, height / 3);
        painter.fillRect(window, QColor(250, 250, 250));
        painter.fillRect(window.x(), window.y(), window.width(), height / 40, QColor(225, 225, 228));
        painter.setPen(QColor(30, 30, 30));
        for (int line = 0; line < 14; ++line) {
            painter.drawText(window.x() + 20, window.y() + height / 40 + 30 + line * font.pixelSize() * 3 / 2,
                             QStringLiteral("Quarterly figures %1, review of item %2 and notes").arg(i).arg(line));
        }
    }
    const QRect photo(width / 2, height / 2, width / 5, height / 5);
    for (int y = photo.top(); y <= photo.bottom(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = photo.left(); x <= photo.right(); ++x) {
            const int shade = int(random.bounded(40));
            line[x] = qRgb(120 + shade, 90 + shade, 60 + shade / 2);
        }
    }
    return image;
}

QList<Annotation> twentyShapes(QSizeF canvas)
{
    QList<Annotation> shapes;
    const QList<AnnotationTool> tools{AnnotationTool::arrow, AnnotationTool::box, AnnotationTool::ellipse, AnnotationTool::text};
    for (int i = 0; i < 20; ++i) {
        Annotation shape;
        shape.tool = tools[i % tools.size()];
        shape.color = AnnotationModel::palette()[i % AnnotationModel::palette().size()];
        const qreal x = canvas.width() * (0.05 + 0.045 * i);
        const qreal y = canvas.height() * (0.1 + 0.04 * i);
        shape.start = QPointF(x, y);
        shape.end = shape.tool == AnnotationTool::text ? shape.start : QPointF(x + canvas.width() * 0.1, y + canvas.height() * 0.08);
        shape.filled = i % 3 == 0;
        if (shape.tool == AnnotationTool::text)
            shape.text = QStringLiteral("Look here %1").arg(i);
        shapes.append(shape);
    }
    return shapes;
}

double seconds(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

// Processor time of the whole process, all threads: on a busy machine it shows the work done
// while the wall clock also counts the waiting for a core.
double processorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double best(const QList<double> &times)
{
    return *std::min_element(times.begin(), times.end());
}

QString list(const QList<double> &times)
{
    QStringList parts;
    for (const double time : times)
        parts.append(QString::number(time, 'f', 4));
    return parts.join(QLatin1Char(' '));
}

int benchBlur()
{
    // 2880 × 1800 pixels on a 1440-point-wide canvas: the region is the whole picture.
    const QImage image = screenshotLike(2880, 1800);
    const QSizeF canvas(1440, 900);
    const QRectF region(QPointF(0, 0), canvas);
    QList<double> copies, blurs, baked, copyProcessor, blurProcessor;
    quint64 sink = 0;
    for (int run = 0; run < blurRuns; ++run) {
        QElapsedTimer clock;
        double processor = processorSeconds();
        clock.start();
        const QImage copy = image.copy();
        copies.append(seconds(clock));
        copyProcessor.append(processorSeconds() - processor);
        sink += copy.constBits()[run];

        QImage target = image.copy();
        processor = processorSeconds();
        clock.restart();
        AnnotationModel::blurDisplayRect(target, region, canvas.width());
        blurs.append(seconds(clock));
        blurProcessor.append(processorSeconds() - processor);
        sink += target.constBits()[run];

        // What the editor's blur does in all: bake the shapes into a fresh copy, then blur it.
        clock.restart();
        QImage rendered = AnnotationModel::render(image, {}, canvas);
        AnnotationModel::blurDisplayRect(rendered, region, canvas.width());
        baked.append(seconds(clock));
        sink += rendered.constBits()[run];
    }
    std::printf("blur 2880x1800: copy_seconds=%.4f blur_seconds=%.4f bake_and_blur_seconds=%.4f  (best of %d; copy %s; blur %s; bake and blur %s)\n",
                best(copies), best(blurs), best(baked), blurRuns, qPrintable(list(copies)), qPrintable(list(blurs)),
                qPrintable(list(baked)));
    std::printf("         processor seconds, all threads: copy %.4f, blur %.4f (best of %d)\n", best(copyProcessor),
                best(blurProcessor), blurRuns);
    std::printf("blur ratio (blur / copy):                 %.3f  (goal < 3)\n", best(blurs) / best(copies));
    std::printf("bake and blur ratio (bake and blur / copy): %.3f\n", best(baked) / best(copies));
    return sink == 0xFFFFFFFFFFFFFFFFull ? 1 : 0;
}

QCoro::Task<> benchExport(QString folder, int *status)
{
    // A 5K screen at 2x: the canvas is 1905 × 1072 points, 2.69 pixels a point in the file.
    ScreenInfo screen;
    screen.displayID = 1;
    screen.frame = QRect(0, 0, 2560, 1440);
    screen.visibleArea = QRect(0, 25, 2560, 1415);
    screen.scale = 2;
    const QImage image = screenshotLike(5120, 2880);
    AnnotationModel model(image, screen);
    for (const Annotation &shape : twentyShapes(model.displaySize()))
        model.add(shape);
    const QImage same = AnnotationModel::render(model.working(), model.annotations(), model.displaySize());

    const QString ours = QDir(folder).filePath(QStringLiteral("ours.png"));
    const QString reference = QDir(folder).filePath(QStringLiteral("reference.png"));
    QList<double> saves, exports;
    for (int run = 0; run < exportRuns; ++run) {
        QElapsedTimer clock;
        clock.start();
        if (!same.save(reference, "PNG")) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(reference));
            QCoreApplication::quit();
            co_return;
        }
        saves.append(seconds(clock));

        clock.restart();
        co_await model.flatten(ours);
        exports.append(seconds(clock));
    }
    const QImage written(ours);
    const bool same_pixels = written.convertToFormat(QImage::Format_ARGB32_Premultiplied) == same;
    std::printf("export 5120x2880 with %d shapes: save_seconds=%.3f export_seconds=%.3f  (best of %d; save %s; export %s)\n",
                int(model.annotations().size()), best(saves), best(exports), exportRuns, qPrintable(list(saves)),
                qPrintable(list(exports)));
    std::printf("         file sizes: ours %lld bytes, QImage::save %lld bytes; same pixels: %s\n",
                QFileInfo(ours).size(), QFileInfo(reference).size(), same_pixels ? "yes" : "NO");
    std::printf("export ratio (export / QImage::save): %.3f  (goal < 1.3)\n", best(exports) / best(saves));
    *status = same_pixels ? 0 : 1;
    QCoreApplication::quit();
}

int usage()
{
    std::fprintf(stderr, "usage: annotation_bench blur\n       annotation_bench export FOLDER\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Fonts and images need no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 2 && arguments[1] == QLatin1String("blur"))
        return benchBlur();
    if (arguments.size() != 3 || arguments[1] != QLatin1String("export"))
        return usage();
    int status = 1;
    const QString folder = arguments[2];
    QTimer::singleShot(0, &app, [&] { benchExport(folder, &status); });
    app.exec();
    return status;
}

// The program's side of the screenshot and text recognition benchmarks, in three roles:
//   screenshot_bench --page TEXTFILE       covers the primary screen with a window showing a page
//                                           of prose in several font sizes, writes the text it
//                                           shows to TEXTFILE and prints "showing" once painted;
//                                           runs until killed
//   screenshot_bench --capture FILE RUNS   captures the whole primary screen to FILE with the
//                                           app's screenshot service RUNS times; prints
//                                           "seconds=<best> median=<median>"
//   screenshot_bench --read FILE RUNS      reads FILE's text with the app's text recognition RUNS
//                                           times; prints "first=<s> best=<s> median=<s>" and
//                                           then the text
//   screenshot_bench --accuracy EXPECTED ACTUAL
//                                           prints the character accuracy of ACTUAL against
//                                           EXPECTED: 1 - edit distance / length of EXPECTED,
//                                           white space runs counted as one blank

#include "capture/ScreenshotService.h"
#include "capture/TextRecognition.h"
#include "platform/linux/QtScreens.h"
#include "platform/linux/X11ScreenCapture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocument>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Prose of the kind people copy from a screen: several paragraphs at several sizes, from
// small interface text up to a heading.
const QList<std::pair<int, QString>> kParagraphs = {
    {28, QStringLiteral("Quarterly planning notes for the field team")},
    {13, QStringLiteral("The meeting on Tuesday covered the new delivery routes, the budget for spare parts and the "
                        "training plan for the winter months. Maria will send the revised schedule by Friday, and "
                        "every driver should confirm the new pick-up times before the end of next week. The two "
                        "routes through the valley are merged from the first of February, which saves about forty "
                        "minutes a day but means an earlier start for the morning shift.")},
    {11, QStringLiteral("Small print: orders placed after 4 pm are shipped on the next working day. Returns are "
                        "accepted within 30 days when the item is unused and in its original box. Questions about "
                        "invoices go to the accounts desk, extension 2417. Prices include tax unless stated "
                        "otherwise; delivery to islands and remote areas may take two extra days.")},
    {15, QStringLiteral("Next steps: check the stock levels in both warehouses, update the price list for the "
                        "northern region, and book the conference room for the review on the 14th of March. "
                        "Jonas offered to collect the feedback from the customer survey and summarise it on "
                        "one page, with the three complaints we heard most often at the top.")},
    {18, QStringLiteral("Budget summary: travel 12,400, equipment 8,950, training 3,200 and a reserve of 1,500 for "
                        "anything unexpected.")},
    {12, QStringLiteral("Remember to lock the side door when you leave the office after six. The alarm code changes "
                        "every month; ask reception for the current one. Keys for the van are kept in the grey "
                        "cabinet next to the printer, and the logbook in the top drawer must be filled in after "
                        "every trip, with the mileage at the start and at the end.")},
    {10, QStringLiteral("Version 4.2.1 of the route planner fixes the crash when a stop has no postcode, shows the "
                        "driving time next to each leg and remembers the last map zoom. Please restart the program "
                        "once after the update so that the new settings are read.")},
    {14, QStringLiteral("Open questions for the next meeting: Should the Saturday deliveries continue through the "
                        "summer? Who takes over the supplier contacts while Elena is on leave in July? Can we move "
                        "the quarterly review from Thursday afternoon to Wednesday morning?")},
    {16, QStringLiteral("Contacts: warehouse north 0161 555 0192, warehouse south 0161 555 0148, fleet manager "
                        "0161 555 0117, emergency line 0800 555 0100.")},
    {22, QStringLiteral("Thank you all for a productive quarter!")},
};

// The paragraphs are joined in painting order with newlines; line breaks from wrapping don't
// matter, because accuracy collapses all white space.
QString pageText()
{
    QStringList texts;
    for (const auto &paragraph : kParagraphs)
        texts << paragraph.second;
    return texts.join(QLatin1Char('\n'));
}

// A frameless, stay-on-top window with a white background over the given geometry, painting
// kParagraphs.
class Page final : public QWidget {
public:
    explicit Page(const QRect &geometry)
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        setGeometry(geometry);
        setAutoFillBackground(true);
        setPalette(QPalette(Qt::white));
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(QColor(30, 30, 30));
        int y = 40;
        // Each paragraph wraps in a box 1780 wide starting at y, and the next starts below the
        // space actually used plus the font size plus 12: a 28 px heading whose used rectangle
        // ends at 73 puts the next paragraph at 113.
        for (const auto &[pixels, text] : kParagraphs) {
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(pixels);
            painter.setFont(font);
            const QRect box(60, y, 1780, 400);
            QRect used;
            painter.drawText(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text, &used);
            y = used.bottom() + font.pixelSize() + 12;
        }
        // Printed once and flushed, so a script reading a pipe sees it as soon as the page is
        // first painted.
        if (!m_announced) {
            m_announced = true;
            std::printf("showing\n");
            std::fflush(stdout);
        }
    }

private:
    bool m_announced = false;
};

// Every white space run, newlines included, becomes one blank, and the ends are trimmed: "a \n\n b
// " becomes "a b".
QString normalised(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return QString(text).replace(blanks, QStringLiteral(" ")).trimmed();
}

// Levenshtein distance over UTF-16 code units, keeping one row of b.size() + 1 entries; diagonal
// carries the previous row's value at j − 1. For example, "cat" against "cut" gives 1.
qsizetype editDistance(const QString &a, const QString &b)
{
    std::vector<qsizetype> row(size_t(b.size()) + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[size_t(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype above = row[size_t(j)];
            row[size_t(j)] = std::min({above + 1, row[size_t(j - 1)] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[size_t(b.size())];
}

// The input must not be empty; for an even count it returns the upper middle value, so {1, 2, 3,
// 4} gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QCoro::Task<> captureRuns(QString file, int runs, int *status)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const quint32 displayID = QtScreens::displayIdForOutput(screen->name());
    X11ScreenCapture capture;
    std::vector<double> seconds;
    try {
        for (int run = 0; run < runs; ++run) {
            // The file is removed first, so each run writes it anew rather than finding it already
            // there.
            QFile::remove(file);
            QElapsedTimer clock;
            clock.start();
            co_await ScreenshotService::capture(capture, displayID, std::nullopt, file);
            seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
        }
        std::printf("seconds=%.3f median=%.3f\n", *std::min_element(seconds.begin(), seconds.end()), median(seconds));
        *status = 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "capture failed: %s\n", error.what());
    }
    QCoreApplication::quit();
}

QCoro::Task<> readRuns(QString file, int runs, int *status)
{
    std::vector<double> seconds;
    std::optional<QString> text;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        text = co_await TextRecognition::read(file);
        seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    const double first = seconds.front();
    // The first run is reported on its own; best and median come from the later runs, or from the
    // only run when runs is 1.
    std::vector<double> warm(seconds.begin() + (runs > 1 ? 1 : 0), seconds.end());
    std::printf("first=%.3f best=%.3f median=%.3f\n%s\n", first, *std::min_element(warm.begin(), warm.end()), median(warm),
                text.value_or(QString()).toUtf8().constData());
    *status = text ? 0 : 1;
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString role = arguments.value(1);
    // The accuracy role is handled before the display check, so it runs without X. For example, an
    // expected length of 200 and a distance of 6 prints 0.9700; the max of 1 keeps an empty
    // expected text from dividing by zero.
    if (role == QLatin1String("--accuracy") && arguments.size() == 4) {
        QFile expectedFile(arguments[2]);
        QFile actualFile(arguments[3]);
        if (!expectedFile.open(QIODevice::ReadOnly) || !actualFile.open(QIODevice::ReadOnly))
            return 2;
        const QString expected = normalised(QString::fromUtf8(expectedFile.readAll()));
        const QString actual = normalised(QString::fromUtf8(actualFile.readAll()));
        std::printf("%.4f\n", 1.0 - double(editDistance(expected, actual)) / double(std::max<qsizetype>(1, expected.size())));
        return 0;
    }
    int status = 1;
    // --read is also handled before the display check, and its run count is raised to at least 1.
    if (role == QLatin1String("--read") && arguments.size() == 4) {
        auto running = readRuns(arguments[2], std::max(1, arguments[3].toInt()), &status);
        QApplication::exec();
        return status;
    }
    // The remaining roles capture or show a window through xcb, so they need an X display.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !QGuiApplication::primaryScreen()) {
        std::fprintf(stderr, "screenshot_bench needs an X display\n");
        return 2;
    }
    if (role == QLatin1String("--page") && arguments.size() == 3) {
        QFile text(arguments[2]);
        // The text file is written before the window is shown, so it exists by the time "showing"
        // is printed.
        if (!text.open(QIODevice::WriteOnly) || text.write(pageText().toUtf8()) < 0)
            return 2;
        text.close();
        Page page(QGuiApplication::primaryScreen()->geometry());
        return QApplication::exec();
    }
    if (role == QLatin1String("--capture") && arguments.size() == 4) {
        auto running = captureRuns(arguments[2], arguments[3].toInt(), &status);
        QApplication::exec();
        return status;
    }
    std::fprintf(stderr, "usage: screenshot_bench --page TEXTFILE | --capture FILE RUNS | --read FILE RUNS | --accuracy EXPECTED ACTUAL\n");
    return 2;
}

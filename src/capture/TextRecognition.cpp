#include "capture/TextRecognition.h"

#include "support/FileLog.h"
#include "support/L10n.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <memory>
#include <omp.h>
#include <qcorofuture.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace {

// One engine per worker thread, kept while the thread lives: loading the models costs more
// than reading a small screenshot.
struct Engine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    QString folder;
    QString languages;
};
thread_local Engine t_engine;

// One thread does all recognition and lets its engine go after a minute without work.
QThreadPool &recognitionThread()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(1);
        created->setExpiryTimeout(60'000);
        return created;
    }();
    return *pool;
}

tesseract::TessBaseAPI *engineFor(const QString &folder, const QString &languages)
{
    if (t_engine.api && t_engine.folder == folder && t_engine.languages == languages)
        return t_engine.api.get();
    t_engine = {};
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(folder.toLocal8Bit().constData(), languages.toLatin1().constData(), tesseract::OEM_LSTM_ONLY) != 0) {
        FileLog::write(QStringLiteral("text recognition: cannot load %1 from %2").arg(languages, folder));
        return nullptr;
    }
    // No debug output on the terminal.
    api->SetVariable("debug_file", "/dev/null");
    t_engine = {std::move(api), folder, languages};
    return t_engine.api.get();
}

// Opaque 8-bit grey, which is what the line recogniser reads anyway.
QImage greyPage(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_Grayscale8);
    QImage flattened(image.size(), QImage::Format_RGB32);
    flattened.fill(Qt::white);
    QPainter painter(&flattened);
    painter.drawImage(0, 0, image);
    painter.end();
    return flattened.convertToFormat(QImage::Format_Grayscale8);
}

// Screen text at 1x is often smaller than Tesseract reads well. Measured on screenshots of
// prose: with lines under 12 pixels high, 1x loses 0.2-3 % of the characters and a 1.5x page
// reads them all; from 12 pixels up 1x loses under 0.2 %, and 1.5x costs about 40 % more time.
// 2x reads no better than 1.5x.
constexpr int smallLinePixels = 12;
constexpr qreal smallTextScale = 1.5;
constexpr int screenDotsPerInch = 96;

// The height of most of the text: the median line height, each line counted by its width.
std::optional<int> typicalLineHeight(tesseract::TessBaseAPI &api)
{
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    if (!it)
        return std::nullopt;
    QList<std::pair<int, int>> lines; // height, width
    qint64 totalWidth = 0;
    do {
        int left = 0, top = 0, right = 0, bottom = 0;
        if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom) && right > left && bottom > top) {
            lines.append({bottom - top, right - left});
            totalWidth += right - left;
        }
    } while (it->Next(tesseract::RIL_TEXTLINE));
    if (lines.isEmpty())
        return std::nullopt;
    std::sort(lines.begin(), lines.end());
    qint64 covered = 0;
    for (const auto &[height, width] : lines) {
        covered += width;
        if (2 * covered >= totalWidth)
            return height;
    }
    return lines.last().first;
}

QStringList recogniseLines(tesseract::TessBaseAPI &api)
{
    QStringList lines;
    if (api.Recognize(nullptr) != 0)
        return lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it)
        return lines;
    do {
        const std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        const QString line = text ? QString::fromUtf8(text.get()).trimmed() : QString();
        if (!line.isEmpty())
            lines.append(line);
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

void setPage(tesseract::TessBaseAPI &api, const QImage &page, qreal scale)
{
    api.SetImage(page.constBits(), page.width(), page.height(), 1, int(page.bytesPerLine()));
    api.SetSourceResolution(int(screenDotsPerInch * scale));
}

std::optional<QString> recognise(const QString &path, const QString &folder, const QString &languages)
{
    // OpenMP reads OMP_THREAD_LIMIT only when it is loaded, long before this runs; turning
    // parallel regions off for this thread has the same effect. On two cores Tesseract's own
    // threads make it several times slower.
    omp_set_max_active_levels(0);

    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    const QImage page = greyPage(image);

    tesseract::TessBaseAPI *api = engineFor(folder, languages);
    if (!api)
        return std::nullopt;
    // The whole page with its columns and paragraphs, as the command-line tool reads it.
    api->SetPageSegMode(tesseract::PSM_AUTO);
    setPage(*api, page, 1.0);
    // The layout found here is reused when the page is read at this size.
    const std::optional<int> lineHeight = typicalLineHeight(*api);
    QImage scaled;
    if (lineHeight && *lineHeight < smallLinePixels) {
        scaled = page.scaled(page.size() * smallTextScale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        setPage(*api, scaled, smallTextScale);
    }
    const QStringList lines = lineHeight ? recogniseLines(*api) : QStringList();
    api->Clear();
    if (lines.isEmpty())
        return std::nullopt;
    return lines.join(QLatin1Char('\n'));
}

QString tesseractCode(const QString &interfaceLanguage)
{
    static const QHash<QString, QString> codes = {
        {QStringLiteral("en"), QStringLiteral("eng")}, {QStringLiteral("ar"), QStringLiteral("ara")},
        {QStringLiteral("de"), QStringLiteral("deu")}, {QStringLiteral("es"), QStringLiteral("spa")},
        {QStringLiteral("fr"), QStringLiteral("fra")}, {QStringLiteral("he"), QStringLiteral("heb")},
        {QStringLiteral("it"), QStringLiteral("ita")}, {QStringLiteral("ja"), QStringLiteral("jpn")},
        {QStringLiteral("pt"), QStringLiteral("por")}, {QStringLiteral("hi"), QStringLiteral("hin")},
    };
    return codes.value(interfaceLanguage.section(QLatin1Char('-'), 0, 0).toLower());
}

} // namespace

namespace TextRecognition {

QString dataFolder()
{
    const QString fromEnvironment = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    for (const char *folder : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                               "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
        if (QFileInfo::exists(QString::fromLatin1(folder) + QStringLiteral("/eng.traineddata")))
            return QString::fromLatin1(folder);
    }
    return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

QString languagesFor(const QString &interfaceLanguage, const QString &dataFolder)
{
    QString languages = QStringLiteral("eng");
    const QString code = tesseractCode(interfaceLanguage);
    if (!code.isEmpty() && code != languages && QFileInfo::exists(QDir(dataFolder).filePath(code + QStringLiteral(".traineddata"))))
        languages += QLatin1Char('+') + code;
    return languages;
}

QCoro::Task<std::optional<QString>> read(QString imagePath)
{
    const QString folder = dataFolder();
    const QString languages = languagesFor(L10n::interfaceLanguage(), folder);
    QFuture<std::optional<QString>> reading = QtConcurrent::run(&recognitionThread(), recognise, imagePath, folder, languages);
    co_return co_await reading;
}

} // namespace TextRecognition

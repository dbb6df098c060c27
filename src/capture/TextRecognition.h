#pragma once
// The text in a picture, read by Tesseract on a worker thread. English is always recognised,
// and the interface's language too when its Tesseract data is installed.

#include <QString>
#include <QStringList>
#include <optional>
#include <qcorotask.h>

namespace TextRecognition {

// The lines of text found in the image file, in reading order, joined by line feeds; nothing
// when there is no text or the file cannot be read. Never throws.
QCoro::Task<std::optional<QString>> read(QString imagePath);

// The folder of Tesseract's language data: $TESSDATA_PREFIX, else the one the library uses.
QString dataFolder();
// Tesseract's language list ("eng", "eng+deu") for an interface language code ("de-DE"), from
// the languages whose data lies in `dataFolder`.
QString languagesFor(const QString &interfaceLanguage, const QString &dataFolder);

} // namespace TextRecognition

/*
 * Turns a Range field into a Kind with a start and a length. of() parses the field, contentRange()
 * formats the header for a Part, and prepareReply() applies the result to an httplib response, so
 * a handler only has to send the byte span it gets back.
 */
#include "server/share/ByteRange.h"

#include "server/http/HttpError.h"
#include "server/http/HttpReply.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>

namespace {

std::string trimmed(const std::string &text)
{
    // A text that is all blanks trims to empty. An empty unit then fails the "bytes" check, so the
    // client gets the whole file.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Digits only; numbers too large to hold stay as large as possible, which is what they mean
// against any real file.
std::optional<qint64> number(const std::string &digits)
{
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    qint64 value = 0;
    for (const char digit : digits) {
        // The check comes before the multiply, so value * 10 + 9 can never overflow. A 30-digit
        // number becomes the largest qint64, which the code below clamps to the file's last byte.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            return std::numeric_limits<qint64>::max();
        value = value * 10 + (digit - '0');
    }
    return value;
}

} // namespace

ByteRange ByteRange::of(const std::string &field, qint64 fileSize)
{
    const ByteRange whole;
    const auto equals = field.find('=');
    if (equals == std::string::npos)
        return whole;
    std::string unit = trimmed(field.substr(0, equals));
    // The unit is lowercased, so "Bytes=" counts as the bytes unit too.
    std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string spec = trimmed(field.substr(equals + 1));
    // Several ranges may be ignored; one file is simpler for every player than multipart.
    if (unit != "bytes" || spec.find(',') != std::string::npos)
        return whole;
    const auto dash = spec.find('-');
    if (dash == std::string::npos)
        return whole;
    const std::string firstText = spec.substr(0, dash);
    const std::string lastText = spec.substr(dash + 1);
    const ByteRange unsatisfiable{Kind::Unsatisfiable, 0, 0};

    // This is a suffix range. On a 1000-byte file, "-500" gives first 500 and length 500. "-5000"
    // gives all 1000 bytes as a Part. "-0", or any suffix on an empty file, is unsatisfiable.
    if (firstText.empty()) {
        const auto suffix = number(lastText);
        if (!suffix)
            return whole;
        if (*suffix == 0 || fileSize == 0)
            return unsatisfiable;
        const qint64 length = std::min(*suffix, fileSize);
        return {Kind::Part, fileSize - length, length};
    }
    const auto first = number(firstText);
    // An open end reads as the largest value, so "200-" on 1000 bytes gives first 200 and length
    // 800. "100-50" counts as bad syntax and gets the whole file.
    const auto last = lastText.empty() ? std::optional<qint64>(std::numeric_limits<qint64>::max()) : number(lastText);
    if (!first || !last || *last < *first)
        return whole;
    if (*first >= fileSize)
        return unsatisfiable;
    return {Kind::Part, *first, std::min(*last, fileSize - 1) - *first + 1};
}

std::string ByteRange::contentRange(qint64 fileSize) const
{
    // First 200, length 800 and size 1000 give "bytes 200-999/1000".
    return "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" + std::to_string(fileSize);
}

ByteRange ByteRange::prepareReply(const std::string &field, qint64 fileSize, httplib::Response &res, const QString &fileNoun)
{
    ByteRange range = of(field, fileSize);
    switch (range.kind) {
    case Kind::Unsatisfiable:
        HttpReply::error(res, HttpError(416, QStringLiteral("The requested range is not within the %1's %2 bytes.").arg(fileNoun).arg(fileSize),
                                        QStringLiteral("range_not_satisfiable")));
        res.set_header("Content-Range", "bytes */" + std::to_string(fileSize));
        break;
    case Kind::Part:
        res.status = 206;
        res.set_header("Content-Range", range.contentRange(fileSize));
        break;
    case Kind::Whole:
        // Whole leaves the status alone and spans the whole file, so the caller sends every byte
        // by the same path it uses for a part.
        range.first = 0;
        range.length = fileSize;
        break;
    }
    return range;
}

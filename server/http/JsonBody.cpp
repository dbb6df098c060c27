/*
 * Wraps a parsed JSON object and reads typed fields from it, throwing a 400 HttpError whose title
 * names the field when a value is missing or of the wrong type. Required accessors go through
 * required(), which refuses an absent key; optional ones treat absent and null alike as nullopt.
 * Objects taken from objectArray carry a location such as items[2], which name() adds so that
 * errors inside them say where they are.
 */
#include "server/http/JsonBody.h"

#include "server/http/HttpError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace {
// JSON numbers are doubles; only whole numbers that a double holds exactly count as integers.
std::optional<qint64> asInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The bound is 2^53, up to which every whole number is exact in a double, and it keeps the
    // cast below within qint64's range; 3.0 gives 3, while 2.5 and 1e300 give nullopt.
    if (std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}
} // namespace

JsonBody::JsonBody(QJsonObject object, QString where)
    : m_object(std::move(object))
    , m_where(std::move(where))
{
}

JsonBody JsonBody::parse(const std::string &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
    // The 400 carries Qt's message and the byte offset, so it points at where the text broke.
    if (error.error != QJsonParseError::NoError)
        throw HttpError::badRequest(QStringLiteral("The request body is not valid JSON: %1 at offset %2.").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        throw HttpError::badRequest(QStringLiteral("The request body must be a JSON object."));
    // An empty location makes errors name top-level fields alone, with no "of ..." part.
    return JsonBody(document.object(), QString());
}

bool JsonBody::has(const char *key) const
{
    return m_object.contains(QLatin1String(key));
}

QString JsonBody::name(const char *key) const
{
    // For key "name" with location items[1], this gives "name" of items[1].
    return m_where.isEmpty() ? QStringLiteral("\"%1\"").arg(QLatin1String(key)) : QStringLiteral("\"%1\" of %2").arg(QLatin1String(key), m_where);
}

void JsonBody::wrongType(const char *key, const char *expected) const
{
    // Always throws, so callers go on as though the value had the right type.
    throw HttpError::badRequest(QStringLiteral("%1 must be %2.").arg(name(key), QLatin1String(expected)));
}

QJsonValue JsonBody::required(const char *key) const
{
    const QJsonValue value = m_object.value(QLatin1String(key));
    // Only an absent key counts as missing; an explicit null passes here and is refused by the
    // caller's type check, except in integerOrNull.
    if (value.isUndefined())
        throw HttpError::badRequest(QStringLiteral("%1 is missing.").arg(name(key)));
    return value;
}

QString JsonBody::text(const char *key) const
{
    const QJsonValue value = required(key);
    if (!value.isString())
        wrongType(key, "text");
    return value.toString();
}

std::optional<QString> JsonBody::optionalText(const char *key) const
{
    const QJsonValue value = m_object.value(QLatin1String(key));
    // Null is read as absent, so a client may send null to mean not given.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        wrongType(key, "text");
    return value.toString();
}

void JsonBody::checkLength(const char *key, const QString &value, qsizetype maxLength) const
{
    // size() counts UTF-16 code units, so a character outside the BMP counts as two against
    // maxLength.
    if (value.size() > maxLength)
        throw HttpError::badRequest(QStringLiteral("%1 can be at most %2 characters long.").arg(name(key)).arg(maxLength));
}

QString JsonBody::text(const char *key, qsizetype maxLength) const
{
    const QString value = text(key);
    checkLength(key, value, maxLength);
    return value;
}

std::optional<QString> JsonBody::optionalText(const char *key, qsizetype maxLength) const
{
    const std::optional<QString> value = optionalText(key);
    if (value)
        checkLength(key, *value, maxLength);
    return value;
}

QStringList JsonBody::textArray(const char *key, qsizetype maxItems, qsizetype maxLength) const
{
    const QStringList texts = textArray(key);
    // The item count is checked before any length, so a too-long array is reported as such even
    // when its items are too long as well.
    if (texts.size() > maxItems)
        throw HttpError::badRequest(QStringLiteral("%1 can hold at most %2 items.").arg(name(key)).arg(maxItems));
    for (const QString &value : texts)
        checkLength(key, value, maxLength);
    return texts;
}

bool JsonBody::boolean(const char *key) const
{
    const QJsonValue value = required(key);
    if (!value.isBool())
        wrongType(key, "true or false");
    return value.toBool();
}

std::optional<bool> JsonBody::optionalBoolean(const char *key) const
{
    const QJsonValue value = m_object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isBool())
        wrongType(key, "true or false");
    return value.toBool();
}

qint64 JsonBody::integer(const char *key) const
{
    const auto number = asInteger(required(key));
    if (!number)
        wrongType(key, "an integer");
    return *number;
}

std::optional<qint64> JsonBody::optionalInteger(const char *key) const
{
    const QJsonValue value = m_object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const auto number = asInteger(value);
    if (!number)
        wrongType(key, "an integer");
    return number;
}

std::optional<qint64> JsonBody::integerOrNull(const char *key) const
{
    const QJsonValue value = required(key);
    // Unlike optionalInteger, an absent key still throws "missing"; only an explicit null gives
    // nullopt.
    if (value.isNull())
        return std::nullopt;
    const auto number = asInteger(value);
    if (!number)
        wrongType(key, "an integer or null");
    return number;
}

QStringList JsonBody::textArray(const char *key) const
{
    const QJsonValue value = required(key);
    if (!value.isArray())
        wrongType(key, "an array of texts");
    QStringList texts;
    for (const QJsonValue &item : value.toArray()) {
        // One non-text item refuses the whole array, and the error names the array, not the index.
        if (!item.isString())
            wrongType(key, "an array of texts");
        texts << item.toString();
    }
    return texts;
}

QList<qint64> JsonBody::integerArray(const char *key) const
{
    const QJsonValue value = required(key);
    if (!value.isArray())
        wrongType(key, "an array of integers");
    QList<qint64> numbers;
    for (const QJsonValue &item : value.toArray()) {
        const auto number = asInteger(item);
        if (!number)
            wrongType(key, "an array of integers");
        numbers << *number;
    }
    return numbers;
}

QList<JsonBody> JsonBody::objectArray(const char *key) const
{
    const QJsonValue value = required(key);
    if (!value.isArray())
        wrongType(key, "an array of objects");
    QList<JsonBody> objects;
    const QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isObject())
            wrongType(key, "an array of objects");
        // Each element gets its key and index as its location, so the third element of "items" is
        // items[2].
        objects << JsonBody(array.at(i).toObject(), QStringLiteral("%1[%2]").arg(QLatin1String(key)).arg(i));
    }
    return objects;
}

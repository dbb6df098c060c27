/*
 * Decodes reply bodies into wire records and repeats coroutine operations after transient
 * transport failures. It is included at the end of ApiClient.h, so these templates see the whole
 * class. decode chooses at compile time between list parsing and single-record parsing, and it
 * accepts an empty body only when the requested type is EmptyOk.
 */
#pragma once
// Template parts of ApiClient.

#include "service/ApiError.h"
#include "service/JsonFields.h"
#include "support/TransportError.h"
#include "support/FileLog.h"

#include <type_traits>

namespace ApiClientDetail {
// Tells QList types apart from others, so decode can parse a top-level JSON array element by
// element.
template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<QList<T>> : std::true_type {
    using Element = T;
};
} // namespace ApiClientDetail

template <typename T>
T ApiClient::decode(const QByteArray &body)
{
    if (body.isEmpty()) {
        if constexpr (std::is_same_v<T, EmptyOk>)
            return EmptyOk{};
        else
            throw ApiError::transport(L10n::tr(QStringLiteral("No response from the server.")));
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodeError(error.errorString());
    // The value passed on stays an array or an object, as the reply came, for the list and record
    // decoders to check.
    const QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    if constexpr (ApiClientDetail::IsList<T>::value)
        return JsonFields::list<typename ApiClientDetail::IsList<T>::Element>(value, "the reply");
    else
        return T::fromJson(value);
}

template <typename T, typename Operation>
QCoro::Task<T> ApiClient::withTransportRetry(int attempts, Operation operation)
{
    for (int attempt = 1;; ++attempt) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await operation();
                co_return;
            } else {
                co_return co_await operation();
            }
        } catch (const TransportError &error) {
            const int code = urlErrorCode(error.networkError());
            if (!isTransient(code))
                throw;
            FileLog::write(QStringLiteral("transient network error (attempt %1/%2): %3 %4")
                               .arg(attempt)
                               .arg(attempts)
                               .arg(code)
                               .arg(error.description()));
            // With attempts 3, the first two transient failures each wait retryDelayMs and try
            // again, and the third is rethrown; a non-transient error is rethrown at once without
            // waiting.
            if (attempt >= attempts)
                throw;
        }
        co_await waitMs(retryDelayMs);
    }
}

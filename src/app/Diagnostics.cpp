/*
 * Watches the log for session trouble and sends a redacted tail of it to the service. Three
 * trouble lines within the trouble window lead to an automatic send, at most once per window,
 * while send(false) serves the manual path. The trouble times and the last automatic send live in
 * the settings store, so they outlast a restart.
 */
#include "app/Diagnostics.h"

#include "app/AppState.h"
#include "platform/SettingsStore.h"
#include "service/ApiClient.h"
#include "support/FileLog.h"
#include "support/L10n.h"
#include "support/LogRedaction.h"
#include "support/UserFacingError.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <algorithm>

namespace {
// What the sign-in and transport log lines say when the session is in trouble.
const QStringList kTroubleWords = {QStringLiteral("session expired"), QStringLiteral("session needs interaction"),
                                   QStringLiteral("invalid_grant"), QStringLiteral("interaction_required")};
} // namespace

Diagnostics::Diagnostics(AppState &app) : m_app(app) {}

Diagnostics::~Diagnostics()
{
    if (m_logObserver)
        FileLog::removeObserver(*m_logObserver);
}

void Diagnostics::start()
{
    // Lines may be written on any thread; they are counted on the main thread.
    if (m_logObserver)
        return;
    m_logObserver = FileLog::addObserver([self = QPointer<Diagnostics>(this)](const QString &message) {
        // The QPointer makes a queued call that arrives after this object is destroyed do nothing.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, message] {
                if (self)
                    self->observe(message);
            },
            Qt::QueuedConnection);
    });
}

bool Diagnostics::isTrouble(const QString &message)
{
    const QString lower = message.toLower();
    return std::any_of(kTroubleWords.begin(), kTroubleWords.end(), [&](const QString &word) { return lower.contains(word); });
}

QList<qint64> Diagnostics::troubleTimes() const
{
    QList<qint64> times;
    const auto stored = m_app.platform().settings.dataValue(troubleKey);
    if (!stored)
        return times;
    // Stored as a JSON array of seconds since the epoch; entries that are not numbers, and
    // unparsable text, give nothing.
    for (const QJsonValue &value : QJsonDocument::fromJson(*stored).array()) {
        if (value.isDouble())
            times.append(qint64(value.toDouble()));
    }
    return times;
}

void Diagnostics::observe(const QString &message)
{
    if (!isTrouble(message))
        return;
    SettingsStore &settings = m_app.platform().settings;
    const qint64 now = m_app.now().toSecsSinceEpoch();
    QJsonArray kept;
    // Times older than the window are dropped before now is added, so the list written back holds
    // only recent times.
    for (const qint64 time : troubleTimes()) {
        if (time > now - troubleWindowSeconds)
            kept.append(time);
    }
    kept.append(now);
    settings.setValue(troubleKey, QJsonDocument(kept).toJson(QJsonDocument::Compact));
    // Two earlier trouble lines within the window plus this one make three, the least that leads
    // to a send.
    if (kept.size() <= 2)
        return;

    const qint64 lastAuto = settings.intValue(lastAutoKey).value_or(0);
    // A stored 0 or missing value means no automatic send has happened yet.
    if (lastAuto > 0 && now - lastAuto < troubleWindowSeconds)
        return;
    settings.setValue(lastAutoKey, now);
    // The outcome is only logged: nobody asked for this send.
    QMetaObject::invokeMethod(this, [this] { send(true); }, Qt::QueuedConnection);
}

QCoro::Task<std::optional<QString>> Diagnostics::send(bool automatic)
{
    // Only one send at a time; a second request gets this message rather than a second upload.
    if (m_sending)
        co_return L10n::tr(QStringLiteral("Already sending diagnostics."));
    m_sending = true;
    const QString tail = FileLog::tail(tailBytes);
    if (tail.isEmpty()) {
        m_sending = false;
        co_return L10n::tr(QStringLiteral("No diagnostics to send yet."));
    }

    QPointer<Diagnostics> self(this);
    std::optional<QString> failure;
    try {
        co_await m_app.api().sendDiagnostics(LogRedaction::redact(tail), automatic);
    } catch (const UserFacingError &error) {
        failure = error.description();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // The object may be gone once the upload ends; then none of its members is touched.
    if (!self)
        co_return failure;
    m_sending = false;
    if (failure) {
        FileLog::write(QStringLiteral("diagnostics send failed: ") + *failure);
        co_return failure;
    }
    FileLog::write(automatic ? QStringLiteral("diagnostics sent (automatic)") : QStringLiteral("diagnostics sent (manual)"));
    co_return std::nullopt;
}

/*
 * Keeps the app's signed-in name in step with the auth service. start shows the stored session, or
 * a one-time notice that the last sign-in was not kept. It then hooks the service's expiry and
 * event callbacks and checks the session now and on a repeating timer. runSignIn asks for a work
 * e-mail hint when no usable one is stored, runs the service's sign-in, publishes the name and
 * reports a failure through presentError. Each coroutine holds a QPointer to itself and stops
 * after a wait if the object is gone.
 */
#include "app/SessionActions.h"

#include "app/AppState.h"
#include "auth/AuthService.h"
#include "dialogs/Alerts.h"
#include "dialogs/Notifier.h"
#include "platform/SettingsStore.h"
#include "service/ApiClient.h"
#include "support/FileLog.h"
#include "support/L10n.h"
#include "support/UserFacingError.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// 21600 seconds is six hours; the timer is not single-shot, so it fires at that interval for the
// life of the object.
constexpr int kSessionCheckIntervalMs = 21600 * 1000;

QString yourAccount()
{
    // Shown as the signed-in name when the service has no display name stored.
    return L10n::tr(QStringLiteral("your account"));
}
} // namespace

SessionActions::SessionActions(AppState &app) : m_app(app) {}

void SessionActions::start()
{
    AuthService &auth = m_app.auth();
    // The not-kept notice is consumed by the call, so it appears at most once, and only when there
    // is no session.
    if (auth.hasSession())
        m_app.setSignedInAs(auth.displayName().value_or(yourAccount()));
    else if (auth.takeSessionNotKeptNotice())
        Notifier::show(L10n::tr(QStringLiteral("Sign in to Tovrika")),
                       L10n::tr(QStringLiteral("Your last sign-in lasted only until Tovrika quit. Choose Sign In… from the Tovrika menu to keep sharing recordings.")));
    // The callbacks are stored on the service; the QPointer turns them into no-ops once this
    // object is destroyed.
    auth.onSessionExpired = [self = QPointer<SessionActions>(this)] {
        if (self)
            self->m_app.setSignedInAs(std::nullopt);
    };
    // The current signed-in name goes with the event, or an empty string when signed out.
    auth.onAuthEvent = [self = QPointer<SessionActions>(this)](const QString &event, const QString &code) {
        if (self)
            self->m_app.api().reportAuthEvent(event, code, self->m_app.signedInAs().value_or(QString()));
    };
    // The start-up check announces an expired session just like the periodic ones; the task is not
    // awaited.
    verifySession(true);
    m_checkTimer.setInterval(kSessionCheckIntervalMs);
    connect(&m_checkTimer, &QTimer::timeout, this, [this] { verifySession(true); });
    m_checkTimer.start();
}

QCoro::Task<> SessionActions::verifySession(bool announce)
{
    // Without a session there is nothing to verify and the signed-in name is left untouched.
    if (!m_app.auth().hasSession())
        co_return;
    QPointer<SessionActions> self(this);
    const bool valid = co_await m_app.auth().verifySession();
    if (!self)
        co_return;
    // The name is read again because a refresh may have stored a new one from the identity token.
    if (valid) {
        m_app.setSignedInAs(m_app.auth().displayName().value_or(yourAccount()));
        co_return;
    }
    m_app.setSignedInAs(std::nullopt);
    if (announce)
        Notifier::show(L10n::tr(QStringLiteral("Signed out of Tovrika")),
                       L10n::tr(QStringLiteral("Your sign-in expired. Choose Sign In… from the Tovrika menu to keep sharing recordings.")));
}

void SessionActions::signIn()
{
    // The success flag of runSignIn is not used here; a failure is already shown by runSignIn
    // itself.
    runSignIn();
}

void SessionActions::signOut()
{
    m_app.auth().signOut();
    m_app.setSignedInAs(std::nullopt);
}

void SessionActions::cancelSignIn()
{
    m_app.auth().cancelSignIn();
}

QCoro::Task<bool> SessionActions::runSignIn()
{
    QPointer<SessionActions> self(this);
    // Set before the hint prompt, so the signing-in state covers the dialog as well as the web
    // sign-in.
    m_app.setSigningIn(true);
    co_await promptForEmailHintIfNeeded();
    if (!self)
        co_return false;
    // The failure is kept in locals because co_await is not allowed inside a catch handler, and
    // the alert must be awaited. Only UserFacingError is caught; other exceptions leave the
    // signing-in flag set and propagate.
    std::optional<QString> failure;
    std::optional<QString> failureDetail;
    try {
        co_await m_app.auth().signIn();
    } catch (const UserFacingError &error) {
        failure = error.description();
        failureDetail = QStringLiteral("%1 %2").arg(error.domain()).arg(error.code());
    }
    if (!self)
        co_return false;
    if (!failure)
        m_app.setSignedInAs(m_app.auth().displayName().value_or(yourAccount()));
    // Cleared before the alert, so the app leaves the signing-in state while the error is still on
    // screen.
    m_app.setSigningIn(false);
    if (failure)
        co_await presentError(L10n::tr(QStringLiteral("Sign-in failed")), *failure, *failureDetail);
    co_return !failure;
}

std::optional<QString> SessionActions::acceptableEmailHint(const QString &typed)
{
    const QString text = typed.trimmed().toLower();
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == text.size() - 1 || text.contains(QLatin1Char(' ')))
        return std::nullopt;
    return text;
}

QCoro::Task<> SessionActions::promptForEmailHintIfNeeded()
{
    const auto hint = m_app.platform().settings.textValue(QStringLiteral("signInHint"));
    // The prompt is skipped when a stored hint exists whose part before '@' is not GUID-shaped. A
    // missing hint or a GUID-style username triggers the prompt.
    if (hint && !AuthService::isOpaqueGuidUsername(*hint))
        co_return;

    // The dialog has no parent; Alerts::present shows it and Alerts::finished delivers its result
    // code.
    auto *dialog = new QDialog;
    dialog->setWindowTitle(QStringLiteral("Tovrika"));
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    auto *layout = new QVBoxLayout(dialog);
    auto *message = new QLabel(L10n::tr(QStringLiteral("Sign in to Tovrika")), dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    layout->addWidget(new QLabel(L10n::tr(QStringLiteral("Enter your work email to go straight to your organization's sign-in.")), dialog));
    auto *field = new QLineEdit(dialog);
    field->setPlaceholderText(QStringLiteral("name@company.com"));
    field->setFixedSize(260, 24);
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(L10n::tr(QStringLiteral("Continue")), QDialogButtonBox::AcceptRole);
    buttons->addButton(L10n::tr(QStringLiteral("Skip")), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    field->setFocus();
    Alerts::present(dialog);

    QPointer<SessionActions> self(this);
    const int result = co_await Alerts::finished(dialog);
    // Skip, closing the dialog, or this object going away leaves any stored hint unchanged.
    if (!self || result != QDialog::Accepted)
        co_return;
    // Text that fails the check is dropped without a message, and sign-in goes on without a hint.
    if (const auto accepted = acceptableEmailHint(field->text()))
        m_app.platform().settings.setValue(QStringLiteral("signInHint"), *accepted);
}

QCoro::Task<> SessionActions::presentError(QString title, QString description, QString logDetail)
{
    // Example log line: "Sign-in failed: <description> (AuthError 0)", with the domain and code as
    // formatted by runSignIn.
    FileLog::write(QStringLiteral("%1: %2 (%3)").arg(title, description, logDetail));
    auto *box = Alerts::make(QMessageBox::Warning, title, description);
    box->addButton(QMessageBox::Ok);
    Alerts::present(box);
    co_await Alerts::finished(box);
}

/*
 * Turns any exception from a capture into text for the user. factsOf pulls a domain, a code and
 * the texts out of a platform error, a user-facing error or a plain std::exception.
 * isMicrophoneCaptureError and friendlyCaptureMessage both work from those facts.
 * friendlyCaptureMessage also writes them to the file log before it picks the fixed microphone
 * text, the fixed screen-capture text or the error's own description.
 */
#include "capture/CaptureError.h"

#include "platform/PlatformError.h"
#include "platform/ScreenCapture.h"
#include "support/FileLog.h"
#include "support/L10n.h"

namespace {
// Only a PlatformError fills failureReason and recoverySuggestion; the other two cases leave them
// empty.
struct ErrorFacts {
    QString domain;
    int code = 0;
    QString description;
    QString failureReason;
    QString recoverySuggestion;
};

ErrorFacts factsOf(const std::exception &error)
{
    if (const auto *platform = dynamic_cast<const PlatformError *>(&error))
        return {platform->domain(), platform->code(), platform->description(), platform->failureReason(),
                platform->recoverySuggestion()};
    if (const auto *userFacing = dynamic_cast<const UserFacingError *>(&error))
        return {userFacing->domain(), userFacing->code(), userFacing->description(), {}, {}};
    return {QStringLiteral("std.exception"), 0, QString::fromUtf8(error.what()), {}, {}};
}
} // namespace

CaptureError CaptureError::displayNotFound()
{
    return CaptureError(Kind::displayNotFound, L10n::tr(QStringLiteral("Could not find the selected display.")));
}

CaptureError CaptureError::notRecording()
{
    return CaptureError(Kind::notRecording, L10n::tr(QStringLiteral("No recording is in progress.")));
}

QString microphoneBlockedText()
{
    return L10n::tr(QStringLiteral(
        "The microphone could not be opened. Check the input device in your desktop's sound settings, "
        "then try again. Screen capture can still work without a mic."));
}

QString screenCaptureBlockedText()
{
    return L10n::tr(QStringLiteral(
        "Tovrika could not capture the screen. Screen recording needs an X11 session; log in to one, "
        "then try again."));
}

bool isMicrophoneCaptureError(const std::exception &error)
{
    const ErrorFacts facts = factsOf(error);
    // In the screen-capture domain the code alone decides. Elsewhere the three texts are joined
    // with spaces, lowercased and searched, so a description such as "Microphone busy" counts.
    if (facts.domain == ScreenCaptureErrors::domain())
        return facts.code == ScreenCaptureErrors::microphoneUnavailable;
    const QString text = (facts.description + QLatin1Char(' ') + facts.failureReason + QLatin1Char(' ')
                          + facts.recoverySuggestion).toLower();
    return text.contains(QLatin1String("micro"));
}

QString friendlyCaptureMessage(const std::exception &error)
{
    const ErrorFacts facts = factsOf(error);
    FileLog::write(QStringLiteral("capture error domain=%1 code=%2 %3")
                       .arg(facts.domain)
                       .arg(facts.code)
                       .arg(facts.description));
    if (isMicrophoneCaptureError(error))
        return microphoneBlockedText();
    // The system-audio monitor is not the screen: its failure says what went wrong with it.
    if (facts.domain == ScreenCaptureErrors::domain() && facts.code != ScreenCaptureErrors::systemAudioUnavailable)
        return screenCaptureBlockedText();
    // Reached for a system-audio failure in the screen-capture domain, and for every error of
    // another domain that is not about the microphone.
    return facts.description;
}

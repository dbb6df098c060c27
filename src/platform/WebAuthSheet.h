#pragma once
// Shows the sign-in authority's page to the user and hands back the redirect to
// "tovrika://auth?...".

#include "platform/PlatformError.h"

#include <QUrl>
#include <qcorotask.h>

namespace WebAuthSheetErrors {
inline QString domain() { return QStringLiteral("WebAuthSheet"); }
enum Code { cannotOpen = 1, cancelled = 2 };
} // namespace WebAuthSheetErrors

class WebAuthSheet {
public:
    virtual ~WebAuthSheet() = default;
    // Answers the redirect URL. Throws a WebAuthSheetError (a PlatformError) when the page can't
    // be shown ("Could not open the sign-in window.") or the user cancels ("Sign-in was
    // cancelled."); sign-in reports it as a failure of its flow.
    virtual QCoro::Task<QUrl> present(QUrl authorizeUrl) = 0;
    // A "tovrika://auth" URL handed to the program; false when no sheet waits for one.
    virtual bool deliverRedirect(const QUrl &url) = 0;
    // The user's cancel from elsewhere (the menu).
    virtual void cancel() = 0;
};

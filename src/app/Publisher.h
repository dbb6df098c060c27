#pragma once
// Publishing a capture: the link is reserved first and put on the clipboard at once; the upload
// runs with its percentage in the phase while the viewers are chosen; then the poster, the
// share link and the recents list. Every failure leaves the local file as it was and is shown
// to the user; an expired session gets one sign-in and one retry. Also renaming before sharing,
// and sharing a file the user picks or drops.

#include "app/CaptureKind.h"
#include "service/TranslationPlan.h"
#include "service/WireRecords.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <qcorotask.h>

class AppState;

class Publisher final : public QObject {
    Q_OBJECT
public:
    static constexpr int recentCapturesKept = 10;

    struct Request {
        QString file;
        QString contentType;
        CaptureKind kind = CaptureKind::video;
        bool keptInCaptures = false; // failures add that the file is saved in the captures folder
        bool retrying = false;       // the one retry after signing in again
        bool titleIsDefault = true;
        std::optional<int> finishingToken; // the finishing attempt it belongs to
        std::optional<TranslationPlan> pendingTranslation;
        bool copyLink = true;
        bool ownsPhase = true; // drives the phase through uploading back to idle
        std::function<void()> afterLinkReserved; // once the link is reserved (and copied)
    };
    enum class SignInReason { sessionExpired, notSignedIn };

    explicit Publisher(AppState &app);

    // Reserves the link (on the clipboard at once), uploads with progress, adds the poster and
    // viewers, creates the share link. Never fails outward: failures are shown to the user.
    QCoro::Task<> publish(Request request);
    // Offers to rename the capture before it is shared; answers the file to use and whether its
    // title is still the automatic one.
    QCoro::Task<std::pair<QString, bool>> maybeRename(QString file, QString kind, int token);
    // Uploads the video's first frame; the poster's blob name, or nothing on any failure.
    QCoro::Task<std::optional<QString>> uploadPoster(QString video);
    void rememberCapture(const ShareLink &link, const QString &file, CaptureKind kind);
    // Answers true when the user signed in.
    QCoro::Task<bool> promptToSignInAgain(QString file, bool keptInCaptures, SignInReason reason);
    QCoro::Task<> presentUpdateRequired(QString file, bool keptInCaptures);
    // From the menu: pick a video file and share it. Only when no capture is under way.
    void uploadVideoFile();
    // A file dropped on the program's window. Only when no capture is under way.
    void uploadVideoFile(const QString &file);
    QCoro::Task<> importAndPublish(QString file);
    // Puts the last link on the clipboard.
    void copyLastLink();

private:
    // The import itself, for a caller that holds the capture gate.
    QCoro::Task<> importClaimed(QString file);
    bool isCurrent(const Request &request) const;

    AppState &m_app;
};

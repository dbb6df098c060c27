/*
 * Drives the library through the API client and writes the results into AppState. The constructor
 * seeds the signed-in flag from the keychain, and followAccount, called on each AppState change,
 * refreshes only when that flag flips. Every refresh is numbered, and separate high-water marks
 * for items and folders decide whether a reply may still be applied; m_running decides when the
 * loading flag is cleared. Folder creation, moves and review sends each end in a refresh, so the
 * lists show the change.
 */
#include "app/Library.h"

#include "app/AppState.h"
#include "auth/Keychain.h"
#include "dialogs/Notifier.h"
#include "pickers/QuizPicker.h"
#include "pickers/ViewerPicker.h"
#include "service/ApiClient.h"
#include "support/FileLog.h"
#include "support/L10n.h"
#include "support/UserFacingError.h"

#include <QPointer>

namespace {
// The text a failure shows: typed errors carry their own, anything else its message.
QString describe(const std::exception &error)
{
    // dynamic_cast gives null for any other exception type, which then falls back to what(), read
    // as UTF-8.
    if (const auto *typed = dynamic_cast<const UserFacingError *>(&error))
        return typed->description();
    return QString::fromUtf8(error.what());
}
} // namespace

Library::Library(AppState &app) : m_app(app)
{
    // Start-up shows as signed in exactly when a sign-in is stored: no load for that.
    m_signedIn = Keychain::read(QStringLiteral("refreshToken")).has_value();
    connect(&m_app, &AppState::changed, this, &Library::followAccount);
}

void Library::followAccount()
{
    const bool signedIn = m_app.signedInAs().has_value();
    // Every AppState change arrives here. Comparing with the last seen state keeps unrelated
    // changes from reloading the library.
    const bool changed = m_signedIn != signedIn;
    m_signedIn = signedIn;
    if (changed)
        refreshLibrary();
}

QCoro::Task<> Library::refreshLibrary()
{
    if (!Keychain::read(QStringLiteral("refreshToken"))) {
        // Signed out: nothing a refresh still under way brings back may show.
        m_appliedItems = ++m_started;
        m_app.setLibraryItems({});
        // While refreshes are still running, the last of them clears the loading flag when it
        // ends.
        if (m_running == 0)
            m_app.setLibraryLoading(false);
        co_return;
    }
    QPointer<Library> self(this);
    // Example of overlap: refreshes 1 and 2 start, and 2's items arrive first and set
    // m_appliedItems to 2. When 1's reply comes later, 1 > 2 is false and the reply is dropped.
    const quint64 number = ++m_started;
    ++m_running;
    // Both requests are on their way before anything follows the loading state.
    ApiClient &api = m_app.api();
    QCoro::Task<QList<LibraryItem>> itemsRequest = api.listLibrary();
    QCoro::Task<QList<VideoFolder>> foldersRequest = api.listFolders();
    m_app.setLibraryLoading(true);

    std::optional<QList<LibraryItem>> items;
    std::optional<QString> failure;
    try {
        items = co_await std::move(itemsRequest);
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    // Once this object is destroyed nothing is touched, m_running included.
    if (!self)
        co_return;
    if (failure) {
        // The folder reply is dropped; both lists stay as they were.
        FileLog::write(QStringLiteral("library load failed: ") + *failure);
        // The error shows only if no later refresh has applied its items in the meantime.
        if (number > m_appliedItems)
            m_app.setLibraryError(*failure);
        if (--m_running == 0)
            m_app.setLibraryLoading(false);
        co_return;
    }
    if (number > m_appliedItems) {
        m_appliedItems = number;
        FileLog::write(QStringLiteral("library loaded: %1 items").arg(items->size()));
        m_app.setLibraryItems(*items);
    }

    std::optional<QList<VideoFolder>> folders;
    try {
        folders = co_await std::move(foldersRequest);
    } catch (const std::exception &) {
        // A folder list that cannot be read leaves the folders as they were, silently.
    }
    if (!self)
        co_return;
    // Folders have their own mark because a refresh can apply its items and then lose its folder
    // reply.
    if (folders && number > m_appliedFolders) {
        m_appliedFolders = number;
        m_app.setFolders(*folders);
    }
    // The error is cleared only when no later refresh has applied its items; a refresh overtaken
    // by a newer one leaves the error as it is.
    if (number >= m_appliedItems)
        m_app.setLibraryError(QString());
    // Each started refresh decrements once on its way out, so the flag falls only when the last
    // overlapping refresh ends.
    if (--m_running == 0)
        m_app.setLibraryLoading(false);
}

QCoro::Task<> Library::createLibraryFolder(QString name)
{
    QPointer<Library> self(this);
    std::optional<QString> failure;
    try {
        co_await m_app.api().createFolder(name);
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (!self)
        co_return;
    // On failure the refresh is skipped and the error shows in libraryError; on success the
    // refresh brings in the new folder.
    if (failure) {
        FileLog::write(QStringLiteral("library folder not created: ") + *failure);
        m_app.setLibraryError(*failure);
        co_return;
    }
    co_await refreshLibrary();
}

QCoro::Task<> Library::moveLibraryItem(LibraryItem item, std::optional<qint64> folderId)
{
    QPointer<Library> self(this);
    std::optional<QString> failure;
    try {
        co_await m_app.api().setCaptureFolder(item.slug, folderId);
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (!self)
        co_return;
    if (failure) {
        FileLog::write(QStringLiteral("library move failed: %1: %2").arg(item.slug, *failure));
        m_app.setLibraryError(*failure);
        co_return;
    }
    co_await refreshLibrary();
}

bool Library::canSendForReview(const LibraryItem &item) const
{
    // Only recordings qualify. An item that already has a videoId has been assigned, and without a
    // viewer picker there is nothing to choose with.
    return item.itemType == QLatin1String("video") && !item.videoId && m_app.captureServices().viewerPicker;
}

QCoro::Task<> Library::sendForReview(LibraryItem item)
{
    ViewerPicker *picker = m_app.captureServices().viewerPicker.get();
    if (!picker)
        co_return;
    QPointer<Library> self(this);
    const std::optional<ViewerSelection> selection = co_await picker->run(item.title, m_app.api());
    // A cancelled picker, or a selection that names nobody, sends nothing.
    if (!self || !selection || !selection->choosesAnyone())
        co_return;

    std::optional<ShareLink> link;
    std::optional<QString> failure;
    try {
        link = co_await m_app.api().assignViewers(item.slug, *selection);
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (!self)
        co_return;
    // Review failures go to a notification, not to libraryError.
    if (failure) {
        FileLog::write(QStringLiteral("send for review failed: %1: %2").arg(item.slug, *failure));
        Notifier::show(L10n::tr(QStringLiteral("Couldn't send for review")), *failure);
        co_return;
    }
    FileLog::write(QStringLiteral("sent for review: %1").arg(item.slug));

    // The quiz runs only when the assignment produced a video and the user asked for a quiz; a
    // missing quiz picker skips it.
    if (link->videoId && selection->askQuiz) {
        if (QuizPicker *quiz = m_app.captureServices().quizPicker.get()) {
            co_await quiz->run(*link->videoId, m_app.api());
            if (!self)
                co_return;
        }
    }
    // The refresh brings the item's new state into the list before the confirmation shows.
    co_await refreshLibrary();
    if (!self)
        co_return;
    Notifier::show(L10n::tr(QStringLiteral("Sent for review")),
                   L10n::text(QStringLiteral("Tovrika will tell you who opened “{title}” and who finished."),
                              {{QStringLiteral("title"), item.title}}));
}

#pragma once
// Share links: reserved before their file exists, published with a blob, filed in folders,
// and described to the program as ShareLink and LibraryItem records.

#include "server/ServiceContext.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A spoken translation of a recording: its language and voice ("f" or "m"). A copy asked
// for before plans existed may name no language.
struct SpokenCopy {
    QString language;
    QString voice;
};

struct LinkRecord {
    QString slug;
    QString ownerId;
    QString title;
    bool titleIsDefault = false;
    QString contentType;
    std::optional<QString> reservedBlob;
    std::optional<QString> blobName;
    std::optional<QString> posterBlob;
    qint64 createdAt = 0;
    std::optional<qint64> folderId;
    std::optional<qint64> durationSeconds;
    std::optional<qint64> videoId;
    qint64 assignmentCount = 0;
    std::optional<qint64> sizeBytes; // of the published blob
    std::optional<qint64> reservedSizeBytes; // of the reserved blob, once its bytes arrived
    std::optional<QString> spokenLanguage;
    QStringList captionLanguages;
    QList<SpokenCopy> spokenCopies;

    // How long after the reservation its file may still arrive: the upload address's hour,
    // and one more for an upload that began just before the address expired.
    static constexpr qint64 kUploadGraceSeconds = 2 * 3600;

    bool isPublished() const { return blobName.has_value(); }
    // Reserved, and its file did not arrive in time: the client gave up or lost it, and the
    // link that is already on someone's clipboard will never play anything.
    bool neverUploaded(qint64 nowMs) const;
    // "video" for recordings, "gif" for GIFs, "image" for other pictures.
    QString itemType() const;
};

// What publishing sets on a link.
struct Publication {
    QString blobName;
    QString contentType;
    std::optional<QString> title;
    bool titleIsDefault = false;
    std::optional<QString> posterBlob;
    std::optional<qint64> durationSeconds;
    bool notifyOnStart = false;
    std::optional<QString> spokenLanguage;
    std::optional<QJsonArray> captionLanguages;
    std::optional<QJsonArray> voices;
};

class LinkStore {
public:
    explicit LinkStore(ServiceContext &context);

    // Answers the new link's slug.
    QString reserve(const QString &ownerId, const QString &title, bool titleIsDefault, const QString &contentType, const std::optional<QString> &reservedBlob);
    void publish(const QString &slug, const Publication &publication);
    void setFolder(const QString &slug, const std::optional<qint64> &folderId);

    std::optional<LinkRecord> find(const QString &slug) const;
    // The caller's link; throws HttpError 404 for unknown slugs and other people's links.
    LinkRecord requireOwned(const QString &slug, const QString &userId) const;
    // The user's published links, and reservations that were never uploaded, newest first.
    QList<LinkRecord> library(const QString &userId) const;

    QString shareUrl(const QString &slug) const;
    QJsonObject shareLinkJson(const LinkRecord &link) const;
    QJsonObject libraryItemJson(const LinkRecord &link) const;

    static bool isValidSlug(const QString &slug);
    // What the share page and the library say of a link that was never uploaded.
    static QString neverUploadedText();

private:
    ServiceContext &m_context;
};

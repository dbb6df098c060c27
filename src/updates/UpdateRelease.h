#pragma once
// One released version as the update feed announces it: version and build, release notes,
// the architecture it is built for, and the Debian package with its size, SHA-256 and the
// Ed25519 signature over its bytes.
//
// Feed: {"version": "0.2.0", "build": "43", "notes": "...", "architecture": "amd64",
//        "url": "tovrika_0.2.0_amd64.deb", "sizeBytes": 123, "sha256": "<hex>",
//        "signature": "<base64>"}; "url" may be relative to the feed's address.

#include <QByteArray>
#include <QString>
#include <QUrl>

struct UpdateRelease {
    QString version; // dotted numbers, "0.2.0"
    QString build;   // decimal
    QString notes;
    QString architecture; // a Debian architecture name, or "all"
    QUrl packageUrl;
    qint64 sizeBytes = 0;
    QByteArray sha256;    // 32 bytes
    QByteArray signature; // 64 bytes

    bool operator==(const UpdateRelease &) const = default;

    // "0.2.0 (43)".
    QString displayVersion() const;
    // Newer by version, or by build when the versions are equal.
    bool isNewerThan(const QString &version, const QString &build) const;
    bool suits(const QString &architecture) const;

    // Reads the feed served at `feedUrl`; throws UpdateError (feedMalformed) naming the problem.
    static UpdateRelease fromFeed(const QByteArray &json, const QUrl &feedUrl);

    // The Debian name of the architecture this program was built for ("amd64", "arm64", ...).
    static QString thisArchitecture();
};

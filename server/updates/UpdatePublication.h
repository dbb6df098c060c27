#pragma once
// The one update the service publishes (tovrika-server --update-package FILE --update-key PEM):
// the Debian package's version and architecture (read with dpkg-deb unless given), its size,
// SHA-256 and the Ed25519 signature over its bytes, made once at start-up with the key file.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

struct ServerOptions;

struct UpdatePublication {
    QString packagePath;
    QString fileName;
    QString version;
    QString build;
    QString notes;
    QString architecture;
    qint64 sizeBytes = 0;
    QByteArray sha256;
    QByteArray signature;

    // Reads and signs the package named by the options; throws std::runtime_error saying what
    // is wrong with the package or the key.
    static UpdatePublication fromOptions(const ServerOptions &options);

    // The feed, with the package's address under `origin`.
    QJsonObject feed(const QString &origin) const;
};

/*
 * Builds the single published update at start-up from command-line options. It checks the package
 * file, then takes the version and architecture from the options or from the package's control
 * fields. It maps the file once to compute both its SHA-256 and an Ed25519 signature over the same
 * bytes. Every failure throws std::runtime_error with a message naming the option at fault. feed()
 * renders the stored values as JSON, with the digest in hex and the signature in Base64.
 */
#include "server/updates/UpdatePublication.h"

#include "server/ServerOptions.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// A field of the package's control file.
QString controlField(const QString &packagePath, const QString &field)
{
    QProcess process;
    // dpkg-deb --field prints just the field's value. A tool that fails to start, runs past 30
    // seconds or exits non-zero produces a single error carrying its stderr.
    process.start(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), packagePath, field});
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(QStringLiteral("--update-package: dpkg-deb cannot read %1: %2")
                 .arg(packagePath, QString::fromUtf8(process.readAllStandardError()).trimmed()));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QByteArray sign(const QString &keyPath, const uchar *message, size_t size)
{
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        fail(QStringLiteral("--update-key: cannot read %1: %2").arg(keyPath, keyFile.errorString()));
    const QByteArray pem = keyFile.readAll();
    // The unique_ptrs free the BIO, key and context on every path, including the throws from
    // fail().
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                                   &EVP_PKEY_free);
    // Only an Ed25519 key gets past here. Unparseable PEM and keys of any other type end with the
    // same message.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        fail(QStringLiteral("--update-key: %1 is not an Ed25519 private key in PEM form (scripts/make-update-key.sh makes one)").arg(keyPath));
    // Ed25519 signs the whole message in one step with no separate digest, hence the null digest
    // arguments. Its signature is 64 bytes, and the buffer is trimmed to the length OpenSSL
    // reports.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length, message, size) != 1)
        fail(QStringLiteral("--update-key: signing the package failed"));
    signature.resize(qsizetype(length));
    return signature;
}

} // namespace

UpdatePublication UpdatePublication::fromOptions(const ServerOptions &options)
{
    UpdatePublication publication;
    const QFileInfo info(options.updatePackage);
    // An empty or missing file is refused before dpkg-deb or mapping is tried.
    if (!info.isFile() || info.size() == 0)
        fail(QStringLiteral("--update-package: %1 is not a non-empty file").arg(options.updatePackage));
    publication.packagePath = info.absoluteFilePath();
    publication.fileName = info.fileName();
    publication.sizeBytes = info.size();

    publication.version = options.updateVersion;
    if (publication.version.isEmpty()) {
        // The upstream part of the package's version: "0.2.0-1" publishes 0.2.0.
        const QString debianVersion = controlField(publication.packagePath, QStringLiteral("Version"));
        // Worked example: "1:0.2.0-3" loses the epoch before the last ':' and the revision after
        // the first '-', leaving 0.2.0. A version with neither passes through whole.
        publication.version = debianVersion.section(QLatin1Char(':'), -1).section(QLatin1Char('-'), 0, 0);
    }
    static const QRegularExpression dotted(QStringLiteral("^\\d+(\\.\\d+){0,3}$"));
    if (!dotted.match(publication.version).hasMatch())
        fail(QStringLiteral("--update-version: \"%1\" is not a dotted version such as 0.2.0").arg(publication.version));
    publication.build = options.updateBuild;
    // The architecture is read from the package only when the option is empty, so an explicit
    // value overrides the control field.
    publication.architecture = options.updateArchitecture.isEmpty() ? controlField(publication.packagePath, QStringLiteral("Architecture"))
                                                                     : options.updateArchitecture;
    publication.notes = options.updateNotes;

    QFile package(publication.packagePath);
    if (!package.open(QIODevice::ReadOnly))
        fail(QStringLiteral("--update-package: cannot read %1: %2").arg(publication.packagePath, package.errorString()));
    // Mapping lets the hash and the signature read the same bytes without a second copy in memory.
    // The map is released after both are made.
    const uchar *bytes = package.map(0, package.size());
    if (!bytes)
        fail(QStringLiteral("--update-package: cannot read %1").arg(publication.packagePath));
    publication.sha256 = QCryptographicHash::hash(QByteArrayView(bytes, package.size()), QCryptographicHash::Sha256);
    publication.signature = sign(options.updateKey, bytes, size_t(package.size()));
    package.unmap(const_cast<uchar *>(bytes));
    return publication;
}

QJsonObject UpdatePublication::feed(const QString &origin) const
{
    return QJsonObject{
        {QStringLiteral("version"), version},
        {QStringLiteral("build"), build},
        {QStringLiteral("notes"), notes},
        {QStringLiteral("architecture"), architecture},
        {QStringLiteral("url"), QStringLiteral("%1/updates/%2").arg(origin, fileName)},
        {QStringLiteral("sizeBytes"), sizeBytes},
        {QStringLiteral("sha256"), QString::fromLatin1(sha256.toHex())},
        {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())},
    };
}

/*
 * Verifies a downloaded package in order of cost and returns the first failing Outcome. The checks
 * are the size, then a SHA-256 streamed from the file, then an Ed25519 signature over the whole
 * file mapped into memory. signatureMatches wraps OpenSSL's one-shot EVP verification, and
 * builtInPublicKey decodes the key compiled in through a macro.
 */
#include "updates/PackageVerifier.h"

#include <QCryptographicHash>
#include <QFile>
#include <memory>
#include <openssl/evp.h>

namespace PackageVerifier {

bool signatureMatches(const QByteArray &publicKey, const uchar *message, size_t size, const QByteArray &signature)
{
    // Lengths other than 32 and 64 bytes are rejected before OpenSSL sees them.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                    size_t(publicKey.size())),
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest type is null.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 signs the message itself, in one pass.
    static const unsigned char empty = 0;
    // A zero-length message still gets a non-null pointer.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), size ? message : &empty, size) == 1;
}

Outcome check(const QString &path, const UpdateRelease &release, const QByteArray &publicKey)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Outcome::unreadable;
    // The size is compared first, so a wrong-sized file is never hashed.
    if (file.size() != release.sizeBytes)
        return Outcome::sizeMismatch;

    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the file to its end and returns false on a read error.
    if (!hash.addData(&file))
        return Outcome::unreadable;
    if (hash.result() != release.sha256)
        return Outcome::checksumMismatch;

    // Mapped rather than read: the whole package is the signed message.
    const uchar *bytes = file.map(0, file.size());
    if (!bytes)
        return Outcome::unreadable;
    const bool signedByUs = signatureMatches(publicKey, bytes, size_t(file.size()), release.signature);
    // The mapping is released before the result is returned.
    file.unmap(const_cast<uchar *>(bytes));
    return signedByUs ? Outcome::verified : Outcome::badSignature;
}

QByteArray builtInPublicKey()
{
    return QByteArray::fromBase64(QByteArrayLiteral(TOVRIKA_UPDATE_PUBLIC_KEY));
}

} // namespace PackageVerifier

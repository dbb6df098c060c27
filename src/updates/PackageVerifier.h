#pragma once
// Checks a downloaded package against what the feed announced: its size, its SHA-256 and the
// Ed25519 signature over its bytes, made with the key whose public half is built into the
// program. Safe to call on a worker thread.

#include "updates/UpdateRelease.h"

#include <QByteArray>
#include <QString>

namespace PackageVerifier {

enum class Outcome { verified, unreadable, sizeMismatch, checksumMismatch, badSignature };

Outcome check(const QString &path, const UpdateRelease &release, const QByteArray &publicKey);

// Ed25519 over `message` with a raw 32-byte public key.
bool signatureMatches(const QByteArray &publicKey, const uchar *message, size_t size, const QByteArray &signature);

// The raw 32-byte key updates are signed with, set when the program is built.
QByteArray builtInPublicKey();

} // namespace PackageVerifier

#pragma once
// Why looking for, fetching or installing an update failed, with the text shown to the user.

#include "support/UserFacingError.h"

class UpdateError final : public UserFacingError {
public:
    enum class Kind {
        feedUnreachable, // no answer, or not a 200
        feedMalformed,   // not the JSON we expect, or an unusable field
        otherArchitecture,
        downloadFailed,  // the package could not be fetched (a cut download is kept to resume)
        sizeMismatch,
        checksumMismatch,
        badSignature,
        installRefused,  // the user did not give permission
        installFailed,
        cancelled,
    };

    UpdateError(Kind kind, QString description) : UserFacingError(std::move(description)), m_kind(kind) {}

    Kind kind() const { return m_kind; }
    QString domain() const override { return QStringLiteral("Updater"); }
    int code() const override { return int(m_kind); }

private:
    Kind m_kind;
};

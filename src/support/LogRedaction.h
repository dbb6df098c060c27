#pragma once
// Masks what must not leave the machine in a piece of the log: access, refresh and ID tokens,
// authorisation codes and verifiers, bearer credentials and e-mail addresses. Used before the
// log tail is sent as diagnostics.

#include <QString>

namespace LogRedaction {
// The text with every secret replaced by "[masked]" and every e-mail address by "[email]".
QString redact(const QString &text);
} // namespace LogRedaction

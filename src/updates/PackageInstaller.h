#pragma once
// Hands a verified Debian package to the system: "pkexec apt-get install -y <file>", which
// asks the user for permission, or, where pkexec is missing, the desktop's software centre
// through xdg-open. The program never runs anything as root by itself.

#include <QString>
#include <qcorotask.h>

namespace PackageInstaller {

struct Commands {
    QString pkexec = QStringLiteral("pkexec");
    QString aptGet = QStringLiteral("/usr/bin/apt-get");
    QString opener = QStringLiteral("xdg-open");
};

enum class Outcome {
    installed,             // apt-get installed it: the program can relaunch
    handedToSoftwareCentre // the user finishes the install there
};

// Throws UpdateError: installRefused when permission was not given, installFailed otherwise.
QCoro::Task<Outcome> install(QString packagePath, Commands commands);

} // namespace PackageInstaller

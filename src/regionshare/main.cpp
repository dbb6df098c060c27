// Tovrika Region Share: frames a part of the screen and mirrors it live into a window that
// meeting tools can share. Takes no arguments.

#include "regionshare/CaptureBackend.h"
#include "regionshare/RegionShareApp.h"
#include "regionshare/Texts.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char **argv)
{
    CaptureBackends::prepareQt(QProcessEnvironment::systemEnvironment());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovrika Region Share"));
    QApplication::setDesktopFileName(QStringLiteral("tovrika-region-share"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("tovrika-region-share"), QIcon(QStringLiteral(":/regionshare/tovrika-region-share.svg"))));
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::setLayoutDirection(Texts::layoutDirection());

    RegionShareApp regionShare;
    regionShare.start();
    return app.exec();
}

#pragma once
// Region Share's lines in the user's Tovrika log ($XDG_STATE_HOME/Tovrika/Tovrika.log): the
// UTC time, a blank, "region share: " and the message. Never fails towards the caller; any
// thread may write.

#include <QString>

namespace RegionShareLog {
QString path();
void write(const QString &message);
} // namespace RegionShareLog

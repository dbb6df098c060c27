#include "platform/linux/DesktopEntry.h"

#include <gtest/gtest.h>

// Each character the Exec rules reserve is escaped once for the quoting and once more for the
// string value, so the launcher hands the program exactly its own path.
TEST(DesktopEntry, ExecArgumentsKeepBlanksQuotesDollarsAndPercents)
{
    const struct {
        const char *path;
        const char *written;
    } cases[] = {
        {"/usr/bin/tovrika", R"("/usr/bin/tovrika")"},
        {"/home/ana/My Apps/tovrika", R"("/home/ana/My Apps/tovrika")"},
        {R"(/opt/"q"/tovrika)", R"("/opt/\\"q\\"/tovrika")"},
        {"/opt/$HOME/`x`/tovrika", R"("/opt/\\$HOME/\\`x\\`/tovrika")"},
        {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
        {"/opt/100%/tovrika %u", R"("/opt/100%%/tovrika %%u")"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DesktopEntry::execArgument(QString::fromUtf8(c.path)), QString::fromUtf8(c.written)) << c.path;
}

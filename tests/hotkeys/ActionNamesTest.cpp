/*
 * Checks that command names and actions map one to one. Each raw action value from 1 to 9 must get
 * a distinct, non-empty name that converts back to it, and all() must list nine. Lookup is
 * case-sensitive and rejects an empty name.
 */
#include "hotkeys/ActionNames.h"

#include <QSet>
#include <gtest/gtest.h>

TEST(ActionNames, EveryActionHasOneNameThatLeadsBack)
{
    QSet<QString> seen;
    for (quint32 raw = 1; raw <= 9; ++raw) {
        const auto action = HotKeys::Action(raw);
        const QString name = ActionNames::commandName(action);
        ASSERT_FALSE(name.isEmpty()) << raw;
        EXPECT_FALSE(seen.contains(name)) << name.toStdString();
        seen.insert(name);
        EXPECT_EQ(ActionNames::fromCommandName(name), action) << name.toStdString();
    }
    EXPECT_EQ(ActionNames::all().size(), 9);
    EXPECT_EQ(ActionNames::fromCommandName(QStringLiteral("record-area")), HotKeys::Action::toggleAreaRecording);
    EXPECT_EQ(ActionNames::fromCommandName(QStringLiteral("Record-Area")), std::nullopt);
    EXPECT_EQ(ActionNames::fromCommandName(QString()), std::nullopt);
}

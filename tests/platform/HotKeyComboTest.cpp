/*
 * Tests HotKeyCombo, a key code plus modifier bits, against each form it takes: display text in
 * the desktop's notation, an optional QKeySequence for menus, conversion from Qt key presses and
 * raw key codes, and a JSON object of two unsigned fields. One loop walks all 256 low key codes so
 * the name table and the Qt key mapping stay in step.
 */
#include "platform/HotKeyCombo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {
// Short aliases keep the case tables on one line each.
constexpr quint32 cmd = HotKeyCombo::command;
constexpr quint32 shift = HotKeyCombo::shift;
constexpr quint32 opt = HotKeyCombo::option;
constexpr quint32 ctrl = HotKeyCombo::control;
} // namespace

// Modifiers are written Ctrl, Alt, Shift, Super whatever bits are set, and a code with no name
// falls back to "key" and its decimal value, as 4000000000 shows.
TEST(HotKeyCombo, DisplayIsTheDesktopsNotationWithModifiersInFixedOrder)
{
    const struct {
        HotKeyCombo combo;
        const char *expected;
    } cases[] = {
        {{22, opt | shift}, "Alt+Shift+6"},
        {{0, ctrl | cmd}, "Ctrl+Super+A"},
        {{1, cmd | shift}, "Shift+Super+S"},
        {{50, cmd | shift | opt | ctrl}, "Ctrl+Alt+Shift+Super+`"},
        {{53, opt}, "Alt+Esc"},
        {{49, ctrl}, "Ctrl+Space"},
        {{36, cmd}, "Super+Return"},
        {{51, opt}, "Alt+Backspace"},
        {{123, ctrl}, "Ctrl+Left"},
        {{111, 0}, "F12"},
        {{4000000000u, cmd}, "Super+key4000000000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.combo.display(), QString::fromUtf8(c.expected)) << c.combo.keyCode;
    // The tray menu writes its hints the same way.
    EXPECT_EQ(HotKeyCombo::nativeText(Qt::MetaModifier | Qt::ControlModifier, Qt::Key_A), QStringLiteral("Ctrl+Super+A"));
}

// Letters, digits, backslash and the arrow Left get a sequence; Space (49), code 122, code 109,
// Esc (53) and the unnamed 200 get none.
TEST(HotKeyCombo, MenuShortcutOnlyForSingleCharacterNames)
{
    EXPECT_EQ(HotKeyCombo({22, opt | shift}).keyboardShortcut(), QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_6));
    EXPECT_EQ(HotKeyCombo({0, ctrl | cmd}).keyboardShortcut(), QKeySequence(Qt::CTRL | Qt::META | Qt::Key_A));
    EXPECT_EQ(HotKeyCombo({123, cmd}).keyboardShortcut(), QKeySequence(Qt::META | Qt::Key_Left));
    EXPECT_EQ(HotKeyCombo({42, opt}).keyboardShortcut(), QKeySequence(Qt::ALT | Qt::Key_Backslash));
    for (const quint32 noShortcut : {49u, 122u, 109u, 53u, 200u})
        EXPECT_EQ(HotKeyCombo({noShortcut, cmd}).keyboardShortcut(), std::nullopt) << noShortcut;
}

// Shift alone or no modifier is refused, since such a combo would swallow ordinary typing;
// Control, Alt or Meta makes it acceptable.
TEST(HotKeyCombo, FromKeyPressNeedsControlOptionOrCommand)
{
    EXPECT_EQ(HotKeyCombo::from(Qt::ShiftModifier, Qt::Key_A), std::nullopt);
    EXPECT_EQ(HotKeyCombo::from(Qt::NoModifier, Qt::Key_A), std::nullopt);
    EXPECT_EQ(HotKeyCombo::from(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_4), HotKeyCombo({21, 0x0300}));
    // With Shift held a US layout reports the shifted symbol; it still means the digit key.
    EXPECT_EQ(HotKeyCombo::from(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_Dollar), HotKeyCombo({21, 0x0300}));
    // Control with Alt yields modifier bits 0x1800, and Meta with Shift 0x0300 above, both as from
    // builds them.
    EXPECT_EQ(HotKeyCombo::from(Qt::ControlModifier | Qt::AltModifier, Qt::Key_A), HotKeyCombo({0, 0x1800}));
    EXPECT_EQ(HotKeyCombo::from(Qt::AltModifier, Qt::Key_F5), HotKeyCombo({96, opt}));
    // A Qt key with no key code of its own, such as MediaPlay, gives nullopt even with a valid
    // modifier.
    EXPECT_EQ(HotKeyCombo::from(Qt::AltModifier, Qt::Key_MediaPlay), std::nullopt);
    EXPECT_EQ(HotKeyCombo::fromKeyCode(Qt::ControlModifier, 49), HotKeyCombo({49, ctrl}));
    // fromKeyCode keeps the same modifier rule for a raw code: Shift alone is refused here too.
    EXPECT_EQ(HotKeyCombo::fromKeyCode(Qt::ShiftModifier, 49), std::nullopt);
}

// For every named code with a menu sequence, keyCodeForQtKey must lead back to the same code, so
// the two tables cannot drift apart.
TEST(HotKeyCombo, EveryNamedKeyComesBackFromItsQtKey)
{
    int named = 0;
    for (quint32 code = 0; code < 256; ++code) {
        if (!HotKeyCombo::keyName(code))
            continue;
        ++named;
        const auto shortcut = HotKeyCombo({code, 0}).keyboardShortcut();
        if (shortcut) {
            EXPECT_EQ(HotKeyCombo::keyCodeForQtKey((*shortcut)[0].key()), code) << code;
        }
    }
    // Pins the number of named codes below 256, so adding or dropping a name fails here until the
    // count is changed.
    EXPECT_EQ(named, 67);
}

// JSON numbers are doubles, so the parser must check the range and integrality itself.
TEST(HotKeyCombo, JsonHasTwoUnsignedFieldsAndRejectsAnythingElse)
{
    const HotKeyCombo combo{25, 0x0A00};
    EXPECT_EQ(QJsonDocument(combo.toJson()).toJson(QJsonDocument::Compact), QByteArray(R"({"keyCode":25,"modifiers":2560})"));
    EXPECT_EQ(HotKeyCombo::fromJson(combo.toJson()), combo);
    // 4294967295 is the largest quint32 and is accepted; 4294967296 just above it is among the
    // rejects.
    EXPECT_EQ(HotKeyCombo::fromJson(QJsonObject{{"keyCode", 4294967295.0}, {"modifiers", 0}}), HotKeyCombo({4294967295u, 0}));

    // Rejected in turn: a missing field, a negative, a fraction, a value past 32 bits, a string, a
    // bare number and an array.
    const QJsonValue bad[] = {
        QJsonObject{{"keyCode", 1}},
        QJsonObject{{"keyCode", -1}, {"modifiers", 0}},
        QJsonObject{{"keyCode", 1.5}, {"modifiers", 0}},
        QJsonObject{{"keyCode", 4294967296.0}, {"modifiers", 0}},
        QJsonObject{{"keyCode", "1"}, {"modifiers", 0}},
        QJsonValue(3),
        QJsonArray({1, 2}),
    };
    for (const QJsonValue &value : bad)
        EXPECT_EQ(HotKeyCombo::fromJson(value), std::nullopt) << QJsonDocument::fromVariant(value.toVariant()).toJson().constData();
}

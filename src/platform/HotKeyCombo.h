#pragma once
// One key combination: a virtual key code in the stored numbering (0 = A, 18 = 1, 53 = Escape,
// ...) and a modifier mask (command 0x0100, shift 0x0200, option 0x0800, control 0x1000).
// Command is the Super key here, option is Alt.

#include <QJsonObject>
#include <QJsonValue>
#include <QKeySequence>
#include <QString>
#include <optional>

struct HotKeyCombo {
    static constexpr quint32 command = 0x0100;
    static constexpr quint32 shift = 0x0200;
    static constexpr quint32 option = 0x0800;
    static constexpr quint32 control = 0x1000;

    static constexpr quint32 escapeKeyCode = 53;
    // Print Screen, which takes the stored code of F13 as on other keyboards.
    static constexpr quint32 printKeyCode = 105;

    quint32 keyCode = 0;
    quint32 modifiers = 0;

    bool operator==(const HotKeyCombo &) const = default;

    // As Linux desktops write it: "Ctrl+", "Alt+", "Shift+", "Super+" in that order for the held
    // modifiers, then the key as Qt names it ("Alt+Shift+6", "Ctrl+Super+A", "Alt+Esc"), or
    // "key<code>" for a key Qt has no name for.
    QString display() const;
    // The same notation for a modifier set and a Qt key (the tray menu's hints).
    static QString nativeText(Qt::KeyboardModifiers held, Qt::Key key);
    static QString modifierText(Qt::KeyboardModifiers held);
    Qt::KeyboardModifiers heldModifiers() const;
    // A menu shortcut when the key's name is a single character; nothing otherwise.
    std::optional<QKeySequence> keyboardShortcut() const;

    // The combination of a key with these modifiers held; nothing unless control, option or
    // command is held. A press is better read from its native key code (HotKeys::comboForPress):
    // the Qt key is the character the layout makes, which Shift changes.
    static std::optional<HotKeyCombo> fromKeyCode(Qt::KeyboardModifiers held, quint32 keyCode);
    static std::optional<HotKeyCombo> from(Qt::KeyboardModifiers held, int qtKey);

    QJsonObject toJson() const;
    // Nothing unless both fields are unsigned 32-bit integers.
    static std::optional<HotKeyCombo> fromJson(const QJsonValue &value);

    // The key-name table: letters, digits, punctuation, Space, Return, Tab, Delete, arrows, F1–F12.
    static std::optional<QString> keyName(quint32 keyCode);
    // The virtual key a Qt key stands for; shifted symbols of a US layout count as their key.
    static std::optional<quint32> keyCodeForQtKey(int qtKey);
};

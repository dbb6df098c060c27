/*
 * Converts the stored form of a hotkey (a key code and a modifier mask) to and from Qt keys,
 * display text, key sequences and JSON. Three static tables pair stored codes with names and Qt
 * keys; tables() builds hash lookups from them once, and every conversion reads those lookups. A
 * combination needs Control, Alt or Meta; Shift alone does not make one.
 */
#include "platform/HotKeyCombo.h"

#include <QHash>
#include <cmath>
#include <limits>

namespace {

// One named key: its stored code, its display name and its Qt key.
struct KeyEntry {
    quint32 keyCode;
    const char16_t *name;
    Qt::Key qtKey;
};

// The named keys of the display text, with the Qt key each stands for.
constexpr KeyEntry namedKeys[] = {
    {0, u"A", Qt::Key_A},   {11, u"B", Qt::Key_B},  {8, u"C", Qt::Key_C},   {2, u"D", Qt::Key_D},
    {14, u"E", Qt::Key_E},  {3, u"F", Qt::Key_F},   {5, u"G", Qt::Key_G},   {4, u"H", Qt::Key_H},
    {34, u"I", Qt::Key_I},  {38, u"J", Qt::Key_J},  {40, u"K", Qt::Key_K},  {37, u"L", Qt::Key_L},
    {46, u"M", Qt::Key_M},  {45, u"N", Qt::Key_N},  {31, u"O", Qt::Key_O},  {35, u"P", Qt::Key_P},
    {12, u"Q", Qt::Key_Q},  {15, u"R", Qt::Key_R},  {1, u"S", Qt::Key_S},   {17, u"T", Qt::Key_T},
    {32, u"U", Qt::Key_U},  {9, u"V", Qt::Key_V},   {13, u"W", Qt::Key_W},  {7, u"X", Qt::Key_X},
    {16, u"Y", Qt::Key_Y},  {6, u"Z", Qt::Key_Z},
    {29, u"0", Qt::Key_0},  {18, u"1", Qt::Key_1},  {19, u"2", Qt::Key_2},  {20, u"3", Qt::Key_3},
    {21, u"4", Qt::Key_4},  {23, u"5", Qt::Key_5},  {22, u"6", Qt::Key_6},  {26, u"7", Qt::Key_7},
    {28, u"8", Qt::Key_8},  {25, u"9", Qt::Key_9},
    {27, u"-", Qt::Key_Minus},        {24, u"=", Qt::Key_Equal},       {33, u"[", Qt::Key_BracketLeft},
    {30, u"]", Qt::Key_BracketRight}, {41, u";", Qt::Key_Semicolon},   {39, u"'", Qt::Key_Apostrophe},
    {43, u",", Qt::Key_Comma},        {47, u".", Qt::Key_Period},      {44, u"/", Qt::Key_Slash},
    {50, u"`", Qt::Key_QuoteLeft},    {42, u"\\", Qt::Key_Backslash},
    {49, u"Space", Qt::Key_Space},    {36, u"↩", Qt::Key_Return},      {48, u"⇥", Qt::Key_Tab},
    {51, u"⌫", Qt::Key_Backspace},
    {123, u"←", Qt::Key_Left},        {124, u"→", Qt::Key_Right},      {125, u"↓", Qt::Key_Down},
    {126, u"↑", Qt::Key_Up},
    {122, u"F1", Qt::Key_F1},  {120, u"F2", Qt::Key_F2},  {99, u"F3", Qt::Key_F3},   {118, u"F4", Qt::Key_F4},
    {96, u"F5", Qt::Key_F5},   {97, u"F6", Qt::Key_F6},   {98, u"F7", Qt::Key_F7},   {100, u"F8", Qt::Key_F8},
    {101, u"F9", Qt::Key_F9},  {109, u"F10", Qt::Key_F10}, {103, u"F11", Qt::Key_F11}, {111, u"F12", Qt::Key_F12},
};

// Keys without a name in the table whose stored code is still known; they display as Qt names
// them ("Esc", "Del").
constexpr std::pair<Qt::Key, quint32> unnamedKeys[] = {
    {Qt::Key_Escape, HotKeyCombo::escapeKeyCode}, {Qt::Key_Delete, 117}, {Qt::Key_Home, 115},
    {Qt::Key_End, 119}, {Qt::Key_PageUp, 116}, {Qt::Key_PageDown, 121}, {Qt::Key_Print, HotKeyCombo::printKeyCode},
};

// What Qt reports for a press when only the character is known: the symbols Shift gives on a
// US layout count as their key.
constexpr std::pair<Qt::Key, quint32> shiftedSymbols[] = {
    {Qt::Key_Exclam, 18},      {Qt::Key_At, 19},           {Qt::Key_NumberSign, 20}, {Qt::Key_Dollar, 21},
    {Qt::Key_Percent, 23},     {Qt::Key_AsciiCircum, 22},  {Qt::Key_Ampersand, 26},  {Qt::Key_Asterisk, 28},
    {Qt::Key_ParenLeft, 25},   {Qt::Key_ParenRight, 29},   {Qt::Key_Underscore, 27}, {Qt::Key_Plus, 24},
    {Qt::Key_BraceLeft, 33},   {Qt::Key_BraceRight, 30},   {Qt::Key_Colon, 41},      {Qt::Key_QuoteDbl, 39},
    {Qt::Key_Less, 43},        {Qt::Key_Greater, 47},      {Qt::Key_Question, 44},   {Qt::Key_AsciiTilde, 50},
    {Qt::Key_Bar, 42},         {Qt::Key_Backtab, 48},      {Qt::Key_Enter, 36},
    {Qt::Key_SysReq, HotKeyCombo::printKeyCode}, // Alt+Print
};

// names covers only the named keys; qtKeyOfCode adds the unnamed keys; codeOfQtKey also takes the
// shifted symbols. Those map only towards stored codes, so a code still displays as its unshifted
// key.
struct Tables {
    QHash<quint32, QString> names;
    QHash<quint32, Qt::Key> qtKeyOfCode;
    QHash<int, quint32> codeOfQtKey;
};

const Tables &tables()
{
    // A function-local static is built on the first call, and the language makes that
    // initialization thread-safe.
    static const Tables built = [] {
        Tables t;
        for (const KeyEntry &entry : namedKeys) {
            t.names.insert(entry.keyCode, QString::fromUtf16(entry.name));
            t.qtKeyOfCode.insert(entry.keyCode, entry.qtKey);
            t.codeOfQtKey.insert(entry.qtKey, entry.keyCode);
        }
        for (const auto &[qtKey, keyCode] : unnamedKeys) {
            t.qtKeyOfCode.insert(keyCode, qtKey);
            t.codeOfQtKey.insert(qtKey, keyCode);
        }
        // A press reported as Qt::Key_Exclam maps to code 18, the same code as "1".
        for (const auto &[qtKey, keyCode] : shiftedSymbols)
            t.codeOfQtKey.insert(qtKey, keyCode);
        return t;
    }();
    return built;
}

std::optional<quint32> unsigned32(const QJsonValue &value)
{
    // JSON numbers are doubles. A non-number, a negative, anything above the quint32 maximum, or a
    // fraction such as 3.5 gives nothing.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number < 0 || number > double(std::numeric_limits<quint32>::max()) || std::floor(number) != number)
        return std::nullopt;
    return quint32(number);
}

} // namespace

QString HotKeyCombo::display() const
{
    // A code with a Qt key shows in Qt's native text; any other code shows as "key" plus its
    // number, so code 200 with control held becomes "Ctrl+key200".
    const auto qtKey = tables().qtKeyOfCode.constFind(keyCode);
    if (qtKey != tables().qtKeyOfCode.constEnd())
        return nativeText(heldModifiers(), *qtKey);
    return modifierText(heldModifiers()) + QStringLiteral("key") + QString::number(keyCode);
}

QString HotKeyCombo::nativeText(Qt::KeyboardModifiers held, Qt::Key key)
{
    // The modifiers come from modifierText rather than QKeySequence, so their order and the Super
    // name follow this file.
    return modifierText(held) + QKeySequence(key).toString(QKeySequence::NativeText);
}

QString HotKeyCombo::modifierText(Qt::KeyboardModifiers held)
{
    // Qt would write Meta first and call it "Meta"; Linux desktops write Super, after Shift.
    QString text;
    // The order is fixed: Ctrl, Alt, Shift, Super. Meta+Shift+A gives "Shift+Super+A".
    if (held & Qt::ControlModifier)
        text += QStringLiteral("Ctrl+");
    if (held & Qt::AltModifier)
        text += QStringLiteral("Alt+");
    if (held & Qt::ShiftModifier)
        text += QStringLiteral("Shift+");
    if (held & Qt::MetaModifier)
        text += QStringLiteral("Super+");
    return text;
}

Qt::KeyboardModifiers HotKeyCombo::heldModifiers() const
{
    // The stored bits control, option, shift and command become Qt modifiers; any other bits are
    // dropped.
    Qt::KeyboardModifiers held;
    if (modifiers & control)
        held |= Qt::ControlModifier;
    if (modifiers & option)
        held |= Qt::AltModifier;
    if (modifiers & shift)
        held |= Qt::ShiftModifier;
    if (modifiers & command)
        held |= Qt::MetaModifier;
    return held;
}

std::optional<QKeySequence> HotKeyCombo::keyboardShortcut() const
{
    // Only keys whose name is one character long get a sequence. That excludes "Space", F1 to F12
    // and the unnamed keys, while the single-character arrow, Return, Tab and Backspace names
    // pass.
    const auto name = keyName(keyCode);
    if (!name || name->size() != 1)
        return std::nullopt;
    return QKeySequence(QKeyCombination(heldModifiers(), tables().qtKeyOfCode.value(keyCode)));
}

std::optional<HotKeyCombo> HotKeyCombo::from(Qt::KeyboardModifiers held, int qtKey)
{
    const auto code = keyCodeForQtKey(qtKey);
    // A Qt key absent from all three tables gives nothing.
    if (!code)
        return std::nullopt;
    return fromKeyCode(held, *code);
}

std::optional<HotKeyCombo> HotKeyCombo::fromKeyCode(Qt::KeyboardModifiers held, quint32 keyCode)
{
    // Shift is added only after the check, so no modifier or Shift alone gives nothing.
    // Ctrl+Shift+A gives control|shift.
    quint32 mask = 0;
    if (held & Qt::ControlModifier)
        mask |= control;
    if (held & Qt::AltModifier)
        mask |= option;
    if (held & Qt::MetaModifier)
        mask |= command;
    if (mask == 0)
        return std::nullopt;
    if (held & Qt::ShiftModifier)
        mask |= shift;
    return HotKeyCombo{keyCode, mask};
}

QJsonObject HotKeyCombo::toJson() const
{
    // Written as qint64 so the full quint32 range survives as a JSON number.
    return QJsonObject{{QStringLiteral("keyCode"), qint64(keyCode)}, {QStringLiteral("modifiers"), qint64(modifiers)}};
}

std::optional<HotKeyCombo> HotKeyCombo::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto code = unsigned32(object.value(QStringLiteral("keyCode")));
    const auto mask = unsigned32(object.value(QStringLiteral("modifiers")));
    // Both fields must be valid. The mask is not checked against known bits, so any quint32
    // round-trips.
    if (!code || !mask)
        return std::nullopt;
    return HotKeyCombo{*code, *mask};
}

std::optional<QString> HotKeyCombo::keyName(quint32 keyCode)
{
    const auto &names = tables().names;
    const auto it = names.constFind(keyCode);
    // Only the named keys have names.
    return it == names.constEnd() ? std::nullopt : std::optional(*it);
}

std::optional<quint32> HotKeyCombo::keyCodeForQtKey(int qtKey)
{
    const auto &codes = tables().codeOfQtKey;
    const auto it = codes.constFind(qtKey);
    // Covers the named and unnamed keys and the shifted symbols.
    return it == codes.constEnd() ? std::nullopt : std::optional(*it);
}

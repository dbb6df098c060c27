#pragma once
// System-wide hotkeys: a key with modifiers that reaches this program whichever window has the
// keyboard. Keys use the stored virtual key numbering and modifier mask of HotKeyCombo; the
// implementation maps them to the desktop's own keys.

#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

// Who a registration belongs to: a four-character signature and a number within it.
struct HotKeyId {
    quint32 signature = 0;
    quint32 id = 0;
    bool operator==(const HotKeyId &) const = default;
};

// Four characters packed big-endian, so 'TVKH' reads as written.
constexpr quint32 hotKeySignature(const char (&text)[5])
{
    return (quint32(quint8(text[0])) << 24) | (quint32(quint8(text[1])) << 16) | (quint32(quint8(text[2])) << 8)
        | quint32(quint8(text[3]));
}

class GlobalKeyGrabber {
public:
    using Handle = quint64;
    // Handlers are asked in the order they were added; one answers true when the press was its
    // own, which ends the search.
    using PressHandler = std::function<bool(HotKeyId pressed)>;

    struct Registration {
        Handle handle = 0; // 0: refused
        int status = 0;    // 0 on success, otherwise the system's reason for refusing
    };

    // Status of a key this keyboard cannot type.
    static constexpr int noSuchKey = -1;
    // Status of every registration when the desktop offers no global hotkeys (no X11 display).
    static constexpr int unavailable = -2;

    virtual ~GlobalKeyGrabber() = default;

    // False when no registration can ever succeed here (see `unavailable`).
    virtual bool available() const { return true; }
    // The stored key code of the key that sends this native key code (an X keycode), read from
    // the key's unshifted symbol, so Shift or the layout's symbols do not change which key it is.
    virtual std::optional<quint32> keyCodeForNativeKey(quint32 nativeKeyCode) const
    {
        Q_UNUSED(nativeKeyCode);
        return std::nullopt;
    }

    // Takes the combination for this program. Another program already holding it is a refusal.
    // Registering the same combination twice in this program keeps one system grab; a press then
    // carries the id of the newest live registration. `description` says what the key does, in
    // the interface's language: desktops that list each program's shortcuts in their settings
    // show it there (empty for a key that is never listed).
    virtual Registration registerHotKey(quint32 keyCode, quint32 modifiers, HotKeyId id, const QString &description) = 0;
    virtual void unregisterHotKey(Handle handle) = 0;

    // Presses are delivered on the main thread, while the event is being answered.
    virtual int addPressHandler(PressHandler handler) = 0;
    virtual void removePressHandler(int token) = 0;
};

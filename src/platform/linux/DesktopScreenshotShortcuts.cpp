/*
 * Finds the key combinations the running desktop already uses for screenshots. screenshotShortcuts
 * picks the source from XDG_CURRENT_DESKTOP: the kglobalshortcutsrc file on KDE, GSettings keys on
 * GNOME-like desktops, nothing elsewhere. Both readers turn each shortcut text into a HotKeyCombo
 * through fromKdeShortcut, with GTK accelerators first rewritten into Qt's portable text, and keep
 * each combination once. An empty list means the source was read and holds no usable shortcut;
 * nothing means the source could not be read or knows none of the places looked at.
 */
#include "platform/linux/DesktopScreenshotShortcuts.h"

// GLib names a struct field "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "support/XdgPaths.h"

#include <QFile>
#include <QKeySequence>
#include <QRegularExpression>
#include <QTextStream>

namespace {

// A GSettings schema id and the key within it that holds key bindings.
struct Binding {
    const char *schema;
    const char *key;
};

// Where GNOME (the shell, and the settings daemon before it) and Cinnamon keep them.
constexpr Binding kScreenshotBindings[] = {
    {"org.gnome.shell.keybindings", "show-screenshot-ui"},
    {"org.gnome.shell.keybindings", "screenshot"},
    {"org.gnome.shell.keybindings", "screenshot-window"},
    {"org.gnome.settings-daemon.plugins.media-keys", "screenshot"},
    {"org.gnome.settings-daemon.plugins.media-keys", "window-screenshot"},
    {"org.gnome.settings-daemon.plugins.media-keys", "area-screenshot"},
    {"org.gnome.settings-daemon.plugins.media-keys", "screenshot-clip"},
    {"org.gnome.settings-daemon.plugins.media-keys", "window-screenshot-clip"},
    {"org.gnome.settings-daemon.plugins.media-keys", "area-screenshot-clip"},
    {"org.cinnamon.desktop.keybindings.media-keys", "screenshot"},
    {"org.cinnamon.desktop.keybindings.media-keys", "window-screenshot"},
    {"org.cinnamon.desktop.keybindings.media-keys", "area-screenshot"},
    {"org.cinnamon.desktop.keybindings.media-keys", "screenshot-clip"},
    {"org.cinnamon.desktop.keybindings.media-keys", "window-screenshot-clip"},
    {"org.cinnamon.desktop.keybindings.media-keys", "area-screenshot-clip"},
};

// The screenshot tool's sections of kglobalshortcutsrc, current and older.
const QStringList kKdeSections = {QStringLiteral("[org.kde.spectacle.desktop]"), QStringLiteral("[spectacle]")};

// Qt's modifiers map onto the stored mask: Ctrl to control, Alt to option, Shift to shift, Meta to
// command; "Meta+Shift+S" gets mask 0x0100 | 0x0200 = 0x0300.
std::optional<HotKeyCombo> fromQtSequence(const QKeySequence &sequence)
{
    // Sequences of several chords ("Ctrl+K, Ctrl+S") and empty ones give nothing.
    if (sequence.count() != 1)
        return std::nullopt;
    const QKeyCombination combination = sequence[0];
    // A key without a stored code gives nothing, whatever the modifiers.
    const auto code = HotKeyCombo::keyCodeForQtKey(combination.key());
    if (!code)
        return std::nullopt;
    quint32 mask = 0;
    const Qt::KeyboardModifiers held = combination.keyboardModifiers();
    if (held & Qt::ControlModifier)
        mask |= HotKeyCombo::control;
    if (held & Qt::AltModifier)
        mask |= HotKeyCombo::option;
    if (held & Qt::ShiftModifier)
        mask |= HotKeyCombo::shift;
    if (held & Qt::MetaModifier)
        mask |= HotKeyCombo::command;
    return HotKeyCombo{*code, mask};
}

// Bindings are usually string arrays, some keys hold a single string; a value of any other type
// gives an empty list.
QStringList gsettingsTexts(GSettings *settings, const char *key)
{
    QStringList texts;
    GVariant *value = g_settings_get_value(settings, key);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize count = 0;
        const gchar **strings = g_variant_get_strv(value, &count);
        for (gsize i = 0; i < count; ++i)
            texts << QString::fromUtf8(strings[i]);
        // The strings point into the variant, so only the array is freed here; the variant itself
        // is released below.
        g_free(strings);
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        texts << QString::fromUtf8(g_variant_get_string(value, nullptr));
    }
    g_variant_unref(value);
    return texts;
}

} // namespace

std::optional<HotKeyCombo> DesktopScreenshotShortcuts::fromGtkAccelerator(const QString &accelerator)
{
    // Only "<Name>" tokens at the very start are taken: "<Shift><Super>s" becomes "Shift+Meta+s".
    // An unknown modifier name rejects the whole accelerator.
    static const QRegularExpression modifier(QStringLiteral("<([A-Za-z0-9]+)>"));
    QStringList parts;
    QString rest = accelerator.trimmed();
    for (QRegularExpressionMatch match = modifier.match(rest); match.hasMatch() && match.capturedStart() == 0;
         match = modifier.match(rest)) {
        const QString name = match.captured(1).toLower();
        if (name == QLatin1String("shift"))
            parts << QStringLiteral("Shift");
        else if (name == QLatin1String("control") || name == QLatin1String("ctrl") || name == QLatin1String("primary"))
            parts << QStringLiteral("Ctrl");
        else if (name == QLatin1String("alt") || name == QLatin1String("mod1"))
            parts << QStringLiteral("Alt");
        else if (name == QLatin1String("super") || name == QLatin1String("meta") || name == QLatin1String("mod4"))
            parts << QStringLiteral("Meta");
        else
            return std::nullopt;
        // The match starts at 0, so dropping its length removes exactly the token just read.
        rest = rest.mid(match.capturedLength());
    }
    // An accelerator of modifiers alone has no key and gives nothing.
    if (rest.isEmpty())
        return std::nullopt;
    parts << rest;
    return fromKdeShortcut(parts.join(QLatin1Char('+')));
}

std::optional<HotKeyCombo> DesktopScreenshotShortcuts::fromKdeShortcut(const QString &shortcut)
{
    const QString text = shortcut.trimmed();
    // "none" is how the file marks a slot with no shortcut, in any letter case.
    if (text.isEmpty() || text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    // Text Qt cannot parse gives an empty sequence, which fromQtSequence rejects.
    return fromQtSequence(QKeySequence::fromString(text, QKeySequence::PortableText));
}

std::optional<QList<HotKeyCombo>> DesktopScreenshotShortcuts::readKdeFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives nothing rather than an empty list.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QTextStream in(&file);
    bool inSection = false;
    bool sectionFound = false;
    QList<HotKeyCombo> combos;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // A header line opens or closes the wanted part; only the listed headers, matched exactly
        // after trimming, count.
        if (line.startsWith(QLatin1Char('['))) {
            inSection = kKdeSections.contains(line);
            sectionFound = sectionFound || inSection;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Lines outside those sections, lines with no key before "=", and the section's
        // display-name entry carry no shortcut.
        if (!inSection || equals <= 0 || line.startsWith(QLatin1String("_k_friendly_name")))
            continue;
        // value: "<active shortcuts, tab-separated>,<default>,<description>"
        const QString active = line.mid(equals + 1).section(QLatin1Char(','), 0, 0);
        // "Print\tMeta+Shift+Print,Print,Capture Entire Desktop" gives the active part
        // "Print\tMeta+Shift+Print", so two shortcuts.
        for (const QString &shortcut : active.split(QLatin1Char('\t'), Qt::SkipEmptyParts)) {
            if (const auto combo = fromKdeShortcut(shortcut); combo && !combos.contains(*combo))
                combos << *combo;
        }
    }
    // A file without either section gives nothing; a section whose shortcuts are all unset gives
    // an empty list.
    if (!sectionFound)
        return std::nullopt;
    return combos;
}

std::optional<QList<HotKeyCombo>> DesktopScreenshotShortcuts::readGSettings()
{
    // With no installed schemas at all there is nothing to read.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return std::nullopt;
    bool anyKnown = false;
    QList<HotKeyCombo> combos;
    for (const Binding &binding : kScreenshotBindings) {
        // Schemas of desktops that are not installed are skipped; the lookup also searches parent
        // sources.
        GSettingsSchema *schema = g_settings_schema_source_lookup(source, binding.schema, TRUE);
        if (!schema)
            continue;
        if (g_settings_schema_has_key(schema, binding.key)) {
            anyKnown = true;
            GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
            for (const QString &text : gsettingsTexts(settings, binding.key)) {
                if (const auto combo = fromGtkAccelerator(text); combo && !combos.contains(*combo))
                    combos << *combo;
            }
            g_object_unref(settings);
        }
        g_settings_schema_unref(schema);
    }
    // Nothing when no listed schema has its key, as opposed to known keys that are all unbound,
    // which give an empty list.
    if (!anyKnown)
        return std::nullopt;
    return combos;
}

std::optional<QList<HotKeyCombo>> DesktopScreenshotShortcuts::screenshotShortcuts() const
{
    // The variable is a colon-separated list, lowercased here: "ubuntu:GNOME" gives ["ubuntu",
    // "gnome"] and so GSettings. KDE is checked before the GTK-based desktops.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (desktops.contains(QLatin1String("kde")))
        return readKdeFile(XdgPaths::configHome() + QStringLiteral("/kglobalshortcutsrc"));
    for (const char *name : {"gnome", "unity", "cinnamon", "x-cinnamon", "budgie", "pantheon"}) {
        if (desktops.contains(QLatin1String(name)))
            return readGSettings();
    }
    // Any other desktop, or none named, gives nothing.
    return std::nullopt;
}

/*
 * Checks how the shortcuts a desktop has already bound for screenshots are read into HotKeyCombo
 * values. GTK accelerator text and KDE shortcut text are parsed one string at a time. A KDE
 * kglobalshortcutsrc file is searched for the screenshot tool's section. GNOME keybindings are
 * read through GSettings from a schema compiled for the test. A notation that cannot be read gives
 * no combo, and a missing section, file or desktop gives no list, which the tests treat as the
 * desktop not saying.
 */
#include "TestSupport.h"
#include "platform/linux/DesktopScreenshotShortcuts.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// kPrint comes from the class itself, so these expectations follow whatever code it uses for
// Print; 1 is the code the combos give S, as the display test shows with "Shift+Super+S".
constexpr quint32 kPrint = HotKeyCombo::printKeyCode;
constexpr quint32 kKeyS = 1;
} // namespace

TEST(DesktopScreenshotShortcuts, ReadsGtkAndKdeNotations)
{
    // The gtk flag picks the parser: fromGtkAccelerator for the angle-bracket form,
    // fromKdeShortcut for the plus-joined form.
    struct Case {
        QString text;
        bool gtk;
        std::optional<HotKeyCombo> expected;
    };
    // <Primary> and <Ctrl> both read as control, <Alt> as option and <Super> or Meta as command;
    // "s" and "S" give the same code. An unknown modifier (<Hyper>), modifiers with no key, the
    // literal "none" and a key with no code (F13) each give nullopt.
    const QList<Case> cases = {
        {QStringLiteral("Print"), true, HotKeyCombo{kPrint, 0}},
        {QStringLiteral("<Shift>Print"), true, HotKeyCombo{kPrint, HotKeyCombo::shift}},
        {QStringLiteral("<Alt>Print"), true, HotKeyCombo{kPrint, HotKeyCombo::option}},
        {QStringLiteral("<Primary><Shift>s"), true, HotKeyCombo{kKeyS, HotKeyCombo::control | HotKeyCombo::shift}},
        {QStringLiteral("<Super><Shift>S"), true, HotKeyCombo{kKeyS, HotKeyCombo::command | HotKeyCombo::shift}},
        {QStringLiteral("<Ctrl><Alt>Print"), true, HotKeyCombo{kPrint, HotKeyCombo::control | HotKeyCombo::option}},
        {QStringLiteral("<Hyper>Print"), true, std::nullopt},
        {QStringLiteral("<Shift>"), true, std::nullopt},
        {QStringLiteral("Meta+Shift+Print"), false, HotKeyCombo{kPrint, HotKeyCombo::command | HotKeyCombo::shift}},
        {QStringLiteral("Meta+Print"), false, HotKeyCombo{kPrint, HotKeyCombo::command}},
        {QStringLiteral("none"), false, std::nullopt},
        {QStringLiteral("Ctrl+F13"), false, std::nullopt},
    };
    for (const Case &c : cases) {
        // The text is streamed on failure so the failing case can be told apart.
        const auto read = c.gtk ? DesktopScreenshotShortcuts::fromGtkAccelerator(c.text) : DesktopScreenshotShortcuts::fromKdeShortcut(c.text);
        EXPECT_EQ(read, c.expected) << c.text.toStdString();
    }
}

// Only the tool's own section counts; the [kwin] entry with Alt+F4 must not show up in the list.
TEST(DesktopScreenshotShortcuts, ReadsTheScreenshotToolsEntriesOfKglobalshortcutsrc)
{
    QTemporaryDir dir;
    // The directory is removed with its contents when the QTemporaryDir goes out of scope.
    const QString path = dir.filePath(QStringLiteral("kglobalshortcutsrc"));
    TestSupport::writeFile(path, "[kwin]\n"
                                 "Window Close=Alt+F4,Alt+F4,Close Window\n"
                                 "\n"
                                 "[org.kde.spectacle.desktop]\n"
                                 "_k_friendly_name=Spectacle\n"
                                 "ActiveWindowScreenShot=Meta+Print,Meta+Print,Capture Active Window\n"
                                 "FullScreenScreenShot=Shift+Print\tCtrl+Alt+P,Shift+Print,Capture Entire Desktop\n"
                                 "RectangularRegionScreenShot=none,Meta+Shift+Print,Capture Rectangular Region\n"
                                 "_launch=Print,Print,Launch Spectacle\n");
    const auto combos = DesktopScreenshotShortcuts::readKdeFile(path);
    ASSERT_TRUE(combos);
    // Only the first comma field, the active binding, is read: RectangularRegionScreenShot is
    // "none" there, so its Meta+Shift+Print default is skipped. A tab separates alternatives, so
    // FullScreenScreenShot gives both Shift+Print and Ctrl+Alt+P (code 35). _k_friendly_name gives
    // nothing, and the combos keep the order of the file.
    EXPECT_EQ(*combos, (QList<HotKeyCombo>{{kPrint, HotKeyCombo::command},
                                           {kPrint, HotKeyCombo::shift},
                                           {35, HotKeyCombo::control | HotKeyCombo::option},
                                           {kPrint, 0}}));

    // Without the screenshot tool's section, or without the file, the desktop does not say.
    TestSupport::writeFile(path, "[kwin]\nWindow Close=Alt+F4,Alt+F4,Close Window\n");
    // The same path is rewritten without the tool's section, so this checks the section test and
    // not a read failure.
    EXPECT_FALSE(DesktopScreenshotShortcuts::readKdeFile(path));
    EXPECT_FALSE(DesktopScreenshotShortcuts::readKdeFile(dir.filePath(QStringLiteral("missing"))));
}

// GSettings reads the schemas once per process, so this is the only test that reads them.
TEST(DesktopScreenshotShortcuts, ReadsGnomeKeybindingsFromGSettings)
{
    // The schema holds only defaults; the &lt; and &gt; entities are XML escapes for the angle
    // brackets of the GTK notation.
    QTemporaryDir dir;
    TestSupport::writeFile(dir.filePath(QStringLiteral("org.gnome.shell.keybindings.gschema.xml")),
                           R"(<schemalist>
  <schema id="org.gnome.shell.keybindings" path="/org/gnome/shell/keybindings/">
    <key name="show-screenshot-ui" type="as"><default>['Print']</default></key>
    <key name="screenshot" type="as"><default>['&lt;Shift&gt;Print']</default></key>
    <key name="screenshot-window" type="as"><default>['&lt;Alt&gt;Print', '&lt;Super&gt;&lt;Shift&gt;w']</default></key>
  </schema>
</schemalist>
)");
    // GSettings reads compiled schemas only, so the test stops here if glib-compile-schemas is
    // missing or rejects the XML.
    ASSERT_EQ(QProcess::execute(QStringLiteral("glib-compile-schemas"), {dir.path()}), 0);
    // The memory backend makes GSettings return the schema defaults and leaves the user's real
    // settings untouched.
    qputenv("GSETTINGS_SCHEMA_DIR", dir.path().toUtf8());
    qputenv("GSETTINGS_BACKEND", "memory");
    // The value is a colon-separated list; GNOME appearing anywhere in it is enough for the
    // keybindings to be read.
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");

    DesktopScreenshotShortcuts desktop;
    const auto combos = desktop.screenshotShortcuts();
    ASSERT_TRUE(combos);
    // Combos come key by key in order (show-screenshot-ui, screenshot, screenshot-window) and each
    // key's array in its own order; '<Super><Shift>w' gives code 13.
    EXPECT_EQ(*combos, (QList<HotKeyCombo>{{kPrint, 0},
                                           {kPrint, HotKeyCombo::shift},
                                           {kPrint, HotKeyCombo::option},
                                           {13, HotKeyCombo::command | HotKeyCombo::shift}}));

    // Other desktops do not say.
    qputenv("XDG_CURRENT_DESKTOP", "XFCE");
    // The same object now answers nullopt, so the desktop is checked at each call and not fixed at
    // construction.
    EXPECT_FALSE(desktop.screenshotShortcuts());
    // Unset so the variables do not leak into later tests in the same process.
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("GSETTINGS_BACKEND");
    qunsetenv("GSETTINGS_SCHEMA_DIR");
}

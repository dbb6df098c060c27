/*
 * Builds the tray menu as a list of MenuEntry values read from AppState and chosen by its phase.
 * The phase selects recording controls, a status line with quit for uploading, region selection or
 * processing, a sign-in wait, or the full idle menu. Each action is a lambda that holds the
 * AppState by reference and calls its recording, screenshot, publisher, session or account parts
 * when chosen, so the state must outlive the entries. Check marks, labels and shortcut hints are
 * fixed at build time, so a change only shows in a menu built afterwards.
 */
#include "ui/MenuContent.h"

#include "app/AccountActions.h"
#include "app/AppActions.h"
#include "app/AppState.h"
#include "app/Publisher.h"
#include "app/RecordingControl.h"
#include "app/ScreenshotFlows.h"
#include "app/SessionActions.h"
#include "hotkeys/HotKeys.h"
#include "support/AppVersion.h"
#include "platform/Screens.h"
#include "support/L10n.h"

#include <QCoreApplication>
#include <algorithm>

namespace {
using Kind = AppPhase::Kind;
using Action = HotKeys::Action;

QString tr(const char *english)
{
    // The source text is read as UTF-8, so labels can contain the ellipsis, dash and check-mark
    // characters used below.
    return L10n::tr(QString::fromUtf8(english));
}

void appendQuitBlock(QList<MenuEntry> &menu)
{
    menu << MenuEntry::separator()
         << MenuEntry::button(tr("Quit Tovrika"), [] { QCoreApplication::quit(); });
}

MenuEntry languageMenu(AppState &app)
{
    const auto marked = [&](const QString &title, const QString &code) {
        // The row whose code equals app.languageOverride() gets a "✓ " prefix.
        return app.languageOverride() == code ? QStringLiteral("✓ ") + title : title;
    };
    const auto choose = [&app](const QString &code) {
        // choose returns a new lambda that holds its own copy of the code, because the loop's
        // structured bindings end before any click.
        return [&app, code] { app.actions().chooseLanguage(code); };
    };
    QList<MenuEntry> rows{MenuEntry::button(marked(tr("System Default"), QString()), choose(QString())),
                          MenuEntry::separator()};
    for (const auto &[code, nativeName] : L10n::offeredLanguages())
        rows << MenuEntry::button(marked(nativeName, code), choose(code));
    return MenuEntry::submenu(tr("Language"), rows);
}

// The system default first, then every connected microphone. A stored microphone that is no
// longer connected stays stored, but the default row is the one checked.
MenuEntry microphonePicker(AppState &app)
{
    const QList<MediaDevice> devices = app.recording().audioInputDevices();
    const std::optional<QString> &stored = app.micDeviceID();
    // This is true only when an id is stored and a connected device has that same id.
    const bool storedIsListed = stored && std::any_of(devices.begin(), devices.end(),
                                                      [&](const MediaDevice &device) { return device.id == *stored; });
    // If a stored microphone is unplugged, the default row is checked, no device row is, and the
    // stored id stays until a row is chosen.
    QList<MenuEntry> rows{MenuEntry::choice(app.recording().systemDefaultMicrophoneLabel(), !storedIsListed,
                                            [&app] { app.setMicDeviceID(std::nullopt); })};
    for (const MediaDevice &device : devices) {
        // The id is copied into the lambda because `devices` is a local list gone once the menu is
        // built.
        rows << MenuEntry::choice(device.name, storedIsListed && *stored == device.id,
                                  [&app, id = device.id] { app.setMicDeviceID(id); });
    }
    return MenuEntry::submenu(tr("Microphone Device"), rows);
}

MenuEntry cameraPicker(AppState &app)
{
    const std::optional<QString> &stored = app.cameraDeviceID();
    // Unlike the microphone picker, a stored camera that is no longer listed leaves every row
    // unchecked: the default row is checked only when nothing is stored.
    QList<MenuEntry> rows{MenuEntry::choice(tr("Default Camera"), !stored, [&app] { app.setCameraDeviceID(std::nullopt); })};
    for (const MediaDevice &device : app.recording().cameraDevices()) {
        // Comparing the optional with a string is false when nothing is stored.
        rows << MenuEntry::choice(device.name, stored == device.id,
                                  [&app, id = device.id] { app.setCameraDeviceID(id); });
    }
    return MenuEntry::submenu(tr("Camera Device"), rows);
}

MenuEntry settingsMenu(AppState &app)
{
    QList<MenuEntry> corners;
    for (const auto &[title, value] : MenuContent::cameraCorners()) {
        // Titles come from cameraCorners untranslated and are looked up here. The init-capture
        // copies the corner value into the lambda.
        corners << MenuEntry::choice(L10n::tr(title), app.cameraCorner() == value,
                                     [&app, value = value] { app.setCameraCorner(value); });
    }

    QList<MenuEntry> settings{
        MenuEntry::toggle(tr("Record Microphone"), app.micEnabled(), [&app](bool on) { app.setMicEnabled(on); }),
        MenuEntry::toggle(tr("Record System Audio"), app.systemAudioEnabled(),
                          [&app](bool on) { app.setSystemAudioEnabled(on); }),
        microphonePicker(app),
        MenuEntry::submenu(tr("Camera Bubble"), corners),
    };
    // The camera device picker appears only when the bubble is not set to "off".
    if (app.cameraCorner() != QLatin1String("off"))
        settings << cameraPicker(app);
    settings << MenuEntry::separator()
             << MenuEntry::toggle(tr("Ask for Name After Capture"), app.askForCaptureName(),
                                  [&app](bool on) { app.setAskForCaptureName(on); })
             << MenuEntry::toggle(tr("Ask Who Should Watch After Recording"), app.askForViewers(),
                                  [&app](bool on) { app.setAskForViewers(on); })
             << MenuEntry::toggle(tr("Email me when someone starts a share"), app.notifyOnStart(),
                                  [&app](bool on) { app.setNotifyOnStart(on); })
             << MenuEntry::toggle(tr("Annotate After Screenshot"), app.annotateScreenshots(),
                                  [&app](bool on) { app.setAnnotateScreenshots(on); })
             << MenuEntry::toggle(tr("Use System Screenshot Tool"), app.useSystemScreenshotTool(),
                                  [&app](bool on) { app.setUseSystemScreenshotTool(on); })
             << MenuEntry::separator()
             << languageMenu(app)
             << MenuEntry::toggle(tr("Launch at Login"), app.launchAtLogin(), [&app](bool on) { app.setLaunchAtLogin(on); })
             << MenuEntry::button(tr("Customize Hotkeys…"), [&app] { app.accountActions().customizeHotKeys(); })
             << MenuEntry::button(tr("Check for Updates…"), [&app] { app.accountActions().checkForUpdates(); })
             << MenuEntry::toggle(tr("Automatic Updates"), app.automaticUpdates(),
                                  [&app](bool on) { app.accountActions().setAutomaticUpdates(on); })
             << MenuEntry::button(tr("Send Diagnostics"), [&app] { app.accountActions().sendDiagnostics(); })
             << MenuEntry::text(L10n::text(QStringLiteral("Tovrika {version}"), {{QStringLiteral("version"), AppVersion::label()}}));
    return MenuEntry::submenu(tr("Settings"), settings);
}

// One button when there is at most one screen; with several, a submenu naming each.
MenuEntry fullScreenEntry(AppState &app)
{
    const auto record = [&app](quint32 displayID) {
        // Every full-screen start, whether from the single button or a screen row, first disarms
        // translation on the recording controller.
        app.recording().disarmTranslation();
        app.recording().startFullScreenRecording(displayID);
    };
    const QList<ScreenInfo> screens = app.platform().screens.screens();
    // With zero or one screen there is a single button, and only it carries the full-screen hotkey
    // hint.
    if (screens.size() < 2) {
        return MenuEntry::button(
            tr("Record Full Screen"),
            [&app, record] {
                // The screens of the moment of the press, not those of when the menu was built.
                const QList<ScreenInfo> now = app.platform().screens.screens();
                // If no screen is listed at press time, the primary screen is recorded.
                record(now.isEmpty() ? app.platform().screens.primaryScreen().displayID : now.first().displayID);
            },
            app.hotKeys().keyboardShortcut(Action::toggleFullScreenRecording));
    }
    QList<MenuEntry> rows;
    for (const ScreenInfo &screen : screens)
        rows << MenuEntry::button(screen.name, [record, id = screen.displayID] { record(id); });
    return MenuEntry::submenu(tr("Record Full Screen"), rows);
}

// The delay chosen here also becomes the delayed-screenshot hotkey's, whose hint marks it.
MenuEntry delayedScreenshotMenu(AppState &app)
{
    // QT_TR_NOOP only marks these texts. The lookups happen when each row is built.
    static const struct {
        int seconds;
        const char *title;
        const char *toClipboard;
    } delays[] = {
        {3, QT_TR_NOOP("3 Seconds"), QT_TR_NOOP("3 Seconds to Clipboard")},
        {5, QT_TR_NOOP("5 Seconds"), QT_TR_NOOP("5 Seconds to Clipboard")},
        {10, QT_TR_NOOP("10 Seconds"), QT_TR_NOOP("10 Seconds to Clipboard")},
    };
    const std::optional<QKeySequence> hint = app.hotKeys().keyboardShortcut(Action::delayedScreenshot);
    QList<MenuEntry> rows;
    for (const auto &delay : delays) {
        rows << MenuEntry::button(tr(delay.title), [&app, seconds = delay.seconds] { app.screenshots().takeDelayedScreenshot(seconds, false); },
                                  app.screenshotDelaySeconds() == delay.seconds ? hint : std::nullopt);
    }
    rows << MenuEntry::separator();
    for (const auto &delay : delays) {
        rows << MenuEntry::button(tr(delay.toClipboard),
                                  [&app, seconds = delay.seconds] { app.screenshots().takeDelayedScreenshot(seconds, true); });
    }
    return MenuEntry::submenu(tr("Delayed Screenshot"), rows);
}

QList<MenuEntry> idleLayout(AppState &app)
{
    const HotKeys &keys = app.hotKeys();
    QList<MenuEntry> menu;
    // A non-empty failedActions list puts a warning row at the top that opens the hotkey settings.
    if (!keys.failedActions().empty()) {
        menu << MenuEntry::button(QStringLiteral("⚠︎ ") + tr("Some hotkeys unavailable"), [&app] { app.accountActions().customizeHotKeys(); })
             << MenuEntry::separator();
    }
    menu << MenuEntry::button(tr("Open Tovrika Window"), [&app] { app.actions().openWindow(); })
         << MenuEntry::separator()
         << fullScreenEntry(app)
         << MenuEntry::button(tr("Record Selected Area…"), [&app] { app.recording().startAreaRecording(); },
                              keys.keyboardShortcut(Action::toggleAreaRecording));
    // Translation recording and "Record Again" appear only when the controller allows it and a
    // last selection exists.
    if (app.recording().canRecordWithTranslation())
        menu << MenuEntry::button(tr("Record with Translation…"), [&app] { app.recording().recordWithTranslation(); });
    if (app.lastSelection()) {
        menu << MenuEntry::button(tr("Record Again (Last Selection)"), [&app] { app.recording().quickRecordLastSelection(); },
                                  keys.keyboardShortcut(Action::quickRecord));
    }
    menu << MenuEntry::button(tr("Screenshot Selected Area…"), [&app] { app.screenshots().takeScreenshot(0, false); },
                              keys.keyboardShortcut(Action::screenshot))
         << MenuEntry::button(tr("Screenshot and Annotate…"), [&app] { app.screenshots().takeScreenshot(0, true); },
                              keys.keyboardShortcut(Action::screenshotAnnotate))
         << MenuEntry::button(tr("Screenshot to Clipboard…"), [&app] { app.screenshots().takeScreenshotToClipboard(0); },
                              keys.keyboardShortcut(Action::screenshotToClipboard))
         << MenuEntry::button(tr("Copy Text from Screen…"), [&app] { app.screenshots().takeScreenshotToText(); },
                              keys.keyboardShortcut(Action::copyTextFromScreen))
         << MenuEntry::button(
                tr("Record GIF (10s)…"),
                [&app] { app.recording().startGifRecording(); },
                keys.keyboardShortcut(Action::gifRecording))
         << delayedScreenshotMenu(app)
         << MenuEntry::button(tr("Upload Video File…"), [&app] { app.publisher().uploadVideoFile(); });
    // The region-share entry appears only when regionShareAppURL() yields a value, and it explains
    // itself in a tooltip.
    if (app.accountActions().regionShareAppURL()) {
        MenuEntry regionShare = MenuEntry::button(tr("Open Region Share"), [&app] { app.accountActions().openRegionShare(); });
        regionShare.toolTip = tr("A floating frame whose contents show live in a shareable window — share a screen region from the browser recorder, Zoom, or Teams.");
        menu << regionShare;
    }
    menu << MenuEntry::separator();
    // The last link's slug goes into the label, so the user can see which link will be copied.
    if (const auto &link = app.lastLink()) {
        menu << MenuEntry::button(L10n::text(QStringLiteral("Copy Last Link ({slug})"), {{QStringLiteral("slug"), link->slug}}),
                                  [&app] { app.publisher().copyLastLink(); });
    }
    menu << MenuEntry::button(tr("Open Captures Folder"), [&app] { app.actions().openCapturesFolder(); })
         << MenuEntry::separator()
         << settingsMenu(app)
         << MenuEntry::separator();
    // A signed-in name offers Sign Out. Without one, the menu says captures are not shared and
    // offers Sign In.
    if (const auto &name = app.signedInAs()) {
        menu << MenuEntry::text(L10n::text(QStringLiteral("Signed in as {name}"), {{QStringLiteral("name"), *name}}))
             << MenuEntry::button(tr("Sign Out"), [&app] { app.session().signOut(); });
    } else {
        menu << MenuEntry::text(tr("Not signed in — captures won't be shared"))
             << MenuEntry::button(tr("Sign In…"), [&app] { app.session().signIn(); });
    }
    appendQuitBlock(menu);
    return menu;
}

QList<MenuEntry> statusLayout(const QString &status)
{
    // A status layout is just the one text row, then a separator and quit.
    QList<MenuEntry> menu{MenuEntry::text(status)};
    appendQuitBlock(menu);
    return menu;
}
} // namespace

namespace MenuContent {

// The function-local static is built once on the first call, so the returned reference stays valid
// for the rest of the program.
const QList<std::pair<QString, QString>> &cameraCorners()
{
    // Titles are looked up where they are shown; QT_TR_NOOP marks them as interface texts.
    static const QList<std::pair<QString, QString>> corners = {
        {QStringLiteral(QT_TR_NOOP("Off")), QStringLiteral("off")},
        {QStringLiteral(QT_TR_NOOP("Top Left")), QStringLiteral("tl")},
        {QStringLiteral(QT_TR_NOOP("Top Right")), QStringLiteral("tr")},
        {QStringLiteral(QT_TR_NOOP("Bottom Left")), QStringLiteral("bl")},
        {QStringLiteral(QT_TR_NOOP("Bottom Right")), QStringLiteral("br")},
    };
    return corners;
}

QList<MenuEntry> build(AppState &app)
{
    const AppPhase &phase = app.phase();
    // The elapsed time is read once and used by both the "Paused" and "Recording" texts.
    const L10n::Values time{{QStringLiteral("time"), app.elapsed()}};
    switch (phase.kind) {
    // Stop shows the area-recording toggle's shortcut. Both the pause button's label and the final
    // status line switch on recordingPaused().
    case Kind::recording:
        // No quit entry while recording: stopping comes first.
        return {MenuEntry::button(tr("Stop Recording"), [&app] { app.recording().stopRecording(); },
                                  app.hotKeys().keyboardShortcut(Action::toggleAreaRecording)),
                MenuEntry::button(app.recordingPaused() ? tr("Resume Recording") : tr("Pause Recording"),
                                  [&app] { app.recording().togglePauseRecording(); }),
                MenuEntry::button(tr("Redo Recording"), [&app] { app.recording().redoRecording(); }),
                MenuEntry::button(tr("Discard Recording"), [&app] { app.recording().discardRecording(); }),
                MenuEntry::separator(),
                MenuEntry::text(app.recordingPaused() ? L10n::text(QStringLiteral("Paused at {time}"), time)
                                                      : L10n::text(QStringLiteral("Recording… {time}"), time))};
    case Kind::uploading:
        // The percentage comes from the phase as it was when the menu was built.
        return statusLayout(L10n::text(QStringLiteral("Uploading… {percent}%"),
                                       {{QStringLiteral("percent"), QString::number(phase.percent)}}));
    case Kind::selectingRegion:
        return statusLayout(tr("Drag to select an area (Esc to cancel)"));
    case Kind::processing:
        // Processing shows the annotation prompt while annotatingScreenshot() is true, and a
        // generic finishing text otherwise.
        return statusLayout(app.annotatingScreenshot() ? tr("Annotate the screenshot to continue") : tr("Finishing up…"));
    case Kind::idle:
        // An idle phase with a sign-in under way shows only the wait text, Cancel Sign-In and
        // quit.
        if (app.signingIn()) {
            QList<MenuEntry> menu{MenuEntry::text(tr("Waiting for sign-in…")),
                                  MenuEntry::button(tr("Cancel Sign-In"), [&app] { app.session().cancelSignIn(); })};
            appendQuitBlock(menu);
            return menu;
        }
        return idleLayout(app);
    }
    // A kind value outside the enumerators handled above yields an empty menu.
    return {};
}

} // namespace MenuContent

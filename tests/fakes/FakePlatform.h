/*
 * Each class overrides one platform interface, with public fields that script its answers and
 * lists that log its calls. FakePlatform owns one of each, and platform() bundles them into the
 * Platform the application is built with. The answers are read from the fields on every call, so a
 * test can change them between steps.
 */
#pragma once
// In-memory stand-ins for the desktop facilities, recording what the program asked of them.

#include "fakes/FakeCameras.h"
#include "fakes/FakeKeyGrabber.h"
#include "fakes/FakeMediaToolkit.h"
#include "fakes/FakeScreenCapture.h"
#include "platform/Clipboard.h"
#include "platform/CredentialStore.h"
#include "platform/DesktopShortcuts.h"
#include "platform/DesktopNotifications.h"
#include "platform/LoginItem.h"
#include "platform/Platform.h"
#include "platform/Screens.h"
#include "platform/SettingsStore.h"
#include "platform/WebAuthSheet.h"
#include "platform/Workspace.h"

#include <QMap>
#include <QObject>
#include <functional>
#include <QStringList>

class FakeSettingsStore final : public SettingsStore {
public:
    std::optional<SettingValue> value(const QString &key) const override;
    void setValue(const QString &key, const SettingValue &value) override;
    void remove(const QString &key) override;

    QMap<QString, SettingValue> values;
    // Counts both setValue and remove calls.
    int writes = 0;
    QStringList writtenKeys; // in the order written

};

class FakeScreens final : public Screens {
public:
    QList<ScreenInfo> screens() const override { return list; }
    // An empty list gives a default-constructed ScreenInfo rather than failing.
    ScreenInfo primaryScreen() const override { return list.isEmpty() ? ScreenInfo{} : list.first(); }
    std::optional<ScreenInfo> keyWindowScreen() const override { return keyWindow; }
    QList<ScreenInfo> list;
    std::optional<ScreenInfo> keyWindow;
};

class FakeNotifications final : public DesktopNotifications {
public:
    struct Posted {
        QString title;
        QString body;
        std::optional<QString> imagePath;
        std::function<void()> onActivated;
    };
    bool available() const override { return isAvailable; }
    QString unavailableReason() const override { return QStringLiteral("fake turned off"); }
    void post(const QString &title, const QString &body, const std::optional<QString> &imagePath,
              std::function<void()> onActivated) override
    {
        // onActivated is kept with the entry, so a test can invoke it later.
        posted.append({title, body, imagePath, std::move(onActivated)});
    }
    bool isAvailable = true;
    QList<Posted> posted;
};

class FakeClipboard final : public Clipboard {
public:
    void setText(const QString &text) override { current = text; }
    void setImage(const QImage &image) override { lastImage = image; }
    QString text() const override { return current; }
    QString current;
    QImage lastImage;
};

class FakeWorkspace final : public Workspace {
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        // Every URL counts as opened successfully.
        return true;
    }
    void revealFile(const QString &path) override { revealed.append(path); }
    QList<QUrl> opened;
    QStringList revealed;
};

class FakeLoginItem final : public LoginItem {
public:
    bool isEnabled() const override { return enabled; }
    std::optional<QString> setEnabled(bool on) override
    {
        // A set failure is returned and enabled is left unchanged.
        if (failure)
            return failure;
        enabled = on;
        return std::nullopt;
    }
    bool enabled = false;
    std::optional<QString> failure;
};

class FakeCredentialStore final : public CredentialStore {
public:
    Lookup read(const QString &account) override
    {
        // While failure is set, every read and write fails, but remove still works.
        if (failure)
            return {std::nullopt, failure};
        // A missing account is a lookup with neither data nor failure.
        return {items.contains(account) ? std::optional(items.value(account)) : std::nullopt, std::nullopt};
    }
    std::optional<Failure> write(const QString &account, const QByteArray &data) override
    {
        if (failure)
            return failure;
        items.insert(account, data);
        return std::nullopt;
    }
    void remove(const QString &account) override { items.remove(account); }
    QMap<QString, QByteArray> items;
    std::optional<Failure> failure;
};

// A sign-in page that answers at once: `respond` turns the authorisation URL into the
// redirect (or throws), as the user and the authority would.
class FakeWebAuthSheet final : public WebAuthSheet {
public:
    QCoro::Task<QUrl> present(QUrl authorizeUrl) override;
    // Redirects are never accepted here and cancel does nothing; present answers through respond
    // instead.
    bool deliverRedirect(const QUrl &) override { return false; }
    void cancel() override {}
    std::function<QUrl(const QUrl &authorizeUrl)> respond;
    QList<QUrl> presented;
};

class FakeDesktopShortcuts final : public DesktopShortcuts {
public:
    std::optional<QList<HotKeyCombo>> screenshotShortcuts() const override { return shortcuts; }
    std::optional<QList<HotKeyCombo>> shortcuts; // nothing: the desktop does not say
};

// All fakes together, installed as the program-wide notification backend while alive.
class FakePlatform {
public:
    // Installs notifications and credentials program-wide, so this object has to outlive anything
    // that posts notifications or uses the keychain.
    FakePlatform();
    ~FakePlatform();
    // Builds a new Platform from the members on each call.
    Platform platform();

    FakeSettingsStore settings;
    FakeScreens screens;
    FakeNotifications notifications;
    FakeClipboard clipboard;
    FakeWorkspace workspace;
    FakeLoginItem loginItem;
    FakeCredentialStore credentials;
    FakeWebAuthSheet webAuth;
    FakeScreenCapture screenCapture;
    FakeMediaToolkit media;
    FakeKeyGrabber keys;
    FakeCameras cameras;
    FakeDesktopShortcuts desktopShortcuts;
};

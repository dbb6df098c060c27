/*
 * Settings go to an in-memory map with write counters. The constructor installs the notification
 * and keychain backends program-wide, replacing whatever was set before, and the destructor resets
 * both to none.
 */
#include "fakes/FakePlatform.h"

#include "auth/Keychain.h"
#include "dialogs/Notifier.h"

std::optional<SettingValue> FakeSettingsStore::value(const QString &key) const
{
    const auto it = values.constFind(key);
    return it == values.constEnd() ? std::nullopt : std::optional(*it);
}

void FakeSettingsStore::setValue(const QString &key, const SettingValue &value)
{
    values.insert(key, value);
    // Each write appends its key, so a key set twice appears twice. remove counts as a write but
    // is not listed.
    writtenKeys.append(key);
    ++writes;
}

void FakeSettingsStore::remove(const QString &key)
{
    values.remove(key);
    ++writes;
}

FakePlatform::FakePlatform()
{
    Notifier::setBackend(&notifications);
    Keychain::setStore(&credentials);
}

FakePlatform::~FakePlatform()
{
    Notifier::setBackend(nullptr);
    Keychain::setStore(nullptr);
}

Platform FakePlatform::platform()
{
    return Platform{settings, screens, notifications, clipboard, workspace, loginItem, credentials, webAuth,
                    screenCapture, media, keys, cameras, desktopShortcuts};
}

QCoro::Task<QUrl> FakeWebAuthSheet::present(QUrl authorizeUrl)
{
    presented.append(authorizeUrl);
    // The URL is recorded before respond runs, so it is logged even when respond throws. An unset
    // respond throws std::bad_function_call.
    co_return respond(authorizeUrl);
}

#pragma once
// One ScreenCast portal session for the recorder and stills: the restore token kept in
// settings lets later sessions skip the choice of screen, and a refusal is a PlatformError.

#include "platform/PlatformError.h"
#include "screencast/ScreenCastPortal.h"

#include <QString>
#include <memory>
#include <qcorotask.h>

class SettingsStore;

class PortalScreenCastSession {
public:
    // The settings key of the token that lets the next session skip the choice.
    static QString restoreTokenKey();

    // Throws PlatformError (ScreenCaptureErrors::captureRefused) when the portal is missing,
    // refuses, or the person cancels.
    static QCoro::Task<std::unique_ptr<PortalScreenCastSession>> open(SettingsStore &settings, bool showsCursor);

    const PortalStream &stream() const { return m_portal->stream(); }
    // A duplicate of the PipeWire connection's descriptor; the caller closes it.
    int duplicatePipeWireFd() const { return m_portal->duplicatePipeWireFd(); }

private:
    explicit PortalScreenCastSession(std::unique_ptr<ScreenCastPortal> portal);
    std::unique_ptr<ScreenCastPortal> m_portal;
};

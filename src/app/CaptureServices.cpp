/*
 * Builds the live services from the platform's screen capture, screens, keys, cameras and
 * settings; annotationEditor is left unset here, so by its field's rule screenshots go on
 * unannotated.
 */
#include "app/CaptureServices.h"

#include "capture/LiveCaptureOverlays.h"
#include "capture/RecorderService.h"
#include "pickers/DesktopQuizPicker.h"
#include "pickers/DesktopTranslationPicker.h"
#include "pickers/DesktopViewerPicker.h"
#include "platform/Platform.h"

CaptureServices CaptureServices::live(const Platform &platform)
{
    CaptureServices services;
    services.recorder = std::make_unique<RecorderService>(platform.screenCapture);
    services.overlays = std::make_unique<LiveCaptureOverlays>(platform.screens, platform.keys, platform.cameras);
    services.translationPicker = std::make_unique<DesktopTranslationPicker>(platform.settings);
    services.viewerPicker = std::make_unique<DesktopViewerPicker>(platform.settings);
    // The quiz picker takes nothing from the platform.
    services.quizPicker = std::make_unique<DesktopQuizPicker>();
    return services;
}

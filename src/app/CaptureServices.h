#pragma once
// The recorder, the windows around a capture, the annotation editor and the sharing pickers;
// the program makes the real ones, tests hand in fakes. AppState owns them.

#include "annotation/AnnotationEditor.h"
#include "capture/CaptureOverlays.h"
#include "capture/Recorder.h"
#include "pickers/QuizPicker.h"
#include "pickers/TranslationPicker.h"
#include "pickers/ViewerPicker.h"

#include <memory>

struct Platform;

struct CaptureServices {
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<CaptureOverlays> overlays;
    std::unique_ptr<AnnotationEditor> annotationEditor; // absent: screenshots go on unannotated
    std::unique_ptr<TranslationPicker> translationPicker; // absent: no translated recordings
    std::unique_ptr<ViewerPicker> viewerPicker;           // absent: no viewers to choose
    std::unique_ptr<QuizPicker> quizPicker;

    static CaptureServices live(const Platform &platform);
};

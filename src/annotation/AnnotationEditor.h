#pragma once
// What the screenshot flows need of the annotation editor, so that they can be driven without
// a window in tests. Main thread only.

#include <QString>
#include <optional>
#include <qcorotask.h>

class AnnotationEditor {
public:
    virtual ~AnnotationEditor() = default;

    // Lets the user mark up the image at `imagePath` on the screen of `displayID`, with
    // `confirmLabel` on the confirm button. Yes: go on with the file (now holding the marked-up
    // picture, or untouched); no: the user cancelled.
    virtual QCoro::Task<bool> edit(QString imagePath, QString confirmLabel, std::optional<quint32> displayID) = 0;
    // Closes an open editor as if the user had cancelled it; nothing when none is open.
    virtual void cancel() = 0;
};

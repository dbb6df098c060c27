#pragma once
// The annotation editor window behind AnnotationEditor.

#include "annotation/AnnotationEditor.h"
#include "annotation/AnnotationEditorController.h"
#include "annotation/AnnotationEditorWindow.h" // the controller's inline window() needs it

class Screens;

class LiveAnnotationEditor final : public AnnotationEditor {
public:
    explicit LiveAnnotationEditor(Screens &screens);

    QCoro::Task<bool> edit(QString imagePath, QString confirmLabel, std::optional<quint32> displayID) override;
    void cancel() override;

    AnnotationEditorController &controller() { return m_controller; }

private:
    AnnotationEditorController m_controller;
};

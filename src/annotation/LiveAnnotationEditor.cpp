/*
 * Implements AnnotationEditor by handing edit() to an AnnotationEditorController and cancelling
 * through the controller's window, if one is open.
 */
#include "annotation/LiveAnnotationEditor.h"

LiveAnnotationEditor::LiveAnnotationEditor(Screens &screens) : m_controller(screens) {}

QCoro::Task<bool> LiveAnnotationEditor::edit(QString imagePath, QString confirmLabel, std::optional<quint32> displayID)
{
    co_return co_await m_controller.edit(imagePath, confirmLabel, displayID);
}

void LiveAnnotationEditor::cancel()
{
    // Closing the window is the user's cancel.
    if (AnnotationEditorWindow *window = m_controller.window())
        window->close();
}

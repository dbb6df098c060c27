#pragma once
// Viewer and quiz pickers that answer as scripted, can be held at a gate, and note what they
// were asked.

#include "fakes/Gate.h"
#include "pickers/QuizPicker.h"
#include "pickers/ViewerPicker.h"

#include <QStringList>
#include <functional>

class ScriptedViewerPicker final : public ViewerPicker {
public:
    QCoro::Task<std::optional<ViewerSelection>> run(QString title, ApiClient &) override
    {
        titles.append(title);
        co_await gate.pass();
        if (onAnswer)
            onAnswer();
        co_return std::optional<ViewerSelection>(selection);
    }
    std::optional<ViewerSelection> selection; // nothing: the user cancelled
    QStringList titles;
    Gate gate;
    std::function<void()> onAnswer;
};

class ScriptedQuizPicker final : public QuizPicker {
public:
    QCoro::Task<> run(qint64 videoId, ApiClient &) override
    {
        videoIds.append(videoId);
        if (onRun)
            onRun();
        co_await gate.pass();
    }
    QList<qint64> videoIds;
    Gate gate;
    std::function<void()> onRun;
};

#pragma once
// The state behind the quiz picker of one video: the quiz status polled from the service, the
// questions to keep, the user's own questions and the one being written, and the confirmation
// that sends the quiz. Main thread only.

#include "service/WireRecords.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <functional>
#include <qcorotask.h>

class ApiClient;

class QuizPickerModel final : public QObject {
    Q_OBJECT
public:
    // The two service calls the picker makes.
    struct Service {
        std::function<QCoro::Task<QuizStatus>(qint64 videoId)> quizStatus;
        std::function<QCoro::Task<QuizStatus>(qint64 videoId, QList<qint64> includedIds, QList<QuizDraft> custom,
                                              bool useRecommended, bool autoConfirm)>
            confirmQuiz;
        // The calls of `api`, which must outlive every call made through them.
        static Service of(ApiClient &api);
    };

    QuizPickerModel(qint64 videoId, Service service, QObject *parent = nullptr);

    // Milliseconds between status reads while the quiz is being written (tests shorten it).
    int pollIntervalMs = 2000;

    qint64 videoId() const { return m_videoId; }
    // "pending", "ready", "failed", or "confirmed" once sent.
    const QString &status() const { return m_status; }
    const QList<QuizQuestion> &questions() const { return m_questions; }
    const QSet<qint64> &included() const { return m_included; }
    const QString &message() const { return m_message; }
    const QList<QuizDraft> &custom() const { return m_custom; }
    const QuizDraft &draft() const { return m_draft; }
    bool adding() const { return m_adding; }
    // A confirmation is under way.
    bool confirming() const { return m_confirming; }
    // Whether the quiz is still open: neither sent nor impossible.
    bool isUndecided() const;

    // Reads the status now and every `pollIntervalMs` until the quiz is ready, failed or sent.
    void start();
    // Ends the polling; replies still under way change nothing.
    void stop();
    QCoro::Task<> refresh();

    void toggle(qint64 questionId);
    void setAdding(bool adding);
    void setDraftText(const QString &text);
    void setDraftChoice(int index, const QString &text);
    void setDraftCorrectIndex(int index);
    // Adds the draft as a question of the user's own when it is complete; answers whether it was.
    bool addDraft();
    // Sends the quiz: the kept and custom questions, or the service's own picks.
    QCoro::Task<bool> confirm(bool useRecommended, bool autoConfirm);

signals:
    void statusChanged(); // status, questions
    void messageChanged();
    void includedChanged();
    void customChanged();
    void draftChanged(); // replaced as a whole (cleared after adding)
    void addingChanged();
    void confirmingChanged();

private:
    QCoro::Task<> poll(quint64 generation);
    void setMessage(const QString &message);
    void setConfirming(bool confirming);
    static QuizDraft emptyDraft();

    qint64 m_videoId;
    Service m_service;
    QString m_status = QStringLiteral("pending");
    QList<QuizQuestion> m_questions;
    QSet<qint64> m_included;
    QString m_message;
    QList<QuizDraft> m_custom;
    QuizDraft m_draft;
    bool m_adding = false;
    bool m_confirming = false;
    // Starting or stopping the polling starts a new generation; replies of older ones are dropped.
    quint64 m_pollGeneration = 0;
};

/*
 * Holds and drives one video's quiz choice. start runs a poll loop that calls refresh until the
 * status is ready, failed or confirmed; refresh copies each reply's status and questions in and
 * takes over the service's pre-selection. toggle, the draft setters and addDraft edit the kept
 * ids, the draft and the user's own questions, and confirm sends them and marks the quiz
 * confirmed. m_pollGeneration ties each poll and reply to the start or stop that began it.
 */
#include "pickers/QuizPickerModel.h"

#include "pickers/PickerText.h"
#include "service/ApiClient.h"
#include "support/FileLog.h"
#include "support/L10n.h"

#include <QPointer>
#include <algorithm>
#include <qcorotimer.h>

namespace {
QString messageFor(const QString &status)
{
    if (status == QLatin1String("pending"))
        return L10n::tr(QStringLiteral("Transcribing the video, then writing quiz questions. This usually takes a minute or two."));
    if (status == QLatin1String("failed"))
        return L10n::tr(QStringLiteral("Couldn't write a quiz from this video. Viewers will still be asked to watch."));
    if (status == QLatin1String("confirmed"))
        return L10n::tr(QStringLiteral("Quiz sent."));
    // Any status other than pending, failed or confirmed gets the ready text.
    return L10n::tr(QStringLiteral("AI pre-selected its best. Uncheck any you don't want, or add your own."));
}
} // namespace

QuizPickerModel::Service QuizPickerModel::Service::of(ApiClient &api)
{
    Service service;
    service.quizStatus = [&api](qint64 videoId) { return api.quizStatus(videoId); };
    service.confirmQuiz = [&api](qint64 videoId, QList<qint64> includedIds, QList<QuizDraft> custom, bool useRecommended,
                                 bool autoConfirm) {
        return api.confirmQuiz(videoId, includedIds, custom, useRecommended, autoConfirm);
    };
    return service;
}

// m_status is declared before m_message, so its starting value "pending" picks the first message.
QuizPickerModel::QuizPickerModel(qint64 videoId, Service service, QObject *parent)
    : QObject(parent)
    , m_videoId(videoId)
    , m_service(std::move(service))
    , m_message(messageFor(m_status))
    , m_draft(emptyDraft())
{
}

QuizDraft QuizPickerModel::emptyDraft()
{
    // Four blank choices, matching the window's four fields, with the first one marked.
    return QuizDraft{QString(), QStringList(4, QString()), 0};
}

bool QuizPickerModel::isUndecided() const
{
    return m_status == QLatin1String("pending") || m_status == QLatin1String("ready");
}

void QuizPickerModel::start()
{
    // The returned task is not kept; the loop runs on its own and ends once a newer generation
    // begins.
    poll(++m_pollGeneration);
}

void QuizPickerModel::stop()
{
    ++m_pollGeneration;
}

QCoro::Task<> QuizPickerModel::poll(quint64 generation)
{
    // The QPointer notices if the model is destroyed while a read or a sleep is under way.
    const QPointer<QuizPickerModel> self(this);
    while (self && generation == m_pollGeneration) {
        co_await refresh();
        // Pending, a status not known here, and a failed read (which leaves the status as it was)
        // all keep the loop going.
        if (!self || generation != m_pollGeneration || m_status == QLatin1String("ready")
            || m_status == QLatin1String("failed") || m_status == QLatin1String("confirmed"))
            co_return;
        co_await QCoro::sleepFor(std::chrono::milliseconds(pollIntervalMs));
    }
}

QCoro::Task<> QuizPickerModel::refresh()
{
    const QPointer<QuizPickerModel> self(this);
    // The generation is taken before the await, so a stop or start during the read makes the reply
    // stale.
    const quint64 generation = m_pollGeneration;
    QuizStatus reply;
    try {
        reply = co_await m_service.quizStatus(m_videoId);
    } catch (const std::exception &error) {
        if (self && generation == m_pollGeneration)
            setMessage(L10n::text(QStringLiteral("Quiz status failed: {error}"), {{QStringLiteral("error"), PickerText::describe(error)}}));
        co_return;
    }
    if (!self || generation != m_pollGeneration)
        co_return;
    // A line is logged only when the status changes, so repeated pending replies add nothing.
    if (reply.status != m_status)
        FileLog::write(QStringLiteral("quiz %1: %2 (%3 questions)").arg(m_videoId).arg(reply.status).arg(reply.questions.size()));
    m_status = reply.status;
    m_questions = reply.questions;
    emit statusChanged();
    // The service's pre-selection is taken over once; later the user's choices stand.
    if (m_included.isEmpty()) {
        for (const QuizQuestion &question : m_questions)
            if (question.included)
                m_included.insert(question.id);
        if (!m_included.isEmpty())
            emit includedChanged();
    }
    setMessage(messageFor(m_status));
}

void QuizPickerModel::toggle(qint64 questionId)
{
    // remove answers false when the id was absent, so this one call both adds and removes.
    if (!m_included.remove(questionId))
        m_included.insert(questionId);
    emit includedChanged();
}

void QuizPickerModel::setAdding(bool adding)
{
    if (adding == m_adding)
        return;
    m_adding = adding;
    emit addingChanged();
}

void QuizPickerModel::setDraftText(const QString &text)
{
    m_draft.text = text;
}

void QuizPickerModel::setDraftChoice(int index, const QString &text)
{
    if (index >= 0 && index < m_draft.options.size())
        m_draft.options[index] = text;
}

void QuizPickerModel::setDraftCorrectIndex(int index)
{
    // The index is not checked here; addDraft refuses a mark that names no kept choice.
    m_draft.correctIndex = index;
}

bool QuizPickerModel::addDraft()
{
    const QString text = PickerText::trimBlanks(m_draft.text);
    QStringList choices;
    // The answer marked among the fields, counted among the choices that remain: blank fields
    // before it must not move the mark onto another choice.
    qint64 correct = -1;
    // For the fields "", "Paris", "", "Rome" with the mark on index 3, the choices become Paris
    // and Rome and correct becomes 1. With the mark on index 0, which is blank, correct stays -1
    // and the draft is refused.
    for (qsizetype i = 0; i < m_draft.options.size(); ++i) {
        const QString choice = PickerText::trimBlanks(m_draft.options[i]);
        if (choice.isEmpty())
            continue;
        if (i == m_draft.correctIndex)
            correct = choices.size();
        choices << choice;
    }
    if (text.isEmpty() || choices.size() < 2 || correct < 0) {
        setMessage(L10n::tr(QStringLiteral("Each question needs text, at least two choices, and a marked correct answer.")));
        return false;
    }
    m_custom << QuizDraft{text, choices, correct};
    // A refused draft stays as typed; a taken draft is cleared and the editor closes.
    m_draft = emptyDraft();
    emit customChanged();
    emit draftChanged();
    setAdding(false);
    return true;
}

QCoro::Task<bool> QuizPickerModel::confirm(bool useRecommended, bool autoConfirm)
{
    const QPointer<QuizPickerModel> self(this);
    // Sorted so the ids go out in a fixed order rather than the set's order.
    QList<qint64> ids(m_included.begin(), m_included.end());
    std::sort(ids.begin(), ids.end());
    const QList<QuizDraft> custom = m_custom;
    // The window disables its send buttons while this flag is set; both outcomes clear it again
    // while the model exists.
    setConfirming(true);
    try {
        // The reply's status is not used; success alone marks the quiz confirmed below.
        co_await m_service.confirmQuiz(m_videoId, ids, custom, useRecommended, autoConfirm);
    } catch (const std::exception &error) {
        if (self) {
            setConfirming(false);
            setMessage(L10n::text(QStringLiteral("Couldn't save the quiz: {error}"), {{QStringLiteral("error"), PickerText::describe(error)}}));
        }
        co_return false;
    }
    if (!self)
        co_return true;
    // A status read still under way must not take the quiz back to "ready".
    stop();
    m_status = QStringLiteral("confirmed");
    emit statusChanged();
    setMessage(messageFor(m_status));
    setConfirming(false);
    co_return true;
}

void QuizPickerModel::setMessage(const QString &message)
{
    if (message == m_message)
        return;
    m_message = message;
    emit messageChanged();
}

void QuizPickerModel::setConfirming(bool confirming)
{
    if (confirming == m_confirming)
        return;
    m_confirming = confirming;
    emit confirmingChanged();
}

/*
 * Builds the callback functions the picker models take, from objects whose public fields a test
 * sets before a call and reads afterwards. FakeDirectory hands out search and group-list
 * functions. Each search is appended to searches with its own HeldCall, so replies can be released
 * one at a time and in any order; the group list answers without waiting. FakeQuizService fills a
 * QuizPickerModel::Service: all its status reads pass one shared gate and take the scripted
 * replies in turn, and its confirmations pass a second gate. The returned functions capture this,
 * so each object must outlive any model or window that calls them.
 */
#pragma once
// Stand-ins for the service calls of the pickers: each call is recorded and can be held until
// the test lets it answer, so replies can arrive late and out of order.

#include "fakes/Gate.h"
#include "pickers/QuizPickerModel.h"
#include "pickers/ViewerPickerModel.h"
#include "service/ApiError.h"

#include <deque>
#include <memory>
#include <vector>

// A held call: the test opens its gate when it wants the answer to arrive.
struct HeldCall {
    Gate gate;
    // Set once the gate lets the reply through, before any failure is thrown, so a failing search
    // still counts as answered.
    bool answered = false;
};

class FakeDirectory {
public:
    struct Search {
        QString query;
        std::shared_ptr<HeldCall> call = std::make_shared<HeldCall>();
    };

    ViewerPickerModel::SearchUsers searchUsers()
    {
        return [this](QString query) { return search(query); };
    }
    ViewerPickerModel::ListGroups listGroups()
    {
        return [this] { return groupList(); };
    }

    // Replies wait for their gate while true.
    bool hold = false;
    std::optional<ApiError> searchFailure;
    std::optional<ApiError> groupsFailure;
    QList<DirectoryUser> people;
    QList<VideoGroup> groups;
    std::vector<Search> searches;

private:
    QCoro::Task<QList<DirectoryUser>> search(QString query)
    {
        searches.push_back({query});
        // Copies the shared pointer before suspending, because a later search may push to searches
        // and move its elements, which would leave a reference into the vector dangling across the
        // await.
        const std::shared_ptr<HeldCall> call = searches.back().call;
        if (hold)
            call->gate.close();
        co_await call->gate.pass();
        call->answered = true;
        if (searchFailure)
            throw *searchFailure;
        QList<DirectoryUser> found;
        for (const DirectoryUser &person : people)
            if (person.displayName.contains(query, Qt::CaseInsensitive))
                found << person;
        co_return found;
    }
    QCoro::Task<QList<VideoGroup>> groupList()
    {
        if (groupsFailure)
            throw *groupsFailure;
        co_return QList<VideoGroup>(groups);
    }
};

class FakeQuizService {
public:
    struct Confirmation {
        QList<qint64> includedIds;
        QList<QuizDraft> custom;
        bool useRecommended = false;
        bool autoConfirm = false;
    };

    QuizPickerModel::Service service()
    {
        QuizPickerModel::Service service;
        service.quizStatus = [this](qint64 videoId) { return status(videoId); };
        service.confirmQuiz = [this](qint64 videoId, QList<qint64> ids, QList<QuizDraft> custom, bool useRecommended,
                                     bool autoConfirm) { return confirm(videoId, ids, custom, useRecommended, autoConfirm); };
        return service;
    }

    // The replies of the status reads in turn; the last one repeats. A missing reply fails.
    std::deque<std::optional<QuizStatus>> replies;
    // reads counts calls as they start and answeredReads counts them as they pass statusGate, so
    // the difference is the number of reads held at the gate.
    int reads = 0;
    int answeredReads = 0;
    Gate statusGate;
    std::optional<ApiError> confirmFailure;
    Gate confirmGate;
    std::vector<Confirmation> confirmations;

private:
    QCoro::Task<QuizStatus> status(qint64)
    {
        ++reads;
        co_await statusGate.pass();
        ++answeredReads;
        // Example: with replies {pending, none, ready} the reads give pending, then a 503 failure,
        // then ready for the third read and every later one. An empty deque fails every read.
        const std::optional<QuizStatus> reply = replies.empty() ? std::nullopt : replies.front();
        if (replies.size() > 1)
            replies.pop_front();
        if (!reply)
            throw ApiError::http(503, QStringLiteral("The quiz service is busy."));
        co_return QuizStatus(*reply);
    }
    QCoro::Task<QuizStatus> confirm(qint64, QList<qint64> ids, QList<QuizDraft> custom, bool useRecommended, bool autoConfirm)
    {
        co_await confirmGate.pass();
        if (confirmFailure)
            throw *confirmFailure;
        // Only a successful confirmation is recorded, so confirmations stays empty while
        // confirmFailure is set.
        confirmations.push_back({ids, custom, useRecommended, autoConfirm});
        co_return QuizStatus{QStringLiteral("confirmed"), std::nullopt, 5, {}};
    }
};

inline DirectoryUser person(const char *id, const char *name)
{
    // The address is the lower-cased name with spaces turned to dots, so people given the same
    // name also share an address.
    return {QString::fromLatin1(id), QString::fromUtf8(name),
            QString::fromUtf8(name).toLower().replace(QLatin1Char(' '), QLatin1Char('.')) + QStringLiteral("@brisvale.example")};
}

inline QuizQuestion question(qint64 id, bool included, bool recommended)
{
    return {id, QStringLiteral("Question %1?").arg(id), {QStringLiteral("Yes"), QStringLiteral("No")}, 0, included, recommended, false};
}

/*
 * Keeps the quiz of each video in the videos and quiz_questions tables and moves it through
 * pending, ready, failed and confirmed as status and confirm requests arrive. Nothing runs in the
 * background: advance works out the state on each call from stored timestamps. start stamps the
 * first request; once the configured delay has passed, writeQuestions stores generated questions
 * and a summary, and an auto-confirm choice saved earlier sends them at once. confirm checks
 * custom questions before touching the database, then advances and either saves the auto-confirm
 * choice or marks the chosen questions as included and stamps the confirmation. reply turns the
 * stored rows into the JSON answer.
 */
#include "server/storage/QuizBook.h"

#include "server/Clock.h"
#include "server/ServerOptions.h"
#include "server/http/HttpError.h"
#include "server/http/JsonBody.h"
#include "server/storage/Database.h"
#include "server/storage/Directory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

namespace {

// Upper bound on the question count that reply reports before the quiz is sent.
constexpr qint64 kMaxQuestionCount = 20;
// What a person writes in the quiz picker, with room to spare.
constexpr qsizetype kMaxCustomQuestions = 50;
constexpr qsizetype kMaxQuestionLength = 1000;
constexpr qsizetype kMaxChoices = 10;
constexpr qsizetype kMaxChoiceLength = 500;
// Below this there is too little said to write questions from.
constexpr qint64 kMinQuizSeconds = 2;

// One multiple-choice question; correctIndex points into options.
struct Question {
    QString text;
    QStringList options;
    int correctIndex = 0;
};

// Moves the right answer around so it is not always the first choice.
Question rotated(Question question, qint64 seed)
{
    // Every generated question has four options, so the shift is 0 to 3 and the divisor is never
    // zero.
    const int shift = static_cast<int>(seed % question.options.size());
    for (int i = 0; i < shift; ++i)
        question.options.append(question.options.takeFirst());
    // Re-aims the answer after shifting left by shift places. With seed 7 the shift is 3,
    // [A,B,C,D] becomes [D,A,B,C], and a correct index of 0 becomes (0 - 3 + 4) % 4 = 1, which is
    // still A.
    question.correctIndex = static_cast<int>((question.correctIndex - shift + question.options.size()) % question.options.size());
    return question;
}

// Under a minute it counts seconds (45 gives "45-second"). Otherwise it rounds to the nearest
// minute, so 89 gives "1-minute" and 90 gives "2-minute".
QString durationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1-second").arg(seconds);
    return QStringLiteral("%1-minute").arg((seconds + 30) / 60);
}

} // namespace

QuizBook::QuizBook(ServiceContext &context)
    : m_context(context)
{
}

void QuizBook::start(qint64 videoId)
{
    m_context.db.transaction([&] {
        // coalesce keeps the first stamp, so repeated calls never restart the delay that advance
        // measures from.
        m_context.db.run("UPDATE videos SET quiz_started_at = coalesce(quiz_started_at, ?) WHERE id = ?", m_context.clock.nowMs(), videoId);
    });
}

// Finds the owner through the video's link and returns nothing when no video has this id.
std::optional<QString> QuizBook::owner(qint64 videoId) const
{
    return m_context.db.transaction([&]() -> std::optional<QString> {
        SqlStatement row = m_context.db.query("SELECT l.owner_id FROM videos v JOIN links l ON l.slug = v.slug WHERE v.id = ?", videoId);
        return row.next() ? std::optional(row.text(0)) : std::nullopt;
    });
}

// The order of the checks matters. Non-video content fails before anything else, and a confirmed
// quiz stays confirmed whatever the clock says.
QuizBook::State QuizBook::advance(qint64 videoId)
{
    // Makes sure quiz_started_at is set, so the delay check below always has a start time to
    // compare against.
    start(videoId);
    return m_context.db.transaction([&] {
        SqlStatement row = m_context.db.query("SELECT l.content_type, v.quiz_started_at, v.quiz_confirmed_at, v.quiz_written, v.quiz_auto_confirm, v.quiz_use_recommended, "
                                              "l.duration_seconds FROM videos v JOIN links l ON l.slug = v.slug WHERE v.id = ?",
                                              videoId);
        if (!row.next())
            throw HttpError::notFound(QStringLiteral("There is no video %1.").arg(videoId));
        if (!row.text(0).startsWith(QLatin1String("video/")))
            return State::Failed;
        // A confirmation time is set only by sendQuiz.
        if (row.optionalInteger(2))
            return State::Confirmed;
        // Pending until the delay has passed. With a delay of 30 seconds and a start at t ms, the
        // state stays pending while now < t + 30000.
        if (m_context.clock.nowMs() < row.integer(1) + m_context.options.quizDelaySeconds * 1000LL)
            return State::Pending;
        // Found out once transcribed, like any other recording.
        if (const auto seconds = row.optionalInteger(6); seconds && *seconds < kMinQuizSeconds)
            return State::Failed;
        const bool autoConfirm = row.boolean(4);
        const bool useRecommended = row.boolean(5);
        // Questions are written at most once, because writeQuestions sets quiz_written. A known
        // duration under kMinQuizSeconds never reaches this point, and an unknown duration does
        // not stop it.
        if (!row.boolean(3))
            writeQuestions(videoId);
        // The owner asked earlier, while the quiz was pending, to send it once written. No ids are
        // passed, so only recommended or custom questions can be included.
        if (autoConfirm) {
            sendQuiz(videoId, useRecommended, {});
            return State::Confirmed;
        }
        return State::Ready;
    });
}

// Called only from advance, which has already found the video's row. It runs inside advance's
// transaction.
void QuizBook::writeQuestions(qint64 videoId)
{
    Database &db = m_context.db;
    SqlStatement row = db.query("SELECT l.title, l.duration_seconds, l.owner_id, l.created_at, l.spoken_language, l.question_count "
                                "FROM videos v JOIN links l ON l.slug = v.slug WHERE v.id = ?",
                                videoId);
    // The row exists because advance found it, so the result of next is not checked.
    row.next();
    const QString title = row.text(0);
    const std::optional<qint64> duration = row.optionalInteger(1);
    const QString ownerId = row.text(2);
    const QDate created = QDateTime::fromMSecsSinceEpoch(row.integer(3), Qt::UTC).date();
    const qint64 questionCount = row.integer(5);

    // The owner's display name comes from the directory and stays "the owner" when they are not
    // listed. The first three other people become the wrong answers for the "who" question.
    const QList<DirectoryPerson> people = m_context.directory.everyone();
    QString ownerName = QStringLiteral("the owner");
    QStringList others;
    for (const DirectoryPerson &person : people) {
        if (person.id == ownerId)
            ownerName = person.displayName;
        else if (others.size() < 3)
            others << person.displayName;
    }
    const QLocale english(QLocale::English);
    const auto day = [&](int offset) { return english.toString(created.addDays(offset), QStringLiteral("d MMMM yyyy")); };

    QList<Question> questions;
    questions << Question{QStringLiteral("What is the title of this recording?"),
                          {title, QStringLiteral("Quarterly planning kickoff"), QStringLiteral("Office move: what changes"), QStringLiteral("Travel expense policy update")},
                          0};
    if (duration) {
        // Sorts the length into one of four ranges, each matching an option below. For example,
        // 240 seconds is under 300, so the bucket is 1, "One to five minutes".
        const int bucket = *duration < 60 ? 0 : *duration < 300 ? 1 : *duration < 900 ? 2 : 3;
        questions << Question{QStringLiteral("About how long is the recording?"),
                              {QStringLiteral("Under a minute"), QStringLiteral("One to five minutes"), QStringLiteral("Five to fifteen minutes"),
                               QStringLiteral("More than fifteen minutes")},
                              bucket};
    }
    // Asked only when the directory lists at least three people besides the owner, so there are
    // enough wrong answers.
    if (others.size() == 3)
        questions << Question{QStringLiteral("Who recorded this video?"), {ownerName, others.at(0), others.at(1), others.at(2)}, 0};
    questions << Question{QStringLiteral("On which day was it recorded?"), {day(0), day(-1), day(-7), day(1)}, 0};
    questions << Question{QStringLiteral("Where can you watch it again later?"),
                          {QStringLiteral("At its share link"), QStringLiteral("Only in the invitation e-mail"), QStringLiteral("Nowhere: it plays once"),
                           QStringLiteral("Only on the owner's computer")},
                          0};
    questions << Question{QStringLiteral("What does the service tell the owner?"),
                          {QStringLiteral("Who opened the video and who finished it"), QStringLiteral("Nothing at all"), QStringLiteral("Only the number of downloads"),
                           QStringLiteral("Which other videos viewers watched")},
                          0};

    // The first `recommended` questions, in the order above, start both recommended and included.
    // With the default count of 5 and six questions written, the "what does the service tell"
    // question is left out.
    const qint64 recommended = qMin<qint64>(questionCount, questions.size());
    for (int i = 0; i < questions.size(); ++i) {
        // Each position gets a different seed, so the right answer lands in different places
        // across the quiz.
        const Question question = rotated(questions.at(i), videoId + i);
        db.run("INSERT INTO quiz_questions (video_id, position, text, options, correct_index, included, recommended, is_custom) VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
               videoId, i + 1, question.text, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(question.options)).toJson(QJsonDocument::Compact)),
               question.correctIndex, i < recommended, i < recommended);
    }
    // The length part is left out when the duration is unknown.
    const QString summary = duration ? QStringLiteral("A %1 recording by %2, \u201C%3\u201D.").arg(durationText(*duration), ownerName, title)
                                     : QStringLiteral("A recording by %1, \u201C%2\u201D.").arg(ownerName, title);
    db.run("UPDATE videos SET quiz_written = 1, quiz_summary = ? WHERE id = ?", summary, videoId);
}

// Must run inside a transaction. Custom questions are always kept. Either the recommended set is
// used, or the ids passed in are added. It throws if nothing would be asked, which leaves
// quiz_confirmed_at unset.
void QuizBook::sendQuiz(qint64 videoId, bool useRecommended, const QList<qint64> &includedIds)
{
    Database &db = m_context.db;
    if (useRecommended) {
        db.run("UPDATE quiz_questions SET included = (recommended OR is_custom) WHERE video_id = ?", videoId);
    } else {
        // Clears every generated question first, so only ids from includedIds end up switched on.
        db.run("UPDATE quiz_questions SET included = is_custom WHERE video_id = ?", videoId);
        for (qint64 id : includedIds)
            db.run("UPDATE quiz_questions SET included = 1 WHERE video_id = ? AND id = ?", videoId, id);
    }
    SqlStatement count = db.query("SELECT count(*) FROM quiz_questions WHERE video_id = ? AND included = 1", videoId);
    count.next();
    if (count.integer(0) == 0)
        throw HttpError::badRequest(QStringLiteral("Choose at least one question for the quiz."));
    db.run("UPDATE videos SET quiz_confirmed_at = ? WHERE id = ?", m_context.clock.nowMs(), videoId);
}

QJsonObject QuizBook::status(qint64 videoId)
{
    return reply(videoId, advance(videoId));
}

// Each custom question is checked before advance runs, so a malformed body fails without any
// database writes.
QJsonObject QuizBook::confirm(qint64 videoId, const JsonBody &body)
{
    const QList<qint64> includedIds = body.integerArray("includedIds");
    const bool useRecommended = body.boolean("useRecommended");
    const bool autoConfirm = body.boolean("autoConfirm");
    QList<JsonBody> custom;
    if (body.has("customQuestions"))
        custom = body.objectArray("customQuestions");
    if (custom.size() > kMaxCustomQuestions)
        throw HttpError::badRequest(QStringLiteral("A quiz can have at most %1 questions of your own.").arg(kMaxCustomQuestions));
    struct Draft {
        QString text;
        QStringList options;
        qint64 correctIndex;
    };
    QList<Draft> drafts;
    for (const JsonBody &question : custom) {
        // Text and options are trimmed, so input that is only whitespace counts as empty in the
        // checks below.
        Draft draft{question.text("text", kMaxQuestionLength).trimmed(), question.textArray("options", kMaxChoices, kMaxChoiceLength), question.integer("correctIndex")};
        for (QString &option : draft.options)
            option = option.trimmed();
        if (draft.text.isEmpty())
            throw HttpError::badRequest(QStringLiteral("Every custom question needs its text."));
        // The check for an empty option uses the trimmed options, so a choice of "  " is rejected
        // too.
        if (draft.options.size() < 2 || draft.options.contains(QString()))
            throw HttpError::badRequest(QStringLiteral("The question \u201C%1\u201D needs at least two choices, none of them empty.").arg(draft.text));
        if (draft.correctIndex < 0 || draft.correctIndex >= draft.options.size())
            throw HttpError::badRequest(QStringLiteral("The correct answer of \u201C%1\u201D must be one of its %2 choices.").arg(draft.text).arg(draft.options.size()));
        drafts << draft;
    }

    Database &db = m_context.db;
    // Runs before the transaction below, so the state it returns may already have written
    // questions or sent an auto-confirmed quiz.
    const State state = advance(videoId);
    return db.transaction([&] {
        if (state == State::Failed)
            throw HttpError::conflict(QStringLiteral("No quiz could be written for this video."));
        if (state == State::Confirmed)
            throw HttpError::conflict(QStringLiteral("The quiz of this video has already been sent."));
        // While pending, the only thing allowed is saving an auto-confirm request.
        if (state == State::Pending && !autoConfirm)
            throw HttpError::conflict(QStringLiteral("The quiz questions are still being written; try again shortly."));
        // Every id must belong to this video. This stops the UPDATE in sendQuiz from silently
        // matching nothing.
        for (qint64 id : includedIds) {
            if (!db.query("SELECT 1 FROM quiz_questions WHERE video_id = ? AND id = ?", videoId, id).next())
                throw HttpError::badRequest(QStringLiteral("Question %1 is not part of this video's quiz.").arg(id));
        }
        for (const Draft &draft : drafts) {
            // A bare ? after ?1 takes the next number, so the parameters are 1 (videoId, used
            // twice), 2, 3 and 4, matching the four values bound. Positions start at 1000 plus the
            // current row count, which sorts custom questions after the generated ones.
            db.run("INSERT INTO quiz_questions (video_id, position, text, options, correct_index, included, recommended, is_custom) "
                   "VALUES (?, 1000 + (SELECT count(*) FROM quiz_questions WHERE video_id = ?1), ?, ?, ?, 1, 0, 1)",
                   videoId, draft.text, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(draft.options)).toJson(QJsonDocument::Compact)), draft.correctIndex);
        }
        // Saves the choice that advance will act on once the questions are written; the drafts
        // stay included.
        if (state == State::Pending) {
            db.run("UPDATE videos SET quiz_auto_confirm = 1, quiz_use_recommended = ? WHERE id = ?", useRecommended, videoId);
            return reply(videoId, State::Pending);
        }
        sendQuiz(videoId, useRecommended, includedIds);
        return reply(videoId, State::Confirmed);
    });
}

// Takes the state from the caller and reads only stored rows; it never changes the quiz.
QJsonObject QuizBook::reply(qint64 videoId, State state)
{
    // Indexed by the enum's order: Pending, Ready, Failed, Confirmed.
    static const char *names[] = {"pending", "ready", "failed", "confirmed"};
    Database &db = m_context.db;
    return db.transaction([&] {
        SqlStatement video = db.query("SELECT v.quiz_summary, l.question_count FROM videos v JOIN links l ON l.slug = v.slug WHERE v.id = ?", videoId);
        video.next();
        QJsonObject json{{QStringLiteral("status"), QLatin1String(names[static_cast<int>(state)])}};
        if (state == State::Ready || state == State::Confirmed) {
            if (const auto summary = video.optionalText(0))
                json.insert(QStringLiteral("summary"), *summary);
        }
        QJsonArray questions;
        qint64 included = 0;
        // A failed quiz lists no questions. A pending one lists whatever rows already exist, such
        // as custom questions added while waiting.
        if (state != State::Failed) {
            SqlStatement rows = db.query("SELECT id, text, options, correct_index, included, recommended, is_custom FROM quiz_questions WHERE video_id = ? ORDER BY position", videoId);
            while (rows.next()) {
                included += rows.boolean(4) ? 1 : 0;
                questions.append(QJsonObject{{QStringLiteral("id"), rows.integer(0)},
                                             {QStringLiteral("text"), rows.text(1)},
                                             {QStringLiteral("options"), QJsonDocument::fromJson(rows.text(2).toUtf8()).array()},
                                             {QStringLiteral("correctIndex"), rows.integer(3)},
                                             {QStringLiteral("included"), rows.boolean(4)},
                                             {QStringLiteral("recommended"), rows.boolean(5)},
                                             {QStringLiteral("isCustom"), rows.boolean(6)}});
            }
        }
        // Once sent, the quiz asks exactly the questions kept; before, the count asked for.
        json.insert(QStringLiteral("questionCount"), state == State::Confirmed ? included : qMin(video.integer(1), kMaxQuestionCount));
        json.insert(QStringLiteral("questions"), questions);
        return json;
    });
}

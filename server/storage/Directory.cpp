/*
 * Reads people and viewer groups from the users, viewer_groups and group_members tables, each read
 * inside its own Database transaction so it holds the shared connection. Queries are a shared
 * column prefix with a WHERE or ORDER BY clause appended, and readPerson and readGroup decode rows
 * by those column positions, so the two must change together. search() loads everyone and filters
 * in memory, ignoring case and accents.
 */
#include "server/storage/Directory.h"

#include "server/storage/Database.h"

namespace {
// Each prefix ends in a space so a clause can be appended directly.
constexpr const char *kPersonColumns = "SELECT id, display_name, email, user_name, stale_password FROM users ";
constexpr const char *kGroupColumns = "SELECT id, name, description, owner_id, is_exclusion_list FROM viewer_groups ";

DirectoryPerson readPerson(const SqlStatement &row)
{
    return {row.text(0), row.text(1), row.text(2), row.text(3), row.boolean(4)};
}

DirectoryGroup readGroup(const SqlStatement &row)
{
    // description and owner_id may be NULL, hence the optional reads.
    return {row.text(0), row.text(1), row.optionalText(2), row.optionalText(3), row.boolean(4)};
}

// Letters without their accents, case folded: "Chloé" and "CHLOE" both read "chloe".
QString folded(const QString &text)
{
    // Compatibility decomposition splits an accented letter into its base letter plus a combining
    // mark, so "é" becomes "e" followed by U+0301, and the loop below drops the mark.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString plain;
    plain.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining && category != QChar::Mark_Enclosing)
            plain += c;
    }
    return plain.toCaseFolded();
}

QList<DirectoryPerson> readPeople(SqlStatement statement)
{
    QList<DirectoryPerson> people;
    while (statement.next())
        people << readPerson(statement);
    return people;
}
} // namespace

Directory::Directory(Database &db)
    : m_db(db)
{
}

QList<DirectoryPerson> Directory::everyone() const
{
    return m_db.transaction([&] { return readPeople(m_db.prepare((QByteArray(kPersonColumns) + "ORDER BY display_name").constData())); });
}

std::optional<DirectoryPerson> Directory::person(const QString &id) const
{
    return m_db.transaction([&]() -> std::optional<DirectoryPerson> {
        // The argument is lowered before comparing, so an upper-case id still finds a row whose
        // stored id is lower case.
        SqlStatement row = m_db.query((QByteArray(kPersonColumns) + "WHERE id = lower(?)").constData(), id);
        return row.next() ? std::optional(readPerson(row)) : std::nullopt;
    });
}

std::optional<DirectoryPerson> Directory::findByLogin(const QString &login) const
{
    // A blank or whitespace-only login answers nothing instead of querying with an empty string.
    const QString text = login.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return m_db.transaction([&]() -> std::optional<DirectoryPerson> {
        // ?1 binds the one argument to all three comparisons; user_name and email are compared as
        // stored and only the id is lowered. If several rows match, the first one returned is
        // used.
        SqlStatement row = m_db.query((QByteArray(kPersonColumns) + "WHERE user_name = ?1 OR email = ?1 OR id = lower(?1)").constData(), text);
        return row.next() ? std::optional(readPerson(row)) : std::nullopt;
    });
}

QList<DirectoryPerson> Directory::search(const QString &text, int limit) const
{
    const QString needle = folded(text.trimmed());
    if (needle.isEmpty())
        return {};
    // Compared in Qt rather than SQL so that case and accents are ignored beyond ASCII too.
    QList<DirectoryPerson> found;
    // everyone() is ordered by display_name, so results come back by name and the limit keeps the
    // earliest; a limit of 0 or less stops before anything is added.
    for (const DirectoryPerson &person : everyone()) {
        if (found.size() >= limit)
            break;
        if (folded(person.displayName).contains(needle) || folded(person.email).contains(needle) || folded(person.userName).contains(needle))
            found << person;
    }
    return found;
}

QList<DirectoryGroup> Directory::groups() const
{
    return m_db.transaction([&] {
        // sort_order is the position the group was given when it was inserted.
        SqlStatement rows = m_db.prepare((QByteArray(kGroupColumns) + "ORDER BY sort_order").constData());
        QList<DirectoryGroup> groups;
        while (rows.next())
            groups << readGroup(rows);
        return groups;
    });
}

std::optional<DirectoryGroup> Directory::group(const QString &id) const
{
    return m_db.transaction([&]() -> std::optional<DirectoryGroup> {
        SqlStatement row = m_db.query((QByteArray(kGroupColumns) + "WHERE id = lower(?)").constData(), id);
        return row.next() ? std::optional(readGroup(row)) : std::nullopt;
    });
}

QStringList Directory::memberIds(const QString &groupId) const
{
    return m_db.transaction([&] {
        SqlStatement rows = m_db.query(
            "SELECT m.user_id FROM group_members m JOIN users u ON u.id = m.user_id WHERE m.group_id = lower(?) ORDER BY u.display_name", groupId);
        QStringList ids;
        while (rows.next())
            ids << rows.text(0);
        return ids;
    });
}

QStringList Directory::excludedIds() const
{
    return m_db.transaction([&] {
        // DISTINCT because one person may be on several exclusion lists.
        SqlStatement rows = m_db.prepare(
            "SELECT DISTINCT m.user_id FROM group_members m JOIN viewer_groups g ON g.id = m.group_id WHERE g.is_exclusion_list = 1");
        QStringList ids;
        while (rows.next())
            ids << rows.text(0);
        return ids;
    });
}

// storeEmail: writes the current message of an archive pass, or updates the stored copy it duplicates.
#include "archiving/ArchiveWorker.h"
#include "archiving/BatchCommitter.h"
#include "archiving/KeptStatement.h"
#include "archiving/MailFraming.h"
#include "archiving/StoreStatements.h"
#include "shell/VelloranController.h"
#include "store/SameMessage.h"

#include <algorithm>
#include <climits>
#include <functional>

namespace {

const QString kMailboxHolds = QStringLiteral("SELECT id FROM email WHERE mailbox LIKE ? ESCAPE '\\' AND id=?");
const QString kSetMailbox = QStringLiteral("UPDATE email SET mailbox=? WHERE id=?");
const QString kInsertTags =
    QStringLiteral("INSERT INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(?,?,?,?,?)");
// A tags or raw-source row already under a fresh id is left over from a deleted message; it gives way.
const QString kInsertTagsNew =
    QStringLiteral("INSERT OR REPLACE INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(?,?,?,?,?)");
const QString kUpdateTags =
    QStringLiteral("UPDATE tags SET cat_fld=?,key_fld=?,priority_fld=?,notes_fld=? WHERE id=?");
const QString kRawSource = QStringLiteral("SELECT orig_fld FROM origemail WHERE id=?");

// Mail text goes into SQL only as bound values; these are the changes a stored text still gets.
QString withQuotesUnescaped(QString s) { return s.replace(QLatin1String("\\\""), QLatin1String("\"")); }
QString withoutLineFeeds(QString s) { return s.remove(QLatin1Char('\n')); }

// Stored texts end at their first NUL, as the readers' C strings do.
QString upToNul(const QString& s)
{
    const qsizetype i = s.indexOf(QChar(0));
    return i < 0 ? s : s.left(i);
}

SqlValue textValue(const QString& s)
{
    QByteArray utf8 = upToNul(s).toUtf8();
    if (utf8.isNull()) utf8 = QByteArray("");  // empty text, never SQL NULL
    return SqlValue::text(utf8);
}

QString likeLiteral(const QString& s)
{
    QString out;
    out.reserve(s.size() + 8);
    for (QChar c : s) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// The integer at the start of a text (blanks, a sign, digits); 0 when there is none.
int leadingInt(const QString& s)
{
    qsizetype i = 0;
    while (i < s.size() && s.at(i).isSpace()) ++i;
    bool negative = false;
    if (i < s.size() && (s.at(i) == QLatin1Char('-') || s.at(i) == QLatin1Char('+')))
        negative = s.at(i++) == QLatin1Char('-');
    qint64 v = 0;
    for (; i < s.size() && s.at(i) >= QLatin1Char('0') && s.at(i) <= QLatin1Char('9'); ++i)
        v = std::min<qint64>(v * 10 + (s.at(i).unicode() - '0'), INT_MAX);
    return int(negative ? -v : v);
}

QString sortedKeywords(const QString& keywords)
{
    QStringList parts = keywords.split(QLatin1Char(' '));
    std::stable_sort(parts.begin(), parts.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return parts.join(QLatin1Char(' '));
}

bool hasTags(const CurrentMessage& m)
{
    return !m.tagCategory.isEmpty() || !m.tagKeywords.isEmpty() || !m.tagNotes.isEmpty() ||
           !m.tagPriority.isEmpty();
}

// Normalises the tag fields in place and answers the values of a tags row: category, keywords, priority, notes.
SqlParams tagValues(CurrentMessage& m)
{
    m.tagCategory = withQuotesUnescaped(m.tagCategory);
    m.tagKeywords = sortedKeywords(withQuotesUnescaped(m.tagKeywords));
    m.tagNotes = withQuotesUnescaped(m.tagNotes);
    return {textValue(withoutLineFeeds(m.tagCategory)), textValue(withoutLineFeeds(m.tagKeywords)),
            leadingInt(m.tagPriority), textValue(withoutLineFeeds(m.tagNotes))};
}

bool damagedFile(int rc) { return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT; }

// The message's writes go into the pass's open batch, which is committed after the message when it is due.
// Without a committer every statement commits by itself.
class MessageWrites {
public:
    explicit MessageWrites(BatchCommitter* c) : c_(c) {}
    ~MessageWrites()
    {
        if (c_) c_->afterMessage();
    }
    MessageWrites(const MessageWrites&) = delete;
    MessageWrites& operator=(const MessageWrites&) = delete;
    void begin()
    {
        if (c_) c_->beforeWrite();
    }

private:
    BatchCommitter* c_;
};

const QString kDropMessage[] = {QStringLiteral("DELETE FROM attachments WHERE id=?"),
                                QStringLiteral("DELETE FROM origemail WHERE id=?"),
                                QStringLiteral("DELETE FROM tags WHERE id=?"),
                                QStringLiteral("DELETE FROM email WHERE id=?")};

// Takes a new message that cannot be stored whole back out. Its id is fresh, so every row under it is its own.
void dropNewMessage(ArchiveWorker& w, qint64 id)
{
    for (const QString& sql : kDropMessage) {
        const KeptOutcome o = runKept(w.db, sql, {id});
        if (!o.ok()) w.storeLog(QStringLiteral("SQL error: %1, %2").arg(o.error, w.msg.currentFilePath));
    }
}

// The values of the message as the email row holds them; the duplicate test compares these.
struct StoredHeaders {
    QString date, from, to, body;
    QString subject = {};
    QByteArray headings = {};  // the header block's bytes, for its Message-ID
    quint64 key = 0;           // of passHeaders, set only while the pass keeps them
};

// The key of passHeaders: the bytes that the email row holds.
quint64 headersKey(const StoredHeaders& h)
{
    const QByteArray bytes =
        textValue(h.date).bytes() + '\0' + textValue(h.to).bytes() + '\0' + textValue(h.from).bytes();
    return qHash(bytes, 0);
}

// The ids of a pass into an empty archive whose date, to and from hash as these do, newest first.
std::vector<qint64> passCandidates(const ArchiveWorker& w, const StoredHeaders& h)
{
    std::vector<qint64> ids;
    const auto [first, last] = w.passHeaders->equal_range(h.key);
    for (auto i = first; i != last; ++i) ids.push_back(i->second);
    std::sort(ids.begin(), ids.end(), std::greater<>());
    return ids;
}

// Runs the shared test with these values (and the one id, when given); answers the last stored row that is the
// message, 0 for none, -1 when the statement failed (the store log says so).
qint64 sameMessageAmong(ArchiveWorker& w, const StoredHeaders& h, const QByteArray& messageId, qint64 onlyId = 0)
{
    SqlParams params{textValue(h.date), textValue(h.to), textValue(h.from), textValue(h.subject), textValue(h.body)};
    if (onlyId != 0) params.emplace_back(onlyId);
    qint64 duplicate = 0;
    const KeptOutcome o =
        runKept(w.db, onlyId != 0 ? store_sql::sameMessageWithId : store_sql::sameMessage, params,
                [&](const Statement& s) {
                    const auto* headings = static_cast<const char*>(sqlite3_column_blob(s.get(), 1));
                    if (messageIdsAgree(QByteArrayView(headings, sqlite3_column_bytes(s.get(), 1)), messageId))
                        duplicate = s.columnInt(0);
                });
    if (!o.ok()) {
        w.storeLog(QStringLiteral("SQL error2: %1, %2").arg(o.error, w.msg.currentFilePath));
        return -1;
    }
    return duplicate;
}

// The test below for a pass into an empty archive: the same rows match, and the newest of them answers, as
// the last row of the statement over the whole table does; only the candidates come from passHeaders.
qint64 findDuplicateInPass(ArchiveWorker& w, const StoredHeaders& h)
{
    const std::vector<qint64> ids = passCandidates(w, h);
    if (ids.empty()) return 0;
    const QByteArray messageId = messageIdOf(h.headings);
    for (const qint64 id : ids) {
        const qint64 duplicate = sameMessageAmong(w, h, messageId, id);
        if (duplicate < 0) return 0;
        if (duplicate != 0) return duplicate;
    }
    return 0;
}

// Answers the id of a stored copy that is the same message by the shared test (store/SameMessage.h); 0 when
// there is none.
qint64 findDuplicate(ArchiveWorker& w, const StoredHeaders& h)
{
    if (w.passHeaders) return findDuplicateInPass(w, h);
    const QString& path = w.msg.currentFilePath;
    qint64 candidate = 0;
    KeptOutcome o = runKept(w.db, store_sql::sameHeaders, {textValue(h.date), textValue(h.to), textValue(h.from)},
                            [&](const Statement& s) { candidate = s.columnInt(0); });
    if (!o.ok()) {
        w.storeLog(QStringLiteral("SQL error1: %1, %2").arg(o.error, path));
        candidate = 0;
    }
    if (candidate == 0) return 0;
    return std::max<qint64>(sameMessageAmong(w, h, messageIdOf(h.headings)), 0);
}

// The stored rows with the same date, to and from as these (the duplicate test's candidates): from passHeaders
// while the pass keeps them, else through the index the test uses. None when the lookup fails.
std::vector<qint64> headerCandidates(ArchiveWorker& w, const StoredHeaders& h)
{
    if (w.passHeaders) return passCandidates(w, h);
    std::vector<qint64> ids;
    const KeptOutcome o = runKept(w.db, store_sql::sameHeaders, {textValue(h.date), textValue(h.to), textValue(h.from)},
                                  [&](const Statement& s) { ids.push_back(s.columnInt(0)); });
    if (!o.ok()) {
        w.storeLog(QStringLiteral("SQL error: %1, %2").arg(o.error, w.msg.currentFilePath));
        return {};
    }
    return ids;
}

void storeDuplicate(ArchiveWorker& w, MessageWrites& writes, qint64 id, const StoredHeaders& h)
{
    CurrentMessage& m = w.msg;
    const QString& path = m.currentFilePath;
    const QString mailbox = upToNul(m.currentMailbox);

    qint64 holding = 0;
    const QString contains = QLatin1Char('%') + likeLiteral(mailbox) + QLatin1Char('%');
    KeptOutcome o = runKept(w.db, kMailboxHolds, {textValue(contains), id},
                            [&](const Statement& s) { holding = s.columnInt(0); });
    if (!o.ok()) {
        w.storeLog(QStringLiteral("SQL error3: %1, %2").arg(o.error, path));
        holding = 0;
    }
    if (holding != id) {
        writes.begin();
        o = runKept(w.db, kSetMailbox, {textValue(mailbox), id});
        if (!o.prepared) {
            w.storeLog(QStringLiteral("SQL error4: %1").arg(path));
            return;
        }
        if (damagedFile(o.rc)) {
            w.stopOnDamagedArchive();
            return;
        }
        if (!o.ok()) w.storeLog(QStringLiteral("SQL error4: %1, %2").arg(o.error, path));
    }

    if (w.checkTagRules()) return;

    if (hasTags(m)) {
        SqlParams v = tagValues(m);
        writes.begin();
        if (!runKept(w.db, kInsertTags, {id, v[0], v[1], v[2], v[3]}).ok()) {
            o = runKept(w.db, kUpdateTags, {v[0], v[1], v[2], v[3], id});
            if (!o.ok()) w.storeLog(QStringLiteral("SQL error: %1, %2").arg(o.error, path));
        }
    }

    w.counters.duplicateLogText +=
        QStringLiteral("%1: from %2 to %3, %4, %5\n").arg(h.date, h.from, h.to, upToNul(m.subjectString), mailbox);
    w.counters.duplicateCount += 1;
    w.counters.listCount -= 1;
}

void storeNew(ArchiveWorker& w, MessageWrites& writes, const StoredHeaders& h)
{
    CurrentMessage& m = w.msg;
    const QString& path = m.currentFilePath;
    const int count = int(m.attachmentList.size());
    const int numAttach = count - (count != 0 && m.htmlVersionAdded == 1 ? 1 : 0);

    for (int attempt = 1;; ++attempt) {
        writes.begin();
        const KeptOutcome o =
            runKept(w.db, store_sql::insertEmail,
                    {textValue(h.date), textValue(h.from), textValue(h.to), textValue(m.subjectString),
                     textValue(QString()), textValue(m.currentMailbox), textValue(h.body), numAttach,
                     textValue(m.headingsText)});
        if (!o.prepared) {
            w.storeLog(QStringLiteral("SQL error5: %1").arg(path));
            w.counters.notStored += 1;
            return;
        }
        if (o.ok()) break;
        if (damagedFile(o.rc)) {
            w.stopOnDamagedArchive();
            return;
        }
        // A second line says that the retry without the subject failed as well: the message is not stored.
        w.storeLog(QStringLiteral("SQL error6: %1, %2").arg(o.error, path));
        if (attempt == 2) {
            w.counters.notStored += 1;
            return;
        }
        m.subjectString.clear();
    }
    const qint64 id = w.db.lastInsertRowid();

    // A rule that excludes the message now takes the whole message back out.
    if (w.checkTagRules()) {
        dropNewMessage(w, id);
        return;
    }

    if (hasTags(m)) {
        SqlParams v = tagValues(m);
        const KeptOutcome o = runKept(w.db, kInsertTagsNew, {id, v[0], v[1], v[2], v[3]});
        if (!o.ok()) {
            const QString error = o.error;
            QMetaObject::invokeMethod(
                &w.controller,
                [c = &w.controller, error] { c->platform().logLine(QStringLiteral("errmsg = %1").arg(error)); },
                Qt::QueuedConnection);
            w.storeLog(QStringLiteral("SQL error7: %1, %2").arg(error, path));
            dropNewMessage(w, id);
            w.counters.notStored += 1;
            return;
        }
    }

    const KeptOutcome raw = runKept(w.db, store_sql::insertRaw, {id, SqlValue::blob(m.rawSource)});
    if (!raw.ok()) {
        w.storeLog(QStringLiteral("8-%1: %2").arg(raw.error, path));
        dropNewMessage(w, id);
        w.counters.notStored += 1;
        return;
    }

    w.doAttachment(id);

    // Both columns default to empty text, so a message without names or texts needs no update.
    if (!m.attachNamesText.isEmpty() || !m.attachContentsText.isEmpty()) {
        const KeptOutcome o =
            runKept(w.db, store_sql::setAttachInfo, {textValue(m.attachNamesText), textValue(m.attachContentsText), id});
        if (!o.prepared)
            w.storeLog(QStringLiteral("SQL error updating attachments information:%1 %2").arg(o.rc).arg(path));
        else if (!o.ok())
            w.storeLog(QStringLiteral("SQL error updating attachments information 2: %1").arg(path));
    }

    if (w.passHeaders) {
        w.passHeaders->emplace(h.key, id);
        if (w.passHeaders->size() >= w.passHeadersLimit) w.endPassHeaders();
    }
    w.counters.archivedCount += 1;
    w.counters.firstNewId = int(std::min<qint64>(w.counters.firstNewId, id));
    w.counters.lastNewId = int(std::max<qint64>(w.counters.lastNewId, id));
}

}  // namespace

bool ArchiveWorker::archiveHoldsRawSource(const QString& date, const QString& from, const QString& to,
                                          const QByteArray& raw)
{
    StoredHeaders h{withoutLineFeeds(upToNul(date)), withoutLineFeeds(upToNul(withQuotesUnescaped(from))),
                    withoutLineFeeds(upToNul(withQuotesUnescaped(to))), QString()};
    if (passHeaders) h.key = headersKey(h);
    for (const qint64 id : headerCandidates(*this, h)) {
        bool same = false;
        const KeptOutcome o = runKept(db, kRawSource, {id}, [&](const Statement& s) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s.get(), 0));
            same = givesBack(QByteArrayView(bytes, sqlite3_column_bytes(s.get(), 0)), raw);
        });
        if (!o.ok()) {
            storeLog(QStringLiteral("SQL error: %1, %2").arg(o.error, msg.currentFilePath));
            return false;
        }
        if (same) return true;
    }
    return false;
}

void ArchiveWorker::storeEmail()
{
    if (checkTagRules()) return;
    msg.tagKeywords = msg.mailTagsKeywords;
    msg.bodyText = msg.bodyText.trimmed();

    msg.fromString = withQuotesUnescaped(msg.fromString);
    msg.toString = withQuotesUnescaped(msg.toString);
    msg.currentMailbox = withQuotesUnescaped(msg.currentMailbox);
    msg.subjectString = withQuotesUnescaped(msg.subjectString);
    controller.processedCount += 1;

    StoredHeaders h{withoutLineFeeds(upToNul(msg.dateString)), withoutLineFeeds(upToNul(msg.fromString)),
                    withoutLineFeeds(upToNul(msg.toString)), upToNul(msg.bodyText), upToNul(msg.subjectString),
                    textValue(msg.headingsText).bytes()};
    if (passHeaders) h.key = headersKey(h);

    MessageWrites writes(committer.get());

    const qint64 duplicate = settings.skipDupsState ? 0 : findDuplicate(*this, h);
    if (duplicate != 0)
        storeDuplicate(*this, writes, duplicate, h);
    else
        storeNew(*this, writes, h);
}

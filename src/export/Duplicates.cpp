// The duplicates finder: messages with equal sender, recipients and date texts and subjects that differ at most
// in their folding white space form a group, which is listed. Deleting keeps the lowest id of a group and takes
// out only the true copies of a message kept: the same body and attachments, and no other Message-ID.
#include "export/ListDisplayDate.h"
#include "export/MessageRows.h"
#include "export/StatementRows.h"
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"
#include "store/SameMessage.h"

#include "ui_ProgressPanel.h"
#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCryptographicHash>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTextBrowser>

#include <algorithm>
#include <map>
#include <set>

// One message of the archive that has at least one twin, as the walk reads it.
struct DuplicateWalk {
    struct Member {
        qint64 id = 0;
        QByteArray key;  // from, to and date as stored and the subject as compared: equal keys are duplicates
        Emailrow row;
    };
    std::vector<Member> members;
    int dateFormat = 0;
    int separator = 0;
};

namespace {

// Every message whose from, to and date texts and subject (folding white space aside) equal those of another
// message, with its tag mark and the subject as compared.
const QString kWalk =
    QStringLiteral("SELECT e.id,e.date_fld,e.from_fld,e.to_fld,e.subj_fld,(CASE WHEN e.mailbox ISNULL THEN '' ELSE "
                   "e.mailbox END),e.numAttach,EXISTS (SELECT 1 FROM tags WHERE tags.id=e.id),") +
    subjectForComparison(QStringLiteral("e.subj_fld")) +
    QStringLiteral(" FROM email e WHERE EXISTS (SELECT 1 FROM email d WHERE d.from_fld=e.from_fld AND "
                   "d.to_fld=e.to_fld AND d.date_fld=e.date_fld AND ") +
    sameSubjectCondition(QStringLiteral("d.subj_fld"), QStringLiteral("e.subj_fld")) +
    QStringLiteral(" AND d.id<>e.id)");

void appendKeyPart(QByteArray& key, const QByteArray& part)
{
    key += QByteArray::number(part.size());
    key += ':';
    key += part;
}

void sqlErrorAlert(VelloranController& c, const QString& error)
{
    c.platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(error), AlertStyle::Critical,
                       {QStringLiteral("OK")});
}

// The groups of the walk: each with its lowest id first, then the others from the highest id down; the groups
// in order of their lowest id.
std::vector<std::vector<const DuplicateWalk::Member*>> duplicateGroups(const DuplicateWalk& walk)
{
    std::map<QByteArray, std::vector<const DuplicateWalk::Member*>> byKey;
    for (const auto& m : walk.members) byKey[m.key].push_back(&m);
    std::vector<std::vector<const DuplicateWalk::Member*>> groups;
    for (auto& [key, members] : byKey) {
        std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->id > b->id; });
        std::rotate(members.begin(), members.end() - 1, members.end());
        groups.push_back(std::move(members));
    }
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front()->id < b.front()->id; });
    return groups;
}

// What a message holds beyond the texts that group it: a digest of its body and of its attachment rows in
// order (type, name, encoding and content, each with its length), and its Message-ID.
struct MessageContent {
    QByteArray digest;
    QByteArray messageId;
    bool copyOf(const MessageContent& kept) const
    {
        return digest == kept.digest && messageIdsAgree(messageId, kept.messageId);
    }
};

class ContentReader {
public:
    explicit ContentReader(Database& db)
        : email_(db, QStringLiteral("SELECT CAST(e.body_fld AS BLOB),") + storedHeaderBlock("e") + " FROM email e WHERE e.id=?"),
          attachments_(db, QStringLiteral("SELECT type_fld,filename_fld,encode_fld,CAST(attach_fld AS BLOB) FROM "
                                          "attachments WHERE id=? ORDER BY rowid"))
    {
    }
    // Answers SQLITE_OK or the failing code; error() then has the engine's text.
    int read(qint64 id, MessageContent& out)
    {
        error_.clear();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        const auto add = [&hash](const Statement& s, int i) {
            const QByteArray bytes = s.columnBytes(i);
            hash.addData(QByteArray::number(bytes.size()) + ':');
            hash.addData(bytes);
        };
        out.messageId.clear();
        int rc = email_.run(id, [&](const Statement& s) {
            add(s, 0);
            out.messageId = messageIdOf(s.columnBytes(1));
        });
        if (rc != SQLITE_OK) return fail(email_, rc);
        rc = attachments_.run(id, [&](const Statement& s) {
            for (int i = 0; i < 4; ++i) add(s, i);
        });
        if (rc != SQLITE_OK) return fail(attachments_, rc);
        out.digest = hash.result();
        return SQLITE_OK;
    }
    QString error() const { return error_; }
    bool failed() const { return !error_.isEmpty(); }

private:
    int fail(const MessageQuery& q, int rc)
    {
        error_ = q.lastError().isEmpty() ? QStringLiteral("error %1").arg(rc) : q.lastError();
        return rc;
    }
    MessageQuery email_, attachments_;
    QString error_;
};

// The members of a group that are true copies of a member kept, taken from the lowest id up: one that is no
// copy of a member kept is kept as well, so that of each set of copies the lowest id stays. When a member
// cannot be read, it and the rest stay (reader.failed()).
std::set<qint64> trueCopies(ContentReader& reader, const std::vector<const DuplicateWalk::Member*>& group)
{
    std::vector<qint64> ids;
    for (const DuplicateWalk::Member* m : group) ids.push_back(m->id);
    std::sort(ids.begin(), ids.end());
    std::vector<MessageContent> kept;
    std::set<qint64> copies;
    for (const qint64 id : ids) {
        MessageContent content;
        if (reader.read(id, content) != SQLITE_OK) break;
        if (std::any_of(kept.begin(), kept.end(), [&](const MessageContent& k) { return content.copyOf(k); }))
            copies.insert(id);
        else
            kept.push_back(std::move(content));
    }
    return copies;
}

}  // namespace

int VelloranController::checkDupsCallback(const Row& row)
{
    doProgressCount(duplicateCount, 10);
    duplicateCount += 1;
    DuplicateWalk::Member m;
    m.id = columnInteger(row, 0);
    for (int i : {2, 3, 1, 8}) appendKeyPart(m.key, row.bytes(i));
    m.row.emailID = int(m.id);
    m.row.emailAtch = columnInteger(row, 6);
    m.row.emailDate =
        listDisplayDate(columnText(row, 1), duplicateWalk->dateFormat, duplicateWalk->separator, columnInteger(row, 7));
    m.row.emailFrom = columnText(row, 2);
    m.row.emailTo = columnText(row, 3);
    m.row.emailSubject = columnText(row, 4);
    m.row.emailMailbox = columnText(row, 5);
    duplicateWalk->members.push_back(std::move(m));
    return 0;
}

void VelloranController::checkDups()
{
    if (refuseWhileBusy()) return;
    deleteDupsMode = deleteDupsMatrix->checkedId() == 0 ? 1 : 0;
    dupsPanel->close();

    storePanel->setWindowTitle(QStringLiteral("checking for duplicates..."));
    storePanel->raise();
    progressUi->progressTextField->setText(QStringLiteral("0"));
    progressUi->progressTextField->show();
    doProgressPanel(QStringLiteral("Checking for duplicates..."));
    // A long list takes a while to empty: behind the panel.
    clearResultsList();
    deletedDupsCount = 0;
    duplicateCount = 0;

    duplicateWalk = std::make_shared<DuplicateWalk>();
    duplicateWalk->dateFormat = dateFormat;
    duplicateWalk->separator = separator;
    const int rc = archiveDb.exec(kWalk, [this](const Row& row) { return checkDupsCallback(row); });
    if (rc != SQLITE_OK) {
        // The connection stays open for the operations that follow.
        const QString error = archiveDb.errorText();
        duplicateWalk.reset();
        closeProgressPanel();
        sqlErrorAlert(*this, error);
        deleteDupsMode = 0;
        return;
    }

    // The twins deleted, in batched transactions; those the archive still holds stay in the list after their
    // kept message, also in delete mode after a failure.
    BatchedWork<qint64> work(archiveDb);
    const auto groups = duplicateGroups(*duplicateWalk);
    if (deleteDupsMode) {
        ContentReader reader(archiveDb);
        for (const auto& group : groups) {
            const std::set<qint64> copies = trueCopies(reader, group);
            if (reader.failed()) sqlErrorAlert(*this, reader.error());
            for (auto it = group.begin() + 1; it != group.end(); ++it) {
                const qint64 id = (*it)->id;
                if (!copies.count(id)) continue;
                const SqlOutcome o = work.run([&] { return deleteMessageRows(archiveDb, id); });
                if (o.ok()) {
                    work.keep(id);
                    work.commitIfDue();
                    continue;
                }
                // The message stays whole; the rest of its group is left as it is.
                if (!work.stopped()) sqlErrorAlert(*this, o.error);
                break;
            }
            if (work.stopped()) break;
        }
        work.commit();
    }
    const std::set<qint64> deleted(work.done().begin(), work.done().end());
    for (const auto& group : groups)
        for (const DuplicateWalk::Member* m : group) {
            if (deleted.count(m->id)) continue;
            resultRows.push_back(m->row);
            resultIds.append(QString::number(m->id));
        }
    duplicateWalk.reset();
    listCount = int(resultRows.size());

    progressUi->progressTextField->setText(QStringLiteral("0"));
    progressUi->progressTextField->hide();
    closeProgressPanel();
    if (work.stopped()) sqlErrorAlert(*this, work.error().error);
    reloadResultsTable();
    showDatabaseCount();
    storeUi->listCountTextField->setText(QStringLiteral("%1 emails in this list.").arg(listCount));
    storePanel->setWindowTitle(QStringLiteral("Duplicate emails found in %1").arg(settingsUi->dbPath->text()));
    if (auto* button = storePanel->findChild<QAbstractButton*>(QStringLiteral("listSearchButton")))
        button->setEnabled(false);
    deletedDupsCount = int(deleted.size());
    if (deleteDupsMode)
        platform().alert(QStringLiteral("Duplicates were deleted"),
                         QStringLiteral("%1 duplicate emails have been deleted from the database.").arg(deletedDupsCount),
                         AlertStyle::Informational, {QStringLiteral("OK")});
    deletedDupsCount = 0;
    deleteDupsMode = 0;
}

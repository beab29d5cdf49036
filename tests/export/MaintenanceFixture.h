#pragma once
// A controller on a real archive file in its own home, with rows written directly or by an archive run,
// a results list set by hand and a table model so that rows can be selected.
#include "shell/VelloranController.h"

#include "ArchiveFixture.h"
#include "ui_storePanel.h"

#include <QDir>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>

class MaintenanceTest : public ArchiveFixture {
protected:
    void SetUp() override
    {
        ArchiveFixture::SetUp();
        if (HasFatalFailure()) return;
        c().storeUi->storeTableView->setModel(&model);
    }
    // The controller goes before the model its table shows.
    ~MaintenanceTest() override { controller.reset(); }

    qint64 addMessage(const QString& date, const QString& from = "ann@example.org",
                      const QString& to = "bob@example.org", const QString& subject = "Greetings",
                      const QString& body = "Hello", const QString& mailbox = "INBOX", int numAttach = 0)
    {
        EXPECT_EQ(c().archiveDb.exec("INSERT INTO email (date_fld,from_fld,to_fld,subj_fld,body_fld,mailbox,mailto,"
                                     "numAttach) VALUES(?,?,?,?,?,?,'',?)",
                                     {date, from, to, subject, body, mailbox, numAttach}),
                  SQLITE_OK)
            << c().archiveDb.errorText().toStdString();
        return c().archiveDb.lastInsertRowid();
    }
    void addAttachment(qint64 id, const QString& name, int encode, const QByteArray& content,
                       const QString& type = "application/octet-stream")
    {
        EXPECT_EQ(c().archiveDb.exec("INSERT INTO attachments (id,type_fld,filename_fld,encode_fld,attach_fld) "
                                     "VALUES(?,?,?,?,?)",
                                     {id, type, name, encode, SqlValue::blob(content)}),
                  SQLITE_OK);
    }
    void addRaw(qint64 id, const QByteArray& raw)
    {
        EXPECT_EQ(c().archiveDb.exec("INSERT INTO origemail (id,orig_fld) VALUES(?,?)", {id, SqlValue::blob(raw)}),
                  SQLITE_OK);
    }
    void addTags(qint64 id, const QString& category = "work")
    {
        EXPECT_EQ(c().archiveDb.exec("INSERT INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(?,?,'',0,'')",
                                     {id, category}),
                  SQLITE_OK);
    }
    // The list shows these messages, in this order; the table has as many rows.
    void list(const std::vector<qint64>& ids)
    {
        c().resultRows.clear();
        c().resultIds.clear();
        for (qint64 id : ids) {
            Emailrow r;
            r.emailID = int(id);
            r.emailDate = QStringLiteral("2024-01-0%1 10:00:00").arg(id % 9 + 1);
            r.emailFrom = "from" + QString::number(id);
            r.emailSubject = "subject" + QString::number(id);
            c().resultRows.push_back(r);
            c().resultIds << QString::number(id);
        }
        c().listCount = int(ids.size());
        model.setRowCount(int(ids.size()));
        model.setColumnCount(1);
    }
    void select(const std::vector<int>& rows)
    {
        QItemSelectionModel* s = c().storeUi->storeTableView->selectionModel();
        s->clearSelection();
        for (int r : rows) s->select(model.index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    std::vector<int> listedIds() const
    {
        std::vector<int> out;
        for (const Emailrow& r : controller->resultRows) out.push_back(r.emailID);
        return out;
    }
    QStringList column(const QString& sql, const SqlParams& params = {})
    {
        QStringList out;
        EXPECT_EQ(c().archiveDb.exec(sql,
                                     [&](const Row& r) {
                                         out << QString::fromUtf8(r.bytes(0));
                                         return 0;
                                     },
                                     params),
                  SQLITE_OK)
            << c().archiveDb.errorText().toStdString();
        return out;
    }
    int count(const QString& sql, const SqlParams& params = {}) { return column(sql, params).value(0).toInt(); }
    // The four tables' rows of one message: email, attachments, tags, origemail.
    std::vector<int> rowsOf(qint64 id)
    {
        std::vector<int> out;
        for (const char* t : {"email", "attachments", "tags", "origemail"})
            out.push_back(count(QStringLiteral("SELECT count(*) FROM %1 WHERE id=?").arg(t), {id}));
        return out;
    }
    // Makes every statement of the given kind on a table fail, as a full disk or a damaged file would.
    void failOn(const QString& table, const QString& event, const QString& when = "1")
    {
        raiseOn(table, event, when, "ABORT,'injected failure'");
    }
    // Makes the statement fail and end the whole transaction with it, as an I/O error or a full disk can.
    void endTransactionOn(const QString& table, const QString& event, const QString& when)
    {
        raiseOn(table, event, when, "ROLLBACK,'the disk gave up'");
    }
    void raiseOn(const QString& table, const QString& event, const QString& when, const QString& raise)
    {
        ASSERT_EQ(c().archiveDb.exec(QStringLiteral("CREATE TRIGGER fail_%1_%2 BEFORE %2 ON %1 WHEN %3 BEGIN "
                                                    "SELECT RAISE(%4); END")
                                         .arg(table, event, when, raise)),
                  SQLITE_OK)
            << c().archiveDb.errorText().toStdString();
    }
    // The ids the archive holds, ascending.
    std::vector<int> storedIds()
    {
        std::vector<int> out;
        for (const QString& id : column("SELECT id FROM email ORDER BY id")) out.push_back(id.toInt());
        return out;
    }
    QString storedCountText() { return QString::number(storedIds().size()) + " emails in the database."; }
    // The archive run over an mbox file, as the user starts it; the run's own alerts are forgotten.
    void archiveMbox(const QByteArray& mbox)
    {
        runArchive("run.mbox", mbox);
    }

    QStandardItemModel model;
};

inline QByteArray mboxMessage(const QByteArray& subject, const QByteArray& date, const QByteArray& body,
                              const QByteArray& extraHeaders = {})
{
    return "From someone@example.com Mon Jul  1 10:00:00 2024\nFrom: Someone <someone@example.com>\n"
           "To: reader@example.com\nSubject: " + subject + "\nDate: " + date + "\n" + extraHeaders + "\n" + body +
           "\n\n";
}

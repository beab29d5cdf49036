/*
 * Gives each test a controller with an open archive under a fresh home directory, plus helpers
 * that write rows straight into the email, origemail, attachments and tags tables, read back one
 * value, fill the results list from a SELECT and read or select table cells. Every helper goes
 * through `controller`, so SetUp must have run first. The web-view helpers poll with a deadline of
 * kHangGuardMs, so a page that never arrives makes the test fail instead of hang.
 */
#pragma once
// A controller over a real archive file in a fresh home: rows are written directly or archived from mbox
// text by the real run; the results window is driven through its objects.
#include "shell/VelloranController.h"

#include "HangGuard.h"
#include "PlatformDouble.h"
#include "TestHome.h"
#include "ui_retrievePanel.h"
#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

// Lets googletest print QString values in failure messages, converted to UTF-8 text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

class ResultsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Built in SetUp rather than the constructor so that the ASSERT below can stop the test
        // when the archive does not open.
        controller = std::make_unique<VelloranController>(platform, QStringList{"velloran"});
        // The archive and the work folder both live under the fresh home, so no test sees
        // another's files.
        c().settingsUi->dbPath->setText(home.file("archive.db"));
        c().tempFolder = home.file("work");
        QDir().mkpath(c().tempFolder);
        c().openDatabase();
        // A failed ASSERT here ends SetUp, and googletest then skips the test body.
        ASSERT_TRUE(c().archiveDb.isOpen());
    }
    VelloranController& c() { return *controller; }
    QTableView* table() { return c().storeUi->storeTableView; }

    // Writes one email row as the archive stores it; answers its id.
    int addEmail(const QString& date, const QString& from = "a@example.com", const QString& subject = "s",
                 const QString& body = "body", int numAttach = 0)
    {
        // The recipient, the 'Inbox' mailbox and the empty mailto are fixed. The list binds in
        // order to the five ? marks: from, subject, date, body, numAttach.
        EXPECT_EQ(c().archiveDb.exec("INSERT INTO email (from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld,"
                                     "numAttach) VALUES(?,'b@example.com',?,?,'Inbox','',?,?)",
                                     {from, subject, date, body, numAttach}),
                  SQLITE_OK);
        // The id SQLite assigned to the new row, which callers pass to addRaw, addAttachment and
        // addTags.
        return int(c().archiveDb.lastInsertRowid());
    }
    void addRaw(int id, const QByteArray& raw)
    {
        // The raw message is stored as a blob under the same id as its email row.
        EXPECT_EQ(c().archiveDb.exec("INSERT INTO origemail (id,orig_fld) VALUES(?,?)", {id, SqlValue::blob(raw)}),
                  SQLITE_OK);
    }
    void addAttachment(int id, const QString& name, int encode, const QByteArray& content,
                       const QString& type = "application/octet-stream")
    {
        EXPECT_EQ(c().archiveDb.exec("INSERT INTO attachments (id,type_fld,filename_fld,encode_fld,attach_fld) "
                                     "VALUES(?,?,?,?,?)",
                                     {id, type, name, encode, SqlValue::blob(content)}),
                  SQLITE_OK);
    }
    void addTags(int id, const QString& cat, const QString& keys, int priority, const QString& notes)
    {
        EXPECT_EQ(c().archiveDb.exec("INSERT INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(?,?,?,?,?)",
                                     {id, cat, keys, priority, notes}),
                  SQLITE_OK);
    }
    // One column of the first row of a query, as text; "" when there is none.
    QString single(const QString& sql, const SqlParams& params = {})
    {
        QString out;
        // Reads column 0 as bytes and decodes it as UTF-8, so numbers come back as their text,
        // e.g. count(*) of 0 gives "0"; a query that fails or yields no row leaves `out` empty.
        c().archiveDb.exec(sql, [&](const Row& r) {
            out = QString::fromUtf8(r.bytes(0));
            return 0;
        }, params);
        return out;
    }

    void fill(const QString& where = QString())
    {
        // The columns are listed in the positions retrieve reads: id, date, from, to, subject,
        // mailbox, attachment count. The CASE turns a NULL mailbox into ''. `where` follows FROM
        // email, so it may hold a WHERE clause, an ORDER BY or both; when empty, every row is
        // listed.
        c().sqlString = "SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE mailbox "
                        "END),numAttach FROM email " + where;
        c().retrieve();
    }
    // Reads through the view's model, so the row order is the one on screen after any sort, not
    // the order of resultRows.
    QString cell(int row, int column) { return table()->model()->index(row, column).data().toString(); }
    void selectRows(std::initializer_list<int> rows)
    {
        // Clearing first leaves exactly the given rows selected; Select|Rows selects each whole
        // row, and the current index is left where it was.
        table()->clearSelection();
        for (int r : rows)
            table()->selectionModel()->select(table()->model()->index(r, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Unlike selectRows, QTableView::selectRow also moves the current index to that row.
    void selectRow(int row) { table()->selectRow(row); }

    // The web view's text once it holds `want`, waiting on its loads; "" when it never does.
    QString pageTextWhen(const QString& want)
    {
        QWebEngineView* view = c().storeUi->myHtmlWebView;
        // The spy is made before the first read, so a load that finishes between the read and the
        // wait is still recorded and ends the wait at once.
        QSignalSpy loads(view, &QWebEngineView::loadFinished);
        QDeadlineTimer deadline(kHangGuardMs);
        while (!deadline.hasExpired()) {
            const QString text = pageText();
            if (text.contains(want)) return text;
            // Waits for the next finished load, but never longer than 500 ms and never less than 1
            // ms, so text that changes without a new load is still read again. For example, with
            // 2300 ms left it waits 500; with 0 left it waits 1.
            loads.wait(int(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 500))));
        }
        return QString();
    }
    QString pageText()
    {
        // The answer may come after we stop waiting: it lands in storage that outlives this call.
        auto answer = std::make_shared<std::optional<QString>>();
        // toPlainText answers through a callback; the lambda holds its own copy of the shared
        // pointer, so a late answer writes to storage that still exists.
        c().storeUi->myHtmlWebView->page()->toPlainText([answer](const QString& t) { *answer = t; });
        QDeadlineTimer deadline(kHangGuardMs);
        while (!answer->has_value() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // "" when the deadline passes with no answer.
        return answer->value_or(QString());
    }
    // True only while the body stack shows the web view rather than another page.
    bool webShown() { return c().storeUi->bodyStack->currentWidget() == c().storeUi->myHtmlWebView; }

    // Members are destroyed in reverse order, so `controller` goes before `platform` and `home`,
    // which it was given or whose files it uses.
    TestHome home;
    PlatformDouble platform;
    std::unique_ptr<VelloranController> controller;
};

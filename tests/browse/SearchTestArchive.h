#pragma once
// A controller over a real archive file in a fresh $HOME, with rows written directly for exact dates, tags
// and attachment names, and the ids a statement lists.
#include "browse/SearchWindows.h"
#include "shell/VelloranController.h"

#include "ArchiveFixture.h"
#include "ui_retrievePanel.h"
#include "ui_settingsPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class SearchArchiveTest : public ArchiveFixture {
protected:
    Ui::retrievePanel& sheet() { return *c().retrieveUi; }

    void addEmail(int id, const QString& date, const QString& from = "a@example.com", const QString& mailbox = "INBOX",
                  const QString& attachNames = {}, const QString& to = "b@example.com", const QString& subject = "s")
    {
        const int numAttach = attachNames.isEmpty() ? 0 : int(attachNames.count(',')) + 1;
        ASSERT_EQ(c().archiveDb.exec("INSERT INTO email (id,from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld,"
                                     "numAttach,attachNames) VALUES(?,?,?,?,?,?,'','body',?,?)",
                                     {id, from, to, subject, date, mailbox, numAttach, attachNames}),
                  SQLITE_OK)
            << c().archiveDb.errorText().toStdString();
    }
    void addTag(int id, const QString& category, const QString& keywords = {}, int priority = 0,
                const QString& notes = {})
    {
        ASSERT_EQ(c().archiveDb.exec("INSERT INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(?,?,?,?,?)",
                                     {id, category, keywords, priority, notes}),
                  SQLITE_OK);
    }
    // Column 0 of every row as integers, in query order; -1 alone when the statement failed.
    std::vector<int> ids(const QString& sql)
    {
        std::vector<int> out;
        if (c().archiveDb.exec(sql, [&](const Row& r) {
                out.push_back(QString::fromUtf8(r.bytes(0)).toInt());
                return 0;
            }) != SQLITE_OK)
            return {-1};
        return out;
    }
    // The views of the archive by name.
    QStringList views()
    {
        QStringList out;
        c().archiveDb.exec("SELECT name FROM sqlite_master WHERE type='view' ORDER BY name", [&](const Row& r) {
            out << QString::fromUtf8(r.bytes(0));
            return 0;
        });
        return out;
    }
    int count(const QString& table) { return ids("SELECT COUNT(*) FROM " + table).at(0); }
    // From now on, until the archive is opened again, the text of each statement the connection runs goes
    // into `ran`: the query a list was filled from stays visible after the list has reused sqlString.
    void recordStatements()
    {
        ran.clear();
        sqlite3_trace_v2(
            c().archiveDb.handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* out, void* statement, void*) {
                static_cast<QStringList*>(out)->append(
                    QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))));
                return 0;
            },
            &ran);
    }
    static void pick(QComboBox* box, const QString& title)
    {
        const int i = box->findText(title);
        ASSERT_GE(i, 0) << title.toStdString();
        box->setCurrentIndex(i);
    }

    // The controller goes first: its connection writes into ran.
    void TearDown() override { controller.reset(); }

    QStringList ran;
};

#pragma once
// A controller over a real archive file, messages written into it row by row, and the results list set
// directly: what every export test starts from.
#include "export/ExportWindows.h"
#include "shell/VelloranController.h"

#include "ArchiveFixture.h"
#include "TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

struct StoredMessage {
    int id = 0;
    QString date = QStringLiteral("2021-03-05 09:07:03");
    QString from = QStringLiteral("Ann Smith <ann@example.com>");
    QString to = QStringLiteral("bob@example.com");
    QString subject = QStringLiteral("Hello");
    QString mailto = QStringLiteral("ann@example.com");
    QString mailbox = QStringLiteral("Inbox");
    QString body = QStringLiteral("Body text.");
    int numAttach = 0;
    QString attachNames;
    QString attachText;
    QString headings;
    std::optional<QByteArray> raw;  // an origemail row
    struct Tags {
        QString category, keywords;
        SqlValue priority;
        QString notes;
    };
    std::optional<Tags> tags;
    struct Attachment {
        QString type, name;
        int encode;
        QByteArray content;
    };
    std::vector<Attachment> attachments;
};

class ExportFixture : public ArchiveFixture {
protected:
    void store(const StoredMessage& m)
    {
        Database& db = c().archiveDb;
        ASSERT_EQ(db.exec("INSERT INTO email (id,date_fld,from_fld,to_fld,subj_fld,mailbox,mailto,body_fld,numAttach,"
                          "attachNames,attachText,headings) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
                          {m.id, m.date, m.from, m.to, m.subject, m.mailbox, m.mailto, m.body, m.numAttach,
                           m.attachNames, m.attachText, m.headings}),
                  SQLITE_OK)
            << db.errorText().toStdString();
        if (m.raw) {
            ASSERT_EQ(db.exec("INSERT INTO origemail (id,orig_fld) VALUES(?,?)", {m.id, SqlValue::blob(*m.raw)}),
                      SQLITE_OK);
        }
        if (m.tags) {
            ASSERT_EQ(db.exec("INSERT INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(?,?,?,?,?)",
                              {m.id, m.tags->category, m.tags->keywords, m.tags->priority, m.tags->notes}),
                      SQLITE_OK);
        }
        for (const auto& a : m.attachments)
            ASSERT_EQ(db.exec("INSERT INTO attachments (id,type_fld,filename_fld,encode_fld,attach_fld) VALUES(?,?,?,?,?)",
                              {m.id, a.type, a.name, a.encode, SqlValue::blob(a.content)}),
                      SQLITE_OK);
    }

    // The list as a search leaves it: rows in query order, their ids as texts.
    void list(const std::vector<StoredMessage>& messages, bool tagged = false)
    {
        c().resultRows.clear();
        c().resultIds.clear();
        for (const auto& m : messages) {
            Emailrow r;
            r.emailID = m.id;
            r.emailDate = tagged ? m.date + u'*' : m.date;
            r.emailFrom = m.from;
            r.emailTo = m.to;
            r.emailSubject = m.subject;
            r.emailMailbox = m.mailbox;
            c().resultRows.push_back(r);
            c().resultIds.append(QString::number(m.id));
        }
    }

    // The next save panel answers this file below the test's home.
    QString answerSavePanel(const QString& name)
    {
        const QString path = home.file(name);
        platform.saveAnswers.enqueue(path);
        return path;
    }

    static QByteArray readFile(const QString& path) { return fileBytes(path); }

    // Archives an mbox file with the real archive run; the run's own alert is answered and forgotten.
    void archiveMbox(const QByteArray& mbox)
    {
        runArchive("source.mbox", mbox);
        platform.notifications.clear();
    }

    // Every stored message, in id order, as the list would show it.
    std::vector<StoredMessage> storedMessages()
    {
        std::vector<StoredMessage> out;
        c().archiveDb.exec("SELECT id,date_fld,from_fld,to_fld,subj_fld,mailbox FROM email ORDER BY id", [&](const Row& r) {
            StoredMessage m;
            m.id = QString::fromUtf8(r.bytes(0)).toInt();
            m.date = QString::fromUtf8(r.bytes(1));
            m.from = QString::fromUtf8(r.bytes(2));
            m.to = QString::fromUtf8(r.bytes(3));
            m.subject = QString::fromUtf8(r.bytes(4));
            m.mailbox = QString::fromUtf8(r.bytes(5));
            out.push_back(m);
            return 0;
        });
        return out;
    }

    // The export ended as a success: the notification and the final alert, nothing else.
    void expectDone(const QString& alertTitle)
    {
        ASSERT_EQ(platform.alerts.size(), 1) << platform.alertTitles().join(", ").toStdString();
        EXPECT_EQ(platform.alerts[0].title, alertTitle);
        EXPECT_EQ(platform.notifications.size(), 1);
        EXPECT_FALSE(c().ProgressPanel->isVisible());
    }

    // The export ended with the one alert given and without notification.
    void expectFailure(const QString& title, const QString& text)
    {
        ASSERT_EQ(platform.alerts.size(), 1) << platform.alertTitles().join(", ").toStdString();
        EXPECT_EQ(platform.alerts[0].title, title);
        EXPECT_EQ(platform.alerts[0].text, text);
        EXPECT_EQ(platform.alerts[0].style, AlertStyle::Critical);
        EXPECT_TRUE(platform.notifications.isEmpty());
        EXPECT_FALSE(c().ProgressPanel->isVisible());
    }

};

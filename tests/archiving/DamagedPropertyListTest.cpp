// A damaged property list at the end of Mail's message file never stops a run: a string is read by its length,
// a list that cannot be read is passed over and told in the store log, and the message is stored, dated by the
// date Mail received it where that can still be read.
#include "archiving/MailFraming.h"
#include "shell/Matrix.h"
#include "shell/VelloranController.h"
#include "store/PropertyList.h"
#include "store/Sqlite.h"

#include "HangGuard.h"
#include "LocalZone.h"
#include "PlatformDouble.h"
#include "ScheduledRun.h"
#include "TestHelpers.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

const QByteArray kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
const QByteArray kTail = "</dict>\n</plist>\n";
const QByteArray kReceived = "\t<key>date-received</key>\n\t<integer>1704614400</integer>\n";  // 2024-01-07 08:00 UTC

QByteArray xmlList(const QByteArray& before, const QByteArray& after = {})
{
    return kHead + before + kReceived + after + kTail;
}

// A binary list {"subject": "a\0b", "date-received": 1704614400}, written by hand so that its string holds a NUL.
QByteArray binaryListWithNulString()
{
    QByteArray b("bplist00");
    QList<qsizetype> offsets;
    auto object = [&](const QByteArray& bytes) { offsets << b.size(); b += bytes; };
    object(QByteArray("\xD2\x01\x02\x03\x04", 5));                      // dict of 2: keys 1,2 values 3,4
    object(QByteArray("\x57subject", 8));                                // ASCII string of 7
    object(QByteArray("\x5D") + "date-received");                        // ASCII string of 13
    object(QByteArray("\x53" "a\0b", 4));                                // ASCII string of 3, a NUL inside
    object(QByteArray("\x12\x65\x9A\x5A\x00", 5));                       // 4-byte integer 1704614400
    const qsizetype tableOffset = b.size();
    for (qsizetype o : offsets) b += char(o);
    QByteArray trailer(32, '\0');
    trailer[6] = 1;                    // offset size
    trailer[7] = 1;                    // object reference size
    trailer[15] = char(offsets.size());  // object count
    trailer[23] = 0;                   // top object
    trailer[31] = char(tableOffset);   // offset table offset
    return b + trailer;
}

QByteArray emlx(const QByteArray& subject, const QByteArray& dateLine, const QByteArray& plist)
{
    const QByteArray msg = "From: Sender <sender@example.com>\nTo: reader@example.com\nSubject: " + subject + "\n" +
                           dateLine + "Message-ID: <" + subject.toHex() + "@example.com>\n\nMessage " + subject +
                           ".\n";
    return QByteArray::number(msg.size()) + "\n" + msg + plist;
}

}  // namespace

TEST(DamagedPropertyList, NoValueStopsTheReaderAndTheDateIsReadWhereItCanBe)
{
    struct Case {
        const char* name;
        QByteArray plist;
        bool readable;
        std::optional<qint64> received;
    };
    const Case cases[] = {
        {"a NUL byte inside a string", xmlList("\t<key>subject</key>\n\t<string>a" + QByteArray(1, '\0') + "b</string>\n"),
         true, 1704614400},
        {"a NUL byte inside a string after the date", xmlList({}, "\t<key>x</key>\n\t<string>" + QByteArray(3, '\0') +
                                                                     "</string>\n"),
         true, 1704614400},
        {"a NUL byte inside a key", xmlList("\t<key>sub" + QByteArray(1, '\0') + "ject</key>\n\t<string>s</string>\n"),
         true, 1704614400},
        {"a NUL in a binary list's string", binaryListWithNulString(), true, 1704614400},
        {"a NUL character reference", xmlList("\t<key>subject</key>\n\t<string>a&#0;b</string>\n"), false,
         std::nullopt},
        {"cut short", xmlList({}).left(kHead.size() + 20), false, std::nullopt},
        {"not a list", "garbage\0\0\xff\xfe<dict>", false, std::nullopt},
        {"a date of text", kHead + "\t<key>date-received</key>\n\t<string>yesterday</string>\n" + kTail, true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        PropertyList::parse(c.plist, &ok);
        EXPECT_EQ(ok, c.readable);
        bool unreadable = false;
        EXPECT_EQ(mailStoreReceivedDate(c.plist, &unreadable), c.received);
        EXPECT_EQ(unreadable, !c.readable);
    }
}

// The real scheduled run over a store whose undated messages end with damaged lists: every message is stored,
// each dated by the list where it can be read, else by its file; the unreadable list is told in the store log.
TEST(DamagedPropertyList, AScheduledRunStoresEveryMessageOfAStoreWithDamagedLists)
{
    LocalZone zone("UTC0");
    TestHome home;
    const QString box = QStringLiteral("Library/Mail/V10/Mailboxes/Box.mbox/Messages/");
    const QByteArray dated = "Date: Mon, 01 Jul 2024 10:00:00 +0000\n";
    const QByteArray plain = xmlList("\t<key>flags</key>\n\t<integer>8590195713</integer>\n");
    home.write(box + "1.emlx", emlx("One", dated, plain));
    home.write(box + "2.emlx", emlx("Nul in a string", {},
                                     xmlList("\t<key>subject</key>\n\t<string>a" + QByteArray(1, '\0') +
                                             "b</string>\n")));
    home.write(box + "3.emlx", emlx("Three", dated, plain));
    home.write(box + "4.emlx", emlx("Nul reference", {}, xmlList("\t<key>s</key>\n\t<string>&#0;</string>\n")));
    home.write(box + "5.emlx", emlx("Five", dated, plain));
    {
        QFile file(home.file(box + "4.emlx"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2023, 6, 1), QTime(12, 0), Qt::UTC),
                                     QFileDevice::FileModificationTime));
    }
    const QString dbPath = home.file("archive.db");
    {
        PlatformDouble p;
        VelloranController setup(p, {"velloran"});
        setup.settingsUi->dbPath->setText(dbPath);
        setup.openDatabase();
        matrixSelectCell(setup.settingsUi->selectAcctsMboxMatrix, 0, 1);
        setup.selectedMailboxes = QStringList{"V10/Mailboxes/Box.mbox"};
        setup.settingsUi->leaveLogCheck->setChecked(true);
        setup.prefs.setValue("dbPath", dbPath);
        setup.savePreferences();
    }
    EXPECT_TRUE(scheduledRunSucceeds(home));

    Database db;
    ASSERT_EQ(db.open(dbPath), SQLITE_OK);
    QStringList rows;
    db.exec("SELECT subj_fld || ' | ' || date_fld FROM email ORDER BY subj_fld",
            [&](const Row& row) { rows << QString::fromUtf8(row.bytes(0)); return 0; });
    EXPECT_EQ(rows.join('\n').toStdString(),
              QStringList({"Five | 2024-07-01 10:00:00", "Nul in a string | 2024-01-07 08:00:00",
                           "Nul reference | 2023-06-01 12:00:00", "One | 2024-07-01 10:00:00",
                           "Three | 2024-07-01 10:00:00"})
                  .join('\n')
                  .toStdString());
    const QString log = QString::fromUtf8(fileBytes(dbPath + ".storelog"));
    EXPECT_TRUE(log.contains(home.file(box + "4.emlx") + ", the property list at its end cannot be read"))
        << log.toStdString();
    EXPECT_FALSE(log.contains(home.file(box + "2.emlx"))) << log.toStdString();
}

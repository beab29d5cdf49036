// Message view speed: how long the results window takes to show one message with a huge header line or a
// huge body, from the selection until the message has been laid out and painted; how long the list of such
// messages takes to paint; and, for comparison, Qt's text views alone with a huge body and one huge line.
//
//   message_view_bench [--mb M] [--raw]
//
// M (default 10) is the size of the long Subject, From and body lines; the Cc line holds 100,000 addresses.
// With --raw the raw-source window is open and follows the selection (it shows every line whole). Each
// timing of the window is the best of two.
#include "BenchSupport.h"
#include "shell/VelloranController.h"
#include "store/Sqlite.h"

#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QPlainTextEdit>
#include <QTextBrowser>

#include <cstdio>
#include <cstring>

namespace {

using namespace bench;

struct Case {
    const char* what;
    QByteArray raw;
    QString from, to, subject, body;
};

QByteArray words(qsizetype bytes, char separator)
{
    QByteArray out;
    out.reserve(bytes + 16);
    while (out.size() < bytes) {
        out += "word";
        out += separator;
    }
    out.truncate(bytes);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    runOffscreen();
    QApplication app(argc, argv);
    qsizetype mb = 10;
    bool raw = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--mb") && i + 1 < argc) mb = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--raw")) raw = true;
    }
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + QStringLiteral("/home/work"));
    qputenv("HOME", (dir.path() + QStringLiteral("/home")).toLocal8Bit());

    BenchPlatform platform;
    VelloranController c(platform, {QStringLiteral("velloran")});
    c.settingsUi->dbPath->setText(dir.path() + QStringLiteral("/bench.db"));
    c.tempFolder = dir.path() + QStringLiteral("/home/work");
    c.openDatabase();

    const qsizetype big = mb * 1024 * 1024;
    const QByteArray longLine = words(big, ' ');
    QByteArray ccList;
    for (int i = 0; i < 100000; ++i) ccList += (i ? ", u" : "u") + QByteArray::number(i) + "@x.org";
    const QByteArray head = "To: b@example.com\nDate: Wed, 03 Jan 2024 10:15:00 +0000\n";
    const QByteArray lines = words(big, '\n');
    const Case cases[] = {
        {"plain, long Subject", "From: a@example.com\n" + head + "Subject: " + longLine + "\n\nbody\n", "a@example.com",
         "b@example.com", QString::fromLatin1(longLine), "body"},
        {"plain, long From", "From: " + longLine + "\n" + head + "Subject: s\n\nbody\n", QString::fromLatin1(longLine),
         "b@example.com", "s", "body"},
        {"plain, Cc of 100000", "From: a@example.com\n" + head + "Cc: " + ccList + "\nSubject: s\n\nbody\n",
         "a@example.com", "b@example.com," + QString::fromLatin1(ccList).remove(' '), "s", "body"},
        {"plain, one long body line", "From: a@example.com\n" + head + "Subject: s\n\n" + longLine + "\n",
         "a@example.com", "b@example.com", "s", QString::fromLatin1(longLine)},
        {"plain, body of short lines", "From: a@example.com\n" + head + "Subject: s\n\n" + lines + "\n",
         "a@example.com", "b@example.com", "s", QString::fromLatin1(lines)},
        {"HTML, long Subject",
         "From: a@example.com\n" + head + "Subject: " + longLine +
             "\nContent-Type: text/html\n\n<html><body>page</body></html>\n",
         "a@example.com", "b@example.com", QString::fromLatin1(longLine), "page"},
        {"HTML, Cc of 100000",
         "From: a@example.com\n" + head + "Cc: " + ccList + "\nSubject: s\nContent-Type: text/html\n\n"
                                                            "<html><body>page</body></html>\n",
         "a@example.com", "b@example.com," + QString::fromLatin1(ccList).remove(' '), "s", "page"},
    };
    for (const Case& k : cases) {
        c.archiveDb.exec(QStringLiteral("INSERT INTO email (from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld,"
                                        "numAttach) VALUES(?,?,?,'2024-01-03 10:15:00','Inbox','',?,0)"),
                         {k.from, k.to, k.subject, k.body});
        const qint64 id = c.archiveDb.lastInsertRowid();
        c.archiveDb.exec(QStringLiteral("INSERT INTO origemail (id,orig_fld) VALUES(?,?)"),
                         {int(id), SqlValue::blob(k.raw)});
    }
    // A small message to step away to, so that each selection is a change.
    c.archiveDb.exec(QStringLiteral("INSERT INTO email (from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld,"
                                    "numAttach) VALUES('a','b','small','2024-01-03 10:15:00','Inbox','','small',0)"));
    c.archiveDb.exec(QStringLiteral("INSERT INTO origemail (id,orig_fld) VALUES(?,?)"),
                     {int(c.archiveDb.lastInsertRowid()), SqlValue::blob("From: a\nSubject: small\n\nsmall\n")});

    c.sqlString = QStringLiteral("SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE "
                                 "mailbox END),numAttach FROM email ORDER BY id");
    c.retrieve();
    c.storePanel->resize(1200, 800);
    c.storePanel->show();
    QTableView* table = c.storeUi->storeTableView;
    const int small = int(std::size(cases));
    if (raw) {
        table->selectRow(small);
        c.viewOrig();
    }
    std::printf("long lines of %lld MB%s\n", (long long)mb, raw ? ", raw-source window open" : "");
    // The message part alone: the list, hidden meanwhile, paints the same rows whatever is selected.
    table->hide();
    for (int i = 0; i < small; ++i) {
        const double seconds = fastestSeconds(2, [&] {
            table->selectRow(small);
            QCoreApplication::processEvents();
            table->selectRow(i);
            QCoreApplication::processEvents();
            c.storeUi->bodyStack->grab();  // lays out and paints the message as shown
            if (raw) c.origWindow->grab();
        });
        std::printf("%-30s %8.3f s (goal < 1 s) %s\n", cases[i].what, seconds, seconds < 1.0 ? "met" : "NOT MET");
    }
    table->show();
    QCoreApplication::processEvents();
    const double listSeconds = fastestSeconds(2, [&] { table->grab(); });
    std::printf("list of %d rows, %d x %d pixels\n", int(c.resultRows.size()), table->width(), table->height());
    std::printf("%-30s %8.3f s (goal < 1 s) %s\n", "the list, painted", listSeconds,
                listSeconds < 1.0 ? "met" : "NOT MET");
    // Where the time of a body of many short lines goes: the text view alone.
    QTextBrowser view;
    view.resize(800, 400);
    view.show();
    const QString text = QString::fromLatin1(lines);
    QElapsedTimer t;
    t.start();
    view.setPlainText(text);
    const double set = t.nsecsElapsed() / 1e9;
    t.restart();
    view.grab();
    std::printf("text view alone: setPlainText %.3f s, first paint %.3f s\n", set, t.nsecsElapsed() / 1e9);
    // The raw-source window's view with one long line, wrapped and not.
    for (const bool wrap : {true, false}) {
        QPlainTextEdit raw;
        raw.setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        raw.resize(800, 400);
        raw.show();
        t.restart();
        raw.setPlainText(QString::fromLatin1(longLine));
        const double setRaw = t.nsecsElapsed() / 1e9;
        t.restart();
        raw.grab();
        std::printf("raw view, one long line, %s: setPlainText %.3f s, first paint %.3f s\n",
                    wrap ? "wrapped" : "not wrapped", setRaw, t.nsecsElapsed() / 1e9);
    }
    return 0;
}

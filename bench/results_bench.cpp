// Results list speed and memory: generates an archive of N messages (10% tagged, raw sources, one 200 MB
// attachment; senders, recipients and subjects as a mailbox holds them) and measures the full fill, the start
// list and two column sorts against the sqlite3 command-line tool on the same file, a click on each column's
// header as the user makes it, then the memory of listed rows, of repeated fills and selections, and of opening
// the large attachment.
//
//   results_bench [--messages N] [--dir PATH] [--keep] [--big-mb M] [--start-only | --clicks-only]
//
// N defaults to 100000. Each timing is the best of three. The archive goes to a temporary folder (or PATH).
// --clicks-only measures the header clicks alone (results_bench --messages 300000 --big-mb 0 --clicks-only).
#include "BenchSupport.h"
#include "platform/Platform.h"
#include "shell/VelloranController.h"
#include "store/Sqlite.h"

#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <malloc.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

namespace {

using namespace bench;

// Opening an attachment only has to write its file.
class ResultsPlatform : public BenchPlatform {
public:
    bool openWithDefaultApplication(const QString&) override { return true; }
};

// Heap in use by this process, and the part of it that is SQLite's page cache.
qint64 heapBytes() { return qint64(mallinfo2().uordblks); }
qint64 cacheBytes(sqlite3* db)
{
    int current = 0, high = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &current, &high, 0);
    return current;
}

double bestOf3(const std::function<void()>& run) { return fastestSeconds(3, run); }

// The tool is started without copying this process (posix_spawn), so that its start costs the same however
// much memory the benchmark holds; its output goes to /dev/null.
double cliSeconds(const QString& db, const QString& sql)
{
    // The tool reads the file as the application leaves it between fills: with its newest list view.
    const QByteArray dbPath = db.toLocal8Bit();
    const QByteArray text = sql.toUtf8();
    return bestOf3([&] {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char* args[] = {const_cast<char*>("sqlite3"), const_cast<char*>(dbPath.constData()),
                        const_cast<char*>(text.constData()), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, args, environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "sqlite3 failed\n");
        }
        posix_spawn_file_actions_destroy(&actions);
    });
}

const char* const kWords[] = {"meeting", "Project", "report", "budget", "Review", "invoice", "order", "update",
                              "release", "server", "backup", "travel", "dinner", "notes", "contract", "sales",
                              "Quarterly", "numbers", "draft", "agenda", "Déjà vu", "Übersicht", "naïve", "plan"};
const char* const kFirst[] = {"Ann", "bob", "Carla", "David", "Eve", "Frank", "Grace", "Hugo", "Inès", "jon",
                              "Karin", "Lars", "Maria", "Nils", "Olga", "Pierre", "Zoë", "Jürgen", "Sam", "Tom"};
const char* const kLast[] = {"Smith", "Müller", "Garcia", "Dubois", "O'Brien", "van Dijk", "Nakamura", "Kowalski",
                             "Rossi", "Andersson", "Ñúñez", "Brown", "Schmidt", "Lefèvre", "Jones", "Weber"};
const char* const kDomains[] = {"example.org", "example.com", "mail.example.net", "Example.co.uk", "lists.example.org"};
const char* const kPrefixes[] = {"", "", "", "Re: ", "RE: ", "Fwd: ", "AW: ", "Re: Re: ", "[team] "};

// A sender as mail programs write it: a display name (sometimes quoted, or none) and an address.
QString personText(std::mt19937_64& rng, bool withName)
{
    const QString first = QString::fromUtf8(kFirst[rng() % std::size(kFirst)]);
    const QString last = QString::fromUtf8(kLast[rng() % std::size(kLast)]);
    const QString address = QStringLiteral("%1.%2@%3")
                                .arg(first.toLower(), last.toLower().remove(QLatin1Char(' ')).remove(QLatin1Char('\'')),
                                     QLatin1String(kDomains[rng() % std::size(kDomains)]));
    if (!withName || rng() % 5 == 0) return address;
    if (rng() % 4 == 0) return QStringLiteral("\"%1, %2\" <%3>").arg(last, first, address);
    return QStringLiteral("%1 %2 <%3>").arg(first, last, address);
}

QString subjectText(std::mt19937_64& rng, int id)
{
    QString subject = QString::fromUtf8(kPrefixes[rng() % std::size(kPrefixes)]);
    const int words = 2 + int(rng() % 5);
    for (int w = 0; w < words; ++w) {
        if (w) subject += QLatin1Char(' ');
        subject += QString::fromUtf8(kWords[rng() % std::size(kWords)]);
    }
    if (rng() % 3 == 0) subject += QStringLiteral(" #%1").arg(id % 5000);
    return subject;
}

const char* const kMailboxes[] = {"INBOX", "Inbox", "Sent", "Archive/2023", "Archive/2024", "Work", "lists/dev"};

void generate(VelloranController& c, int n, int bigMb)
{
    Database& db = c.archiveDb;
    std::mt19937_64 rng(42);
    db.exec(QStringLiteral("BEGIN"));
    Statement email = db.prepare(QStringLiteral(
        "INSERT INTO email (id,from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld,numAttach) "
        "VALUES(?,?,?,?,?,?,'',?,?)"));
    Statement orig = db.prepare(QStringLiteral("INSERT INTO origemail (id,orig_fld) VALUES(?,?)"));
    Statement tags = db.prepare(QStringLiteral(
        "INSERT INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(?,'Work','blue red',2,'')"));
    for (int id = 1; id <= n; ++id) {
        const QString from = personText(rng, true);
        QString to = personText(rng, rng() % 2 == 0);
        if (rng() % 4 == 0) to += QStringLiteral(", ") + personText(rng, true);
        const QString subject = subjectText(rng, id);
        const qint64 seconds = 946684800 + qint64(rng() % 800000000);
        const QString date = QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QString body = QStringLiteral("Hello,\n\nthe %1 is ready.\n\nRegards\n").arg(kWords[rng() % 16]);
        const QString mailbox = QLatin1String(kMailboxes[rng() % std::size(kMailboxes)]);
        email.bindAll({id, from, to, subject, date, mailbox, body, id == 1 ? 1 : 0});
        email.step();
        email.reset();
        const QByteArray raw = "From: " + from.toUtf8() + "\nTo: " + to.toUtf8() + "\nSubject: " +
                               subject.toUtf8() + "\nDate: Mon, 01 Jul 2024 10:00:00 +0000\n" +
                               (id % 50 == 0 ? QByteArray("Content-Type: text/html\n\n<html><body><p>") +
                                                   body.toUtf8() + "</p></body></html>\n"
                                             : "\n" + body.toUtf8());
        orig.bindAll({id, SqlValue::blob(raw)});
        orig.step();
        orig.reset();
        if (id % 10 == 0) {
            tags.bind(1, id);
            tags.step();
            tags.reset();
        }
    }
    // The newest message carries the large attachment, written in pieces.
    db.exec(QStringLiteral("UPDATE email SET date_fld='2030-01-01 00:00:00' WHERE id=1"));
    const qint64 big = qint64(bigMb) * 1024 * 1024;
    db.exec(QStringLiteral("INSERT INTO attachments (id,type_fld,filename_fld,encode_fld,attach_fld) "
                           "VALUES(1,'application/octet-stream','big.bin',?,zeroblob(?))"),
            {big, big});
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db.handle(), "main", "attachments", "attach_fld", db.lastInsertRowid(), 1, &blob) ==
        SQLITE_OK) {
        QByteArray chunk(1024 * 1024, 'b');
        for (qint64 at = 0; at < big; at += chunk.size()) sqlite3_blob_write(blob, chunk.constData(), chunk.size(), int(at));
        sqlite3_blob_close(blob);
    }
    db.exec(QStringLiteral("COMMIT"));
}

// A click on a column's header as the user makes it, on the list as the fill left it (newest first) with one
// message on view: the header's signal, then what the window does with the pending events (the table drawn
// again). The best of three, each on the fill's order again.
double headerClickSeconds(VelloranController& c, int column, const std::vector<Emailrow>& filled)
{
    QTableView* table = c.storeUi->storeTableView;
    double best = 1e18;
    for (int i = 0; i < 3; ++i) {
        c.resultRows = filled;
        c.sortColumn = -1;
        c.sortDescending = 0;
        c.reloadResultsTable();
        table->selectRow(10);
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        emit table->horizontalHeader()->sectionClicked(column);
        QCoreApplication::processEvents();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

void reportClicks(VelloranController& c)
{
    c.sqlString = QStringLiteral(
        "SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE mailbox END),numAttach "
        "FROM email ORDER BY date_fld DESC");
    c.retrieve();
    const std::vector<Emailrow> filled = c.resultRows;
    std::printf("header clicks on %zu rows:\n", filled.size());
    const QStringList titles = {"Date", "From", "To", "Subject", "Mailbox", "Attachments", "ID"};
    for (int column = 0; column < titles.size(); ++column) {
        const double seconds = headerClickSeconds(c, column, filled);
        std::printf("  click on %-12s %8.3f s (goal < 0.5) %s\n", qPrintable(titles[column]), seconds,
                    seconds < 0.5 ? "met" : "NOT MET");
    }
    c.resultRows = filled;
}

void report(const char* what, double ours, double tool, double goal)
{
    std::printf("%-34s %8.3f s   sqlite3 %8.3f s   ratio %5.2f (goal <= %.0f) %s\n", what, ours, tool, ours / tool,
                goal, ours / tool <= goal ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv)
{
    runOffscreen();
    QApplication app(argc, argv);
    int n = 100000;
    int bigMb = 200;
    QString dir;
    bool keep = false;
    bool startOnly = false;
    bool clicksOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--messages") && i + 1 < argc) n = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--big-mb") && i + 1 < argc) bigMb = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep")) keep = true;
        else if (!std::strcmp(argv[i], "--start-only")) startOnly = true;
        else if (!std::strcmp(argv[i], "--clicks-only")) clicksOnly = true;
    }
    QTemporaryDir temp;
    if (dir.isEmpty()) dir = temp.path();
    temp.setAutoRemove(!keep);
    QDir().mkpath(dir + QStringLiteral("/home/work"));
    qputenv("HOME", (dir + QStringLiteral("/home")).toLocal8Bit());

    ResultsPlatform platform;
    VelloranController c(platform, {QStringLiteral("velloran")});
    const QString dbPath = dir + QStringLiteral("/bench.db");
    const bool exists = QFile::exists(dbPath);
    c.settingsUi->dbPath->setText(dbPath);
    c.tempFolder = dir + QStringLiteral("/home/work");
    c.openDatabase();
    if (!exists) {
        QElapsedTimer t;
        t.start();
        generate(c, n, bigMb);
        std::printf("generated %d messages in %.1f s\n", n, t.elapsed() / 1000.0);
    }
    c.archiveDb.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS dateIndex ON email (date_fld)"));
    c.archiveDb.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS idIndex ON attachments (id)"));
    c.storePanel->show();

    if (clicksOnly) {
        reportClicks(c);
        c.applicationWillTerminate();
        return 0;
    }

    const QString listSelect = QStringLiteral(
        "SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE mailbox END),numAttach "
        "FROM email");
    const QString toolFill = QStringLiteral(
        "SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE mailbox END),numAttach,"
        "(SELECT count(id) FROM tags WHERE tags.id=email.id) FROM email ORDER BY date_fld DESC;");

    // Fill: every message, newest first, the list view included.
    if (!startOnly) {
        const double fill = bestOf3([&] {
            c.sqlString = listSelect + QStringLiteral(" ORDER BY date_fld DESC");
            c.retrieve();
        });
        std::printf("listed %zu rows, list view %d\n", c.resultRows.size(), c.listViewCount);
        report("fill (all, newest first)", fill, cliSeconds(dbPath, toolFill), 3);
    }

    // Start list: the 200 newest through the date index.
    const double start = bestOf3([&] { c.get500emails(); });
    report("start list (200 newest)", start,
           cliSeconds(dbPath, listSelect + QStringLiteral(" ORDER BY date_fld DESC LIMIT 200;")), 2);
    QString plan;
    c.archiveDb.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + listSelect + QStringLiteral(" ORDER BY date_fld DESC LIMIT 200"),
                     [&](const Row& r) {
                         plan += QString::fromUtf8(r.bytes(r.count - 1)) + QStringLiteral("; ");
                         return 0;
                     });
    std::printf("start list plan: %s\n", plan.toUtf8().constData());
    if (startOnly) {
        c.applicationWillTerminate();
        return 0;
    }

    // Sorts: a click on Date under day-month-year, and on From; each time on a fresh full list.
    c.dateFormat = 2;
    c.sqlString = listSelect + QStringLiteral(" ORDER BY date_fld DESC");
    c.retrieve();
    auto clickTimed = [&](int column) {
        double best = 1e18;
        for (int i = 0; i < 3; ++i) {
            c.sortColumn = -1;
            std::shuffle(c.resultRows.begin(), c.resultRows.end(), std::mt19937_64(i));
            QElapsedTimer t;
            t.start();
            c.didClickTableColumn(column);
            best = std::min(best, t.nsecsElapsed() / 1e9);
        }
        return best;
    };
    report("sort by Date (date order 2)", clickTimed(0), cliSeconds(dbPath, listSelect + QStringLiteral(" ORDER BY date_fld;")), 1);
    report("sort by From", clickTimed(1),
           cliSeconds(dbPath, listSelect + QStringLiteral(" ORDER BY from_fld COLLATE NOCASE;")), 1);
    c.dateFormat = 0;
    reportClicks(c);

    // Memory of the listed rows, beyond SQLite's page cache.
    c.sqlString = listSelect + QStringLiteral(" WHERE 0");
    c.retrieve();
    malloc_trim(0);
    const qint64 heap0 = heapBytes() - cacheBytes(c.archiveDb.handle());
    c.sqlString = listSelect + QStringLiteral(" ORDER BY date_fld DESC");
    c.retrieve();
    const qint64 heap1 = heapBytes() - cacheBytes(c.archiveDb.handle());
    const double perRow = double(heap1 - heap0) / double(std::max<size_t>(1, c.resultRows.size()));
    std::printf("memory per listed row: %.0f bytes (goal <= 1024) %s\n", perRow, perRow <= 1024 ? "met" : "NOT MET");

    // Repeated fills and selections stay near the first round's peak (SQLite's page cache left out).
    qint64 firstPeak = 0, worstPeak = 0;
    for (int round = 0; round < 20; ++round) {
        resetPeak();
        c.sqlString = listSelect + QStringLiteral(" ORDER BY date_fld DESC");
        c.retrieve();
        const qint64 peak = statusKb("VmHWM:") - cacheBytes(c.archiveDb.handle()) / 1024;
        if (round == 0) firstPeak = peak;
        int schema = 0, high = 0;
        sqlite3_db_status(c.archiveDb.handle(), SQLITE_DBSTATUS_SCHEMA_USED, &schema, &high, 0);
        if (round == 0 || round == 19) std::printf("fill %d: schema memory %d KB\n", round + 1, schema / 1024);
        worstPeak = std::max(worstPeak, peak);
    }
    std::printf("20 fills: first peak %lld KB, highest %lld KB (+%.1f%%, goal <= 10%%) %s\n", (long long)firstPeak,
                (long long)worstPeak, 100.0 * (worstPeak - firstPeak) / firstPeak,
                worstPeak - firstPeak <= firstPeak / 10 ? "met" : "NOT MET");
    QTableView* table = c.storeUi->storeTableView;
    const int rows = std::min(1000, int(c.resultRows.size()));
    qint64 selectFirst = 0, selectWorst = 0;
    for (int round = 0; round < 2; ++round) {
        resetPeak();
        for (int r = 0; r < rows; ++r) {
            table->selectRow(r);
            QCoreApplication::processEvents();
        }
        const qint64 rss = statusKb("VmHWM:") - cacheBytes(c.archiveDb.handle()) / 1024;
        if (round == 0) selectFirst = rss;
        selectWorst = std::max(selectWorst, rss);
    }
    std::printf("%d selections, twice: first peak %lld KB, second %lld KB (+%.1f%%, goal <= 10%%) %s\n", rows,
                (long long)selectFirst, (long long)selectWorst, 100.0 * (selectWorst - selectFirst) / selectFirst,
                selectWorst - selectFirst <= selectFirst / 10 ? "met" : "NOT MET");

    // Opening the large attachment of the newest message.
    c.launchAttachments = 1;
    c.get500emails();
    table->selectRow(0);
    QString href;
    for (QTextBlock b = c.storeUi->attachmentView->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor()) href = it.fragment().charFormat().anchorHref();
    resetPeak();
    const qint64 before = statusKb("VmRSS:");
    QElapsedTimer t;
    t.start();
    const bool opened = !href.isEmpty() && c.attachmentLinkClicked(QUrl(href));
    const double seconds = t.elapsed() / 1000.0;
    const qint64 added = statusKb("VmHWM:") - before;
    std::printf("page cache after opening: %lld KB\n", (long long)cacheBytes(c.archiveDb.handle()) / 1024);
    std::printf("open %d MB attachment: %s in %.2f s, peak added %lld KB (goal < 65536) %s; file %lld bytes\n", bigMb,
                opened ? "written" : "FAILED", seconds, (long long)added, added < 65536 ? "met" : "NOT MET",
                (long long)QFileInfo(QUrl(href).toLocalFile()).size());
    c.applicationWillTerminate();
    return 0;
}

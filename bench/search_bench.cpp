// Searching a large archive: the statistics report, the mailbox and keyword drop-downs, the queries the
// search sheet builds and the listing by size, each timed beside the sqlite3 program running the same
// statements on the same file, with peak resident memory beside SQLite's page cache.
//
//   search_bench [--sizes 100000,500000] [--dir PATH] [--keep] [--repeat R]
//
// Each archive is written with the archive run's storing statements: 5,000 senders, 60 mailboxes, 25% of
// the messages with attachments, 10% tagged, dates over 25 years, raw sources of a few KB. Every timing is
// the fastest of R runs (default 3), the program's and the command line's alike.
#include "BenchSupport.h"
#include "archiving/StoreStatements.h"
#include "browse/SearchSql.h"
#include "browse/SearchWindows.h"
#include "platform/Platform.h"
#include "shell/VelloranController.h"
#include "store/Sqlite.h"

#include "ui_ProgressPanel.h"
#include "ui_retrievePanel.h"
#include "ui_settingsPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <random>

namespace {

using namespace bench;

// In milliseconds.
double fastest(int repeat, const std::function<void()>& work) { return fastestSeconds(repeat, work) * 1000.0; }

// The sqlite3 program with the archive's cache size, its rows thrown away; the sum of its timer's figures.
// warm: the statements run once untimed first, to fill its page cache as a program's open connection has it
// filled. Cold: one timed pass over a new connection, as after the program's own reopening of the file.
double cliMs(const QString& file, const QStringList& statements, int repeat, bool warm = true)
{
    QByteArray pass;
    for (const QString& s : statements) pass += s.toUtf8() + ";\n";
    const QByteArray script =
        "PRAGMA cache_size = 100000;\n.output /dev/null\n" + (warm ? pass : QByteArray()) + ".timer on\n" + pass;
    double best = 1e99;
    for (int i = 0; i < repeat; ++i) {
        QProcess p;
        feedProcess(p, QStringLiteral("sqlite3"), {QStringLiteral("-batch"), file}, script);
        double sum = 0;
        for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
            if (line.startsWith("Run Time: real ")) sum += line.mid(15).split(' ').first().toDouble() * 1000.0;
        best = std::min(best, sum);
    }
    return best;
}

void writeArchive(const QString& path, int count)
{
    Database db;
    db.open(path);
    db.exec(QStringLiteral("PRAGMA synchronous = OFF; PRAGMA journal_mode = OFF; BEGIN"));
    std::mt19937 rng(42);
    auto below = [&](int n) { return int(rng() % unsigned(n)); };
    const char* const attachKinds[] = {"photo.png", "scan.jpg", "report.pdf", "notes.docx", "song.mp3",
                                       "clip.mov",  "data.zip", "sheet.xlsx"};
    const char* const categories[] = {"Work", "Home", "Travel", "Bills", "Family"};
    QByteArray filler;
    for (int i = 0; i < 60; ++i) filler += "Lorem ipsum dolor sit amet, consectetur adipiscing elit sed do. ";
    Statement* insert = db.cached(store_sql::insertEmail);
    Statement* raw = db.cached(store_sql::insertRaw);
    Statement* attach = db.cached(store_sql::setAttachInfo);
    Statement* tag = db.cached(QStringLiteral("INSERT INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(?,?,?,?,?)"));
    for (int i = 0; i < count; ++i) {
        const QString date = QStringLiteral("%1-%2-%3 %4:%5:%6")
                                 .arg(2000 + below(25))
                                 .arg(1 + below(12), 2, 10, QLatin1Char('0'))
                                 .arg(1 + below(28), 2, 10, QLatin1Char('0'))
                                 .arg(below(24), 2, 10, QLatin1Char('0'))
                                 .arg(below(60), 2, 10, QLatin1Char('0'))
                                 .arg(below(60), 2, 10, QLatin1Char('0'));
        const QString from = QStringLiteral("Sender %1 <sender%1@example.com>").arg(below(5000));
        const QString to = QStringLiteral("reader%1@example.org").arg(below(200));
        const QString subject = QStringLiteral("Subject %1 about item %2").arg(i).arg(below(1000));
        const QString mailbox = QStringLiteral("Mailbox %1").arg(below(60));
        // One message in a hundred mentions a rare word, for the body search.
        const QByteArray body = "Hello,\n" + filler.left(400 + below(1200)) + (below(100) == 0 ? " zephyrine" : "") +
                                "\nRegards\n";
        const bool hasAttachment = below(4) == 0;
        insert->reset();
        insert->bindAll({date, from, to, subject, QString(), mailbox, SqlValue::text(body), hasAttachment ? 1 : 0,
                         QStringLiteral("From: x\nTo: y\n")});
        insert->step();
        const qint64 id = db.lastInsertRowid();
        raw->reset();
        raw->bindAll({id, SqlValue::blob("From: " + from.toUtf8() + "\nSubject: " + subject.toUtf8() + "\n\n" + body +
                                         filler.left(below(2000)))});
        raw->step();
        if (hasAttachment) {
            attach->reset();
            attach->bindAll({QString::fromLatin1(attachKinds[below(8)]), QString(), id});
            attach->step();
        }
        if (below(10) == 0) {
            tag->reset();
            tag->bindAll({id, QString::fromLatin1(categories[below(5)]), QStringLiteral("key%1 urgent").arg(below(50)),
                          below(6), QStringLiteral("note")});
            tag->step();
        }
    }
    db.exec(QStringLiteral("COMMIT"));
}

// The statements of the report for a range, as the program runs them (By Year: one grouped query).
QStringList statsStatements(const QString& r1, const QString& r2, const QString& top, bool byMailbox, int firstYear = 2000,
                            int lastYear = 2024)
{
    QStringList s = {
        "SELECT min(date_fld) FROM email" + r1,
        "SELECT max(date_fld) FROM email" + r1,
        "SELECT count(id) FROM email" + r1,
        "SELECT DISTINCT mailbox FROM email" + r1,
        "SELECT from_fld, COUNT(*) AS count FROM email" + r1 + " GROUP BY from_fld ORDER BY count DESC LIMIT " + top,
        "SELECT to_fld, COUNT(*) AS count FROM email" + r1 + " GROUP BY to_fld ORDER BY count DESC LIMIT " + top,
        "SELECT COUNT(id) FROM email WHERE numAttach>0" + r2,
        "SELECT COUNT(tags.id) FROM tags,email WHERE tags.id=email.id" + r2,
        QStringLiteral("WITH RECURSIVE years(y) AS (SELECT %1 UNION ALL SELECT y+1 FROM years WHERE y < %2) SELECT y, "
                       "(SELECT COUNT(id) FROM email WHERE date_fld >= y || '-' AND date_fld < (y+1) || '-') FROM years")
            .arg(firstYear)
            .arg(lastYear),
    };
    if (byMailbox) {
        QString condition = r2;
        condition.replace(1, 3, QStringLiteral("WHERE"));
        s << "SELECT mailbox, COUNT(*) AS count FROM email" + condition + " GROUP BY mailbox ORDER BY count DESC";
    }
    return s;
}

void setStatsRange(VelloranController& c, const QString& year, bool byMailbox)
{
    Ui::statsPanel& ui = c.searchUi->stats;
    for (QComboBox* box : {ui.beginStatsMo, ui.beginStatsDa, ui.endStatsMo, ui.endStatsDa}) box->setCurrentIndex(0);
    for (QComboBox* box : {ui.beginStatsYr, ui.endStatsYr}) {
        const int i = box->findText(year);
        box->setCurrentIndex(i < 0 ? 0 : i);
    }
    ui.limitSenderTextField->setText(QStringLiteral("10"));
    ui.statsByMailboxCheck->setChecked(byMailbox);
}

struct SheetState {
    const char* name;
    std::function<void(SearchCriteria&)> set;
};

// Peak resident memory since the last call, beside SQLite's heap high-water and its page cache now, so that
// a peak can be told apart as SQLite's (sorting, cache) or the program's; then new peaks start. The largest
// resident peak is kept for the summary.
void printSectionPeak(const char* section, long& largest, Database& db)
{
    const long mb = long(statusKb("VmHWM:") / 1024);
    largest = std::max(largest, mb);
    int cache = 0, unused = 0;
    sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_USED, &cache, &unused, 0);
    std::printf("  peak resident during %s: %ld MB (SQLite heap high-water %lld MB, page cache now %d MB)\n", section,
                mb, sqlitePeakKb() / 1024, cache / 1048576);
    restartPeakMark();
    resetSqlitePeak();
}

void line(const char* what, double ours, double cli)
{
    std::printf("  %-44s %9.1f ms   sqlite3 %9.1f ms   ratio %5.2f\n", what, ours, cli, cli > 0 ? ours / cli : 0.0);
}

void benchSize(int count, const QString& dir, int repeat, std::vector<std::pair<long, long>>& memory)
{
    const QString path = dir + QStringLiteral("/search%1.db").arg(count);
    QFile::remove(path);
    BenchPlatform platform;
    platform.echoAlerts = true;
    VelloranController c(platform, {QStringLiteral("velloran")});
    c.settingsUi->dbPath->setText(path);
    c.openDatabase();
    c.archiveDb.close();
    QElapsedTimer w;
    w.start();
    writeArchive(path, count);
    c.openDatabase();
    c.createIndexes();
    std::printf("\n%d messages (%s MB, written and indexed in %.1f s)\n", count,
                qPrintable(QString::number(QFileInfo(path).size() / 1048576)), w.elapsed() / 1000.0);
    std::fflush(stdout);
    c.archiveDb.close();
    c.openDatabase();
    restartPeakMark();
    resetSqlitePeak();
    long largest = 0;

    // Statistics report. It reopens the archive first, so its page cache starts empty: beside it, the
    // command line's single pass over a new connection (and its warm pass for reference).
    setStatsRange(c, QStringLiteral("All"), false);
    c.doStatsReport();
    const double statsAll = fastest(repeat, [&] { c.doStatsReport(); });
    const QStringList allStatements = statsStatements(" WHERE date_fld > \"1901-01-01 00:00:00\"", "", "10", false);
    line("statistics, default range (cold sqlite3)", statsAll, cliMs(path, allStatements, repeat, false));
    line("statistics, default range (warm sqlite3)", statsAll, cliMs(path, allStatements, repeat));
    setStatsRange(c, QStringLiteral("2015"), true);
    const double statsYear = fastest(repeat, [&] { c.doStatsReport(); });
    const QString y1 = " WHERE date_fld >= \"2015-01-01 00:00:00\" AND date_fld <= \"2015-12-31 23:59:59\"";
    const QString y2 = " AND date_fld >= \"2015-01-01 00:00:00\" AND date_fld <= \"2015-12-31 23:59:59\"";
    line("statistics, 2015 by mailbox (cold sqlite3)", statsYear, cliMs(path, statsStatements(y1, y2, "10", true, 2015, 2015), repeat, false));
    const QString report = c.searchUi->statsView.statsTextView->toPlainText();

    printSectionPeak("the reports", largest, c.archiveDb);

    // One more message far back: By Year then spans 1902 to 2024. Taken in turns with the plain archive, so
    // that both see the same state of the caches.
    setStatsRange(c, QStringLiteral("All"), false);
    double plain = 1e99, with1902 = 1e99;
    for (int i = 0; i < repeat; ++i) {
        plain = std::min(plain, fastest(1, [&] { c.doStatsReport(); }));
        c.archiveDb.exec(store_sql::insertEmail,
                         {QStringLiteral("1902-01-01 10:00:00"), QStringLiteral("old@example.com"), QStringLiteral("x"),
                          QStringLiteral("old"), QString(), QStringLiteral("Old"), SqlValue::text("old"), 0, QString()});
        with1902 = std::min(with1902, fastest(1, [&] { c.doStatsReport(); }));
        c.archiveDb.exec(QStringLiteral("DELETE FROM email WHERE date_fld = '1902-01-01 10:00:00'"));
    }
    std::printf("  %-44s %9.1f ms   %.2f x the same archive without it (%.1f ms)\n", "statistics, with a 1902 message",
                with1902, with1902 / plain, plain);
    (void)report;
    printSectionPeak("the 1902 reports", largest, c.archiveDb);

    // Drop-downs.
    const QString mailboxSql = QStringLiteral("SELECT  mailbox FROM email WHERE mailbox NOT LIKE '%.emlx%' AND mailbox "
                                              "NOT LIKE '%.eml%' GROUP BY mailbox");
    const double mailboxCli = cliMs(path, {mailboxSql}, repeat);
    line("mailbox drop-down", fastest(repeat, [&] {
             c.mailboxMenuLoaded = 0;
             c.setMailboxField();
         }),
         mailboxCli);
    line("mailbox drop-down, its statement alone",
         fastest(repeat, [&] { c.archiveDb.exec(mailboxSql, [](const Row&) { return 0; }); }), mailboxCli);
    line("keyword drop-down", fastest(repeat, [&] { c.setKeywordsField(); }),
         cliMs(path, {QStringLiteral("SELECT DISTINCT key_fld FROM tags ORDER BY key_fld")}, repeat));

    printSectionPeak("the drop-downs", largest, c.archiveDb);

    // Sheet queries, each run as the results list runs it, and the raw query through the connection.
    // A list far above any count retrieve reaches: each retrieve makes and drops its own list views.
    const int fixedList = 1000;
    c.archiveDb.exec(QStringLiteral("DROP VIEW IF EXISTS listView%1").arg(fixedList));
    c.archiveDb.exec(QStringLiteral("CREATE VIEW listView%2 AS SELECT id,from_fld,to_fld,subj_fld,date_fld,mailbox,"
                                    "body_fld,numAttach,attachNames,attachText,headings FROM email WHERE id IN "
                                    "(SELECT id FROM email ORDER BY id LIMIT 10000 OFFSET %1)")
                         .arg(count / 3)
                         .arg(fixedList));
    const SheetState states[] = {
        {"From", [](SearchCriteria& s) { s.texts[0] = "sender123@"; }},
        {"Body Text", [](SearchCriteria& s) { s.texts[4] = "zephyrine"; }},
        {"one month", [](SearchCriteria& s) { s.beginYr = s.endYr = "2012"; s.beginMo = s.endMo = "06"; }},
        {"images", [](SearchCriteria& s) { s.onlyAttachments = true; s.attachTypes[0] = true; }},
        {"category", [](SearchCriteria& s) { s.category = "Travel"; }},
        {"within a 10,000-row list", [&](SearchCriteria& s) { s.searchInList = 1; s.listViewCount = fixedList; s.texts[0] = "sender1"; }},
        {"empty sheet", [](SearchCriteria&) {}},
    };
    for (const SheetState& state : states) {
        SearchCriteria s;
        for (int i = 0; i < 8; ++i) {
            s.fieldTitles[i] = searchFieldTitles[i];
            s.opsTitles[i] = i == 1 ? "OR" : "AND";
        }
        s.opsTitles[8] = "AND";
        s.limitSearchState = 1;
        s.limitSearchSize = "1000";
        state.set(s);
        const SearchQuery q = makeSearchSql(s);
        const QString sql = q.searchSelect + q.searchWhere;
        int rows = 0;
        const double direct = fastest(repeat, [&] {
            rows = 0;
            c.archiveDb.exec(sql, [&rows](const Row&) {
                ++rows;
                return 0;
            });
        });
        c.sqlString = sql;
        const double listed = fastest(repeat, [&] {
            c.listViewCount = 0;
            c.sqlString = sql;
            c.retrieve();
        });
        std::printf("  %-44s %9.1f ms   retrieve %9.1f ms   sqlite3 %9.1f ms   rows %d\n",
                    qPrintable(QStringLiteral("query: ") + QString::fromLatin1(state.name)), direct, listed,
                    cliMs(path, {sql}, repeat), rows);
    }
    printSectionPeak("the sheet queries", largest, c.archiveDb);
    const QString bySize = QStringLiteral("SELECT email.id,date_fld,from_fld,to_fld,subj_fld,mailbox,numAttach FROM "
                                          "email,origemail WHERE origemail.id=email.id ORDER BY "
                                          "length(origemail.orig_fld) DESC LIMIT 1000");
    line("browse by size (LIMIT 1000)", fastest(repeat, [&] { c.archiveDb.exec(bySize, [](const Row&) { return 0; }); }),
         cliMs(path, {bySize}, repeat));

    printSectionPeak("browse by size", largest, c.archiveDb);
    int current = 0, highWater = 0;
    sqlite3_status(SQLITE_STATUS_MEMORY_USED, &current, &highWater, 0);
    int cacheUsed = 0, cacheHigh = 0;
    sqlite3_db_status(c.archiveDb.handle(), SQLITE_DBSTATUS_CACHE_USED, &cacheUsed, &cacheHigh, 0);
    const long peak = largest;
    std::printf("  peak resident %ld MB; SQLite page cache %d MB (SQLite heap high-water %d MB); beyond the cache %ld MB\n",
                peak, cacheUsed / 1048576, highWater / 1048576, peak - cacheUsed / 1048576);
    std::fflush(stdout);
    memory.emplace_back(peak, cacheUsed / 1048576);
    c.archiveDb.close();
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<int> sizes = {100000, 500000};
    QString dir;
    bool keep = false;
    int repeat = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--sizes" && i + 1 < args.size()) {
            sizes.clear();
            for (const QString& s : args[++i].split(',')) sizes << s.toInt();
        } else if (args[i] == "--dir" && i + 1 < args.size()) {
            dir = args[++i];
        } else if (args[i] == "--keep") {
            keep = true;
        } else if (args[i] == "--repeat" && i + 1 < args.size()) {
            repeat = std::max(1, args[++i].toInt());
        }
    }
    QTemporaryDir temp;
    if (dir.isEmpty()) dir = temp.path();
    QDir().mkpath(dir);
    qputenv("HOME", dir.toUtf8());
    temp.setAutoRemove(!keep);

    std::vector<std::pair<long, long>> memory;
    for (int n : sizes) benchSize(n, dir, repeat, memory);
    if (memory.size() == 2) {
        const double a = double(memory[0].first - memory[0].second), b = double(memory[1].first - memory[1].second);
        std::printf("\nresident memory beyond the page cache: %.0f MB -> %.0f MB (%+.1f%%)\n", a, b,
                    a > 0 ? (b - a) * 100.0 / a : 0.0);
    }
    return 0;
}

// Times merging, the duplicates finder, deleting and saving on a generated archive against the sqlite3 tool
// doing the bare table work on copies of the same files with the same pragmas, and reports peak memory.
// Usage: maintenance_bench [messages (100000)] [merge messages (50000)] [folder]
//        [steps: merge,dups,delete,save,print,tag,compact,stats,index,selectall]
// print and tag work on the whole archive as Browse lists it and Ctrl+A selects it: Print Selected into one PDF
// file, then Add tags; each reports the resident size before it, its peak above that, and its time.
// Each command also reports the main thread's longest stall: the longest time in which it processed no event
// (goal: under one second), with the whole archive listed in the window where the command starts from a list.
#include "BenchSupport.h"
#include "../tests/support/MainLoopWatch.h"
#include "browse/ResultsModel.h"
#include "shell/VelloranController.h"

#include "browse/SearchWindows.h"
#include "ui_ProgressPanel.h"
#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QApplication>
#include <QButtonGroup>
#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QProcess>
#include <QQueue>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <thread>

namespace {

using namespace bench;

struct Peak {
    qint64 startKb = 0;
    qint64 peakKb = 0;
    qint64 sqliteStartKb = 0;
    qint64 sqlitePeakKb = 0;
};

// Runs work while a second thread samples the resident size every 2 ms.
Peak measure(const std::function<void()>& work, double& seconds)
{
    resetSqlitePeak();
    malloc_trim(0);  // what earlier steps freed goes back, so that growth shows in the resident size
    Peak p;
    p.startKb = statusKb("VmRSS:");
    p.sqliteStartKb = sqlite3_memory_used() / 1024;
    std::atomic<bool> done{false};
    std::atomic<qint64> peak{p.startKb};
    std::thread sampler([&] {
        while (!done) {
            const qint64 now = statusKb("VmRSS:");
            if (now > peak) peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    QElapsedTimer t;
    t.start();
    work();
    seconds = t.nsecsElapsed() / 1e9;
    done = true;
    sampler.join();
    p.peakKb = qMax(peak.load(), statusKb("VmRSS:"));
    p.sqlitePeakKb = sqlitePeakKb();
    return p;
}

// The longest time the main thread went without processing an event while work ran, in seconds.
double longestStall(MainLoopTicks& watch, const std::function<void()>& work)
{
    watch.restart();
    work();
    watch.tick();
    return watch.longestGapMs() / 1000.0;
}

void reportStall(const char* what, double seconds, double stall, int ticks)
{
    std::printf("%-22s %8.2f s   longest main-thread stall %6.3f s (goal: under 1 s)%s, %d events on time\n", what,
                seconds, stall, stall < 1.0 ? "" : "  OVER", ticks);
}

const char* kPragmas = "PRAGMA cache_size = 100000;\nPRAGMA synchronous = NORMAL;\n";

double sqliteTool(const QString& file, const QString& script, const QString& output = {})
{
    QProcess p;
    if (!output.isEmpty()) p.setStandardOutputFile(output);
    QElapsedTimer t;
    t.start();
    feedProcess(p, QStringLiteral("sqlite3"), {file}, QByteArray(kPragmas) + script.toUtf8());
    return t.nsecsElapsed() / 1e9;
}

QByteArray filler(int size, int seed)
{
    QByteArray b;
    b.reserve(size);
    static const char words[] = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ";
    for (int i = 0; b.size() < size; ++i) b += words[(i * 7 + seed) % (sizeof(words) - 1)];
    return b.left(size);
}

// Messages 1..count: a raw source each, one in five with an attachment, one in a hundred a copy of the one
// before. Messages whose number is in copies are copies of the archive's message (number * 2).
void generate(VelloranController& c, const QString& path, int count, bool mergeFile, qint64 bigAttachment)
{
    c.settingsUi->dbPath->setText(path);
    c.openDatabase();
    c.createIndexes();
    Database& db = c.archiveDb;
    db.exec(QStringLiteral("BEGIN"));
    Statement email = db.prepare(QStringLiteral(
        "INSERT INTO email (id,date_fld,from_fld,to_fld,subj_fld,body_fld,mailbox,mailto,numAttach,headings) "
        "VALUES(?,?,?,?,?,?,?,'',?,'')"));
    Statement raw = db.prepare(QStringLiteral("INSERT INTO origemail (id,orig_fld) VALUES(?,?)"));
    Statement att = db.prepare(QStringLiteral(
        "INSERT INTO attachments (id,type_fld,filename_fld,encode_fld,attach_fld) VALUES(?,?,?,?,?)"));
    Statement tag = db.prepare(QStringLiteral(
        "INSERT INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(?,'work','',1,'')"));
    const QByteArray attachment = filler(6000, 3);
    for (int i = 1; i <= count; ++i) {
        // Archive message n: unique by its number; a duplicate repeats n - 1. A merge file's message is a copy
        // of archive message 2i for one in twenty, new otherwise.
        int n = i;
        if (!mergeFile && i % 100 == 0) n = i - 1;
        const bool copy = mergeFile && i % 20 == 0;
        const QString key = mergeFile && !copy ? QStringLiteral("m%1").arg(i) : QStringLiteral("a%1").arg(copy ? 2 * i : n);
        const int keyNumber = mergeFile && !copy ? i + 1000000 : (copy ? 2 * i : n);
        const QString date = QStringLiteral("20%1-%2-%3 %4:%5:%6")
                                 .arg(10 + keyNumber % 15)
                                 .arg(1 + keyNumber % 12, 2, 10, QLatin1Char('0'))
                                 .arg(1 + keyNumber % 28, 2, 10, QLatin1Char('0'))
                                 .arg(keyNumber % 24, 2, 10, QLatin1Char('0'))
                                 .arg(keyNumber % 60, 2, 10, QLatin1Char('0'))
                                 .arg(keyNumber / 60 % 60, 2, 10, QLatin1Char('0'));
        const QByteArray body = "Message " + key.toUtf8() + " " + filler(600, keyNumber);
        email.reset();
        email.bindAll({i, date, QStringLiteral("sender%1@example.org").arg(keyNumber % 5000),
                       QStringLiteral("reader%1@example.org").arg(keyNumber % 300), QStringLiteral("Subject ") + key,
                       SqlValue::text(body), QStringLiteral("INBOX"), keyNumber % 5 == 0 ? 1 : 0});
        email.step();
        raw.reset();
        raw.bindAll({i, SqlValue::blob("From: sender\nSubject: " + key.toUtf8() + "\n\n" + body + filler(800, i))});
        raw.step();
        if (keyNumber % 5 == 0) {
            att.reset();
            att.bindAll({i, QStringLiteral("application/pdf"), QStringLiteral("file%1.pdf").arg(i),
                         int(attachment.size()), SqlValue::blob(attachment)});
            att.step();
        }
        if (i % 10 == 0) {
            tag.reset();
            tag.bindAll({i});
            tag.step();
        }
    }
    if (bigAttachment > 0) {
        att.reset();
        att.bindAll({1, QStringLiteral("application/octet-stream"), QStringLiteral("big.bin"), int(bigAttachment),
                     SqlValue::blob(QByteArray(int(bigAttachment), 'x'))});
        att.step();
    }
    email.finalize();
    raw.finalize();
    att.finalize();
    tag.finalize();
    db.exec(QStringLiteral("COMMIT"));
    db.close();
}

void openArchive(VelloranController& c, const QString& path)
{
    c.settingsUi->dbPath->setText(path);
    c.openDatabase();
}

void listAll(VelloranController& c, QStandardItemModel& model, int first, int last)
{
    c.resultRows.clear();
    c.resultIds.clear();
    for (int id = first; id <= last; ++id) {
        Emailrow r;
        r.emailID = id;
        r.emailDate = QStringLiteral("2020-01-01 00:00:00");
        c.resultRows.push_back(r);
        c.resultIds << QString::number(id);
    }
    c.listCount = int(c.resultRows.size());
    model.setRowCount(c.listCount);
}

void copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    QFile::copy(from, to);
}

void report(const char* what, double ours, double bare, double limit, const Peak& p, int listed)
{
    const qint64 growth = p.peakKb - p.startKb;
    std::printf("%-22s %8.2f s   sqlite3 %7.2f s   ratio %5.2f (goal <= %.0f)   peak +%lld MiB, SQLite heap peak %lld MiB",
                what, ours, bare, bare > 0 ? ours / bare : 0.0, limit, static_cast<long long>(growth / 1024),
                static_cast<long long>(p.sqlitePeakKb / 1024));
    if (listed > 0)
        std::printf(", %.2f KiB per listed message beyond SQLite's heap",
                    double(growth - p.sqlitePeakKb) / listed);
    std::printf("\n");
}

// Lists every message as Browse does with the search limit off.
void listEverything(VelloranController& c)
{
    c.storeUi->storeTableView->setModel(c.resultsModel);
    c.sqlString = QStringLiteral("SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' "
                                 "ELSE mailbox END),numAttach FROM email ORDER BY date_fld DESC");
    c.retrieve();
}

// Lists every message and selects them all.
void browseAndSelectAll(VelloranController& c)
{
    listEverything(c);
    c.storeUi->storeTableView->selectAll();
}

// A command whose memory must stay flat: the resident size before it, what it added at its peak (goal: under
// 200 MiB), and SQLite's share of that peak (its page cache is bounded by the archive's cache size).
void reportFlat(const char* what, double seconds, const Peak& p)
{
    const qint64 growth = p.peakKb - p.startKb;
    std::printf("%-22s %8.2f s   resident before %lld MiB, peak +%lld MiB (goal: under 200 MiB)%s; SQLite heap "
                "%lld MiB before, peak %lld MiB\n",
                what, seconds, static_cast<long long>(p.startKb / 1024), static_cast<long long>(growth / 1024),
                growth < 200 * 1024 ? "" : "  OVER", static_cast<long long>(p.sqliteStartKb / 1024),
                static_cast<long long>(p.sqlitePeakKb / 1024));
}

}  // namespace

int main(int argc, char** argv)
{
    const int messages = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int mergeMessages = argc > 2 ? std::atoi(argv[2]) : 50000;
    const QString base = argc > 3 && argv[3][0] ? QString::fromLocal8Bit(argv[3]) : QDir::tempPath();
    const QString steps = argc > 4 ? QString::fromLatin1(argv[4]) : QStringLiteral("merge,dups,delete,save,print,tag,compact,stats,index,selectall");
    const auto wanted = [&](const char* step) { return steps.contains(QLatin1String(step)); };
    // Offscreen unless the caller names a platform: under xcb with an accessibility bus (and
    // QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) the selection is also timed with a tool listening.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir temp(base + "/maintenance_bench-XXXXXX");
    const QString dir = temp.path();
    qputenv("HOME", QFile::encodeName(dir));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    BenchPlatform platform;
    VelloranController c(platform, {QStringLiteral("velloran")});
    c.tempFolder = dir;
    QStandardItemModel model(0, 1);
    c.storeUi->storeTableView->setModel(&model);
    // The window shows, as a person's does: lists are laid out and painted.
    c.storePanel->resize(1280, 800);
    c.storePanel->show();

    const QString archive = dir + "/archive.db", mergeFile = dir + "/merge.db", work = dir + "/work.db",
                  bare = dir + "/bare.db";
    QElapsedTimer t;
    t.start();
    generate(c, archive, messages, false, 0);
    generate(c, mergeFile, mergeMessages, true, 50 * 1024 * 1024);
    std::printf("generated %d messages (%.0f MiB) and a merge file of %d (%.0f MiB, one 50 MiB attachment) in %.1f s\n\n",
                messages, QFileInfo(archive).size() / 1048576.0, mergeMessages,
                QFileInfo(mergeFile).size() / 1048576.0, t.elapsed() / 1000.0);

    double ours = 0, theirs = 0;
    Peak p;

    // Merge.
    if (wanted("merge")) {
    copyFile(archive, work);
    openArchive(c, work);
    platform.openAnswer = {mergeFile};
    p = measure([&] { c.mergeDB(); }, ours);
    const int merged = int(c.resultRows.size());
    c.archiveDb.close();
    copyFile(archive, bare);
    theirs = sqliteTool(bare, QStringLiteral(
        "ATTACH '%1' AS mergee;\nBEGIN;\nCREATE TEMP TABLE shift AS SELECT max(id) AS s FROM main.email;\n"
        "INSERT INTO email (id,date_fld,from_fld,to_fld,subj_fld,body_fld,mailto,mailbox,numAttach,attachNames,"
        "attachText,headings) SELECT id+(SELECT s FROM shift),date_fld,from_fld,to_fld,subj_fld,body_fld,mailto,"
        "mailbox,numAttach,attachNames,attachText,headings FROM mergee.email;\n"
        "INSERT INTO tags SELECT id+(SELECT s FROM shift),cat_fld,key_fld,priority_fld,notes_fld FROM mergee.tags;\n"
        "INSERT INTO origemail SELECT id+(SELECT s FROM shift),orig_fld FROM mergee.origemail;\n"
        "INSERT INTO attachments SELECT id+(SELECT s FROM shift),type_fld,filename_fld,encode_fld,attach_fld "
        "FROM mergee.attachments;\nCOMMIT;\n").arg(mergeFile));
    std::printf("merge copied %d of %d messages\n", merged, mergeMessages);
    report("merge", ours, theirs, 2, p, merged);
    }

    MainLoopTicks watch(5);
    double stall = 0;
    QElapsedTimer clock;
    // The work's own time and its longest stall.
    const auto timed = [&](const std::function<void()>& work) {
        clock.start();
        stall = longestStall(watch, work);
        return clock.nsecsElapsed() / 1e9;
    };

    // Duplicates, list mode, started with the whole archive listed.
    if (wanted("dups")) {
    openArchive(c, archive);
    listEverything(c);
    c.deleteDupsMatrix->button(1)->setChecked(true);
    p = measure([&] { stall = longestStall(watch, [&] { c.checkDups(); }); }, ours);
    reportStall("duplicates (list)", ours, stall, watch.ticks);
    const int listed = int(c.resultRows.size());
    c.archiveDb.close();
    theirs = sqliteTool(archive, QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM email GROUP BY "
                                                "from_fld,to_fld,date_fld,subj_fld HAVING count(*)>1);\n"),
                        dir + "/groups.txt");
    std::printf("duplicates listed %d messages\n", listed);
    report("duplicates (list)", ours, theirs, 2, p, listed);
    }

    // deleteAll of half the archive.
    if (wanted("delete")) {
    const int half = messages / 2;
    copyFile(archive, work);
    openArchive(c, work);
    listAll(c, model, 1, half);
    p = measure([&] { c.deleteAll(); }, ours);
    c.archiveDb.close();
    copyFile(archive, bare);
    theirs = sqliteTool(bare, QStringLiteral("BEGIN;\nDELETE FROM email WHERE id BETWEEN 1 AND %1;\n"
                                             "DELETE FROM attachments WHERE id BETWEEN 1 AND %1;\n"
                                             "DELETE FROM tags WHERE id BETWEEN 1 AND %1;\n"
                                             "DELETE FROM origemail WHERE id BETWEEN 1 AND %1;\nCOMMIT;\n")
                                  .arg(half));
    report("deleteAll (half)", ours, theirs, 2, p, 0);
    }
    if (wanted("print") || wanted("tag")) {
        copyFile(archive, work);
        openArchive(c, work);
        browseAndSelectAll(c);
        const int selected = int(c.selectedTableRows().size());
        if (wanted("print")) {
            platform.printFile = dir + "/selected.pdf";
            platform.alertTitles.clear();
            p = measure([&] { c.printSelected(); }, ours);
            reportFlat("print selected to PDF", ours, p);
            std::printf("  %d messages selected, %.1f MiB PDF written, alerts: %s\n", selected,
                        QFileInfo(platform.printFile).size() / 1048576.0,
                        qPrintable(platform.alertTitles.join(QStringLiteral(", "))));
            QFile::remove(platform.printFile);
        }
        if (wanted("tag")) {
            c.keywordsTextField->setText(QStringLiteral("benchmark"));
            platform.alertTitles.clear();
            p = measure([&] { c.addTags(); }, ours);
            reportFlat("tag selected", ours, p);
            int tagged = 0;
            c.archiveDb.exec(QStringLiteral("SELECT count(*) FROM tags WHERE key_fld LIKE '%benchmark%'"),
                             [&](const Row& r) {
                                 tagged = QByteArray(r.text(0)).toInt();
                                 return 0;
                             });
            std::printf("  %d messages selected, %d carry the keyword, alerts: %s\n", selected, tagged,
                        qPrintable(platform.alertTitles.join(QStringLiteral(", "))));
        }
        c.archiveDb.close();
        c.storeUi->storeTableView->setModel(&model);
    }
    // Compact, Statistics, Index and Select All: how long the main thread goes without answering.
    if (wanted("compact")) {
        copyFile(archive, work);
        openArchive(c, work);
        // A third of the messages deleted first, so that there is something to give back.
        c.archiveDb.exec(QStringLiteral("DELETE FROM email WHERE id % 3 = 0; DELETE FROM origemail WHERE id % 3 = 0;"));
        // What is left is listed in the window, as Browse lists it.
        listEverything(c);
        const size_t listedBefore = c.resultRows.size();
        const qint64 before = QFileInfo(work).size();
        // Another archive is handed over by a second start while the file is compacted: it opens once the
        // compaction has ended, and its list replaces the whole archive's.
        const QString handed = dir + "/handed.db";
        copyFile(archive, handed);
        bool handedOver = false;
        platform.alertTitles.clear();
        platform.answers.enqueue(0);  // Compact
        QStringList lines;  // what the panel said, each time it changed
        watch.onTick = [&](int) {
            const QString line = c.progressUi->parseFileTextField->text();
            if (c.ProgressPanel->isVisible() && !line.isEmpty() && (lines.isEmpty() || lines.last() != line))
                lines << line;
            if (!handedOver && c.ProgressPanel->isVisible() && line.startsWith(QLatin1String("Step"))) {
                handedOver = true;
                c.handOverRequest(handed);
            }
        };
        double opened = 0;
        const double seconds = timed([&] {
            c.compactDB();
            // The handed-over file, then its list.
            QElapsedTimer wait;
            wait.start();
            while (handedOver && (c.settingsUi->dbPath->text() != handed || c.longWorkGoing()) &&
                   wait.elapsed() < 600000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            opened = wait.nsecsElapsed() / 1e9;
        });
        watch.onTick = nullptr;
        reportStall("compact, then open", seconds, stall, watch.ticks);
        std::printf("  %zu messages listed before; %s handed over during it, opened %.2f s after the compaction "
                    "ended, listing %zu\n",
                    listedBefore, handedOver ? "a file" : "no file", opened, c.resultRows.size());
        QStringList some;
        for (qsizetype i = 0; i < lines.size(); i += std::max<qsizetype>(1, lines.size() / 8)) some << lines[i];
        if (!lines.isEmpty() && some.last() != lines.last()) some << lines.last();
        std::printf("  the panel said: %s\n", qPrintable(some.join(QStringLiteral(" | "))));
        std::printf("  %.0f MiB before, %.0f MiB after, alerts: %s\n", before / 1048576.0,
                    QFileInfo(work).size() / 1048576.0, qPrintable(platform.alertTitles.join(QStringLiteral(", "))));
        c.archiveDb.close();
    }
    if (wanted("stats")) {
        openArchive(c, archive);
        c.searchUi->stats.limitSenderTextField->setText(QStringLiteral("10"));
        c.searchUi->stats.statsByMailboxCheck->setChecked(true);
        const double seconds = timed([&] { c.doStatsReport(); });
        reportStall("statistics", seconds, stall, watch.ticks);
        c.archiveDb.close();
    }
    if (wanted("index")) {
        // An archive without its indexes: Index builds the date index and the other five.
        copyFile(archive, work);
        openArchive(c, work);
        for (const char* index : {"dateIndex", "fromIndex", "toIndex", "subjIndex", "attachNameIndex", "coverindex"})
            c.archiveDb.exec(QStringLiteral("DROP INDEX IF EXISTS %1").arg(QLatin1String(index)));
        c.settingsUi->indexDateCheck->setChecked(true);
        c.indexDateState = 1;
        platform.alertTitles.clear();
        const double seconds = timed([&] { c.doIndexes(); });
        reportStall("index", seconds, stall, watch.ticks);
        int indexes = 0;
        c.archiveDb.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='index' AND tbl_name='email'"),
                         [&](const Row& r) {
                             indexes = QByteArray(r.text(0)).toInt();
                             return 0;
                         });
        std::printf("  %d indexes on email afterwards, alerts: %s\n", indexes,
                    qPrintable(platform.alertTitles.join(QStringLiteral(", "))));
        c.archiveDb.close();
    }
    if (wanted("selectall")) {
        openArchive(c, archive);
        double seconds = timed([&] { listEverything(c); });
        reportStall("list all", seconds, stall, watch.ticks);
        // Browse with the search limit off, from a window that lists the whole archive already.
        c.limitSearchState = 0;
        c.browseNameString.clear();
        seconds = timed([&] { c.browseDatabase(); });
        reportStall("browse all", seconds, stall, watch.ticks);
        std::printf("  %zu messages listed\n", c.resultRows.size());
        seconds = timed([&] { c.storeUi->storeTableView->selectAll(); });
        reportStall("select all", seconds, stall, watch.ticks);
        std::printf("  %zu messages selected\n", c.selectedTableRows().size());
        // The same with a tool listening: the table tells it of the change. Only a platform with an
        // accessibility bridge makes Qt count a tool as listening, and the bridge comes up with the event loop.
        QElapsedTimer waited;
        waited.start();
        while (!QAccessible::isActive() && waited.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (QAccessible::isActive()) {
            // First through the platform's bridge, as a screen reader hears it, then counted by a handler.
            c.storeUi->storeTableView->clearSelection();
            seconds = timed([&] { c.storeUi->storeTableView->selectAll(); });
            reportStall("select all, bridge", seconds, stall, watch.ticks);
            seconds = timed([&] { c.storeUi->storeTableView->selectRow(0); });
            reportStall("then one row, bridge", seconds, stall, watch.ticks);
            static qint64 toolEvents = 0;
            toolEvents = 0;
            const QAccessible::UpdateHandler previous =
                QAccessible::installUpdateHandler([](QAccessibleEvent*) { ++toolEvents; });
            c.storeUi->storeTableView->clearSelection();
            toolEvents = 0;
            seconds = timed([&] { c.storeUi->storeTableView->selectAll(); });
            reportStall("select all, tool on", seconds, stall, watch.ticks);
            const qint64 selectEvents = toolEvents;
            seconds = timed([&] { c.storeUi->storeTableView->selectRow(0); });
            reportStall("then one row, tool on", seconds, stall, watch.ticks);
            std::printf("  %zu messages selected, %lld events for the tool on select all, %lld then\n",
                        c.selectedTableRows().size(), static_cast<long long>(selectEvents),
                        static_cast<long long>(toolEvents - selectEvents));
            QAccessible::installUpdateHandler(previous);
            c.storeUi->storeTableView->selectAll();
        } else {
            std::printf("  no accessibility bridge on this platform: select all with a tool listening not timed\n");
        }
        // An assistive tool that reads the selection asks the table for its selected cells, each an object
        // that the table keeps until its rows are replaced; a list replaced then lets them all go, as the
        // table does on a reset while a tool listens (the offscreen platform has no tool: the event is sent
        // by hand).
        if (QAccessibleInterface* table = QAccessible::queryAccessibleInterface(c.storeUi->storeTableView);
            table && table->tableInterface()) {
            qsizetype cells = 0;
            seconds = timed([&] { cells = table->tableInterface()->selectedCells().size(); });
            reportStall("tool reads selection", seconds, stall, watch.ticks);
            std::printf("  %d selected cells counted, %lld of them listed\n", table->tableInterface()->selectedCellCount(),
                        static_cast<long long>(cells));
            seconds = timed([&] {
                QAccessibleTableModelChangeEvent reset(c.storeUi->storeTableView,
                                                       QAccessibleTableModelChangeEvent::ModelReset);
                table->tableInterface()->modelChange(&reset);
            });
            reportStall("list replaced after it", seconds, stall, watch.ticks);
        }
        c.storeUi->storeTableView->setModel(&model);
        c.archiveDb.close();
    }
    if (!wanted("save")) return 0;

    // Saving raw sources and texts of the whole archive.
    openArchive(c, archive);
    listAll(c, model, 1, messages);
    platform.saveAnswer = dir + "/raw.txt";
    p = measure([&] { c.saveOrigAll(); }, ours);
    theirs = sqliteTool(archive, QStringLiteral("SELECT orig_fld FROM origemail;\n"), dir + "/raw-bare.txt");
    report("saveOrigAll", ours, theirs, 2, p, messages);
    std::printf("  files: %.1f MiB written, %.1f MiB by sqlite3\n", QFileInfo(dir + "/raw.txt").size() / 1048576.0,
                QFileInfo(dir + "/raw-bare.txt").size() / 1048576.0);

    platform.saveAnswer = dir + "/all.txt";
    platform.answers.enqueue(1);  // keep quoted replies
    p = measure([&] { c.saveAll(); }, ours);
    theirs = sqliteTool(archive,
                        QStringLiteral("SELECT id,date_fld,from_fld,to_fld,subj_fld,mailbox,body_fld FROM email;\n"
                                       "SELECT filename_fld FROM attachments;\n"),
                        dir + "/all-bare.txt");
    report("saveAll", ours, theirs, 3, p, messages);
    std::printf("  files: %.1f MiB written, %.1f MiB by sqlite3\n", QFileInfo(dir + "/all.txt").size() / 1048576.0,
                QFileInfo(dir + "/all-bare.txt").size() / 1048576.0);
    c.archiveDb.close();

    // The 50 MiB attachment: merged above; saved here from the merge file.
    openArchive(c, mergeFile);
    listAll(c, model, 1, 1);
    c.storeUi->storeTableView->selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select |
                                                                                QItemSelectionModel::Rows);
    QDir().mkpath(dir + "/attachments");
    platform.openAnswer = {dir + "/attachments"};
    p = measure([&] { c.saveAllAttachments(); }, ours);
    std::printf("%-22s %8.2f s   peak +%lld MiB (goal: under 200 MiB), SQLite heap peak %lld MiB\n",
                "save 50 MiB attachment", ours, static_cast<long long>((p.peakKb - p.startKb) / 1024),
                static_cast<long long>(p.sqlitePeakKb / 1024));
    c.archiveDb.close();
    return 0;
}

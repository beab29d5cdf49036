// Export speed and memory: builds an archive of N messages (2 KB bodies, raw sources, 10% with a 40 KB
// attachment, 20% tagged), lists them all, and times each export against the sqlite3 shell (or sort) doing
// the nearest plain job on the same file in the same run. Peak memory added by each export is measured
// for a small and a large archive, so that growth with the list length shows.
//
//   export_bench [--messages N] [--small M] [--dir PATH] [--keep] [--only NAME]
//
// N defaults to 100000 and M to 10000 (0 skips the small archive). Outputs are removed after each timing.
// --only runs one export (tab, comma, archive, mbox, sql, addresses), for profiling.
#include "BenchSupport.h"
#include "export/AddressCollector.h"
#include "export/ExportWindows.h"
#include "platform/Platform.h"
#include "shell/VelloranController.h"
#include "store/Sqlite.h"

#include "ui_settingsPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

namespace {

QString onlyExport;  // empty: all of them

// Exact, case-sensitive match against the --only value; with no --only every export runs, and a
// name matching none of the six leaves runAll with no rows at all.
bool wanted(const char* name) { return onlyExport.isEmpty() || onlyExport == QLatin1String(name); }

using namespace bench;

// ---- The archive ----

const char* const kWords[] = {"the", "meeting", "project", "report", "please", "find", "attached", "schedule",
                              "budget", "review", "thanks", "for", "your", "quick", "reply", "we", "will",
                              "discuss", "next", "week", "agenda", "draft", "invoice", "order", "caf\xc3\xa9",
                              "customer", "support", "ticket", "update", "release", "version", "server"};

// Builds a lowercase local part "first.last" from the picked names and joins it to the domain.
// When named is true it returns "First Last <first.last@domain>", which fillArchive later relies
// on to cut the bare address back out of the sender.
QByteArray address(std::mt19937_64& rng, bool named)
{
    const QByteArray first = pick(rng, kFirst), last = pick(rng, kLast);
    const QByteArray mail = first.toLower() + "." + last.toLower() + "@" + pick(rng, kDomains);
    return named ? first + " " + last + " <" + mail + ">" : mail;
}

// Appends random words until the buffer reaches at least the requested size, so it can overshoot
// by one word and its separator. column counts each word plus one separator; past 70 the separator
// becomes a newline, which wraps bodies near 70 characters.
QByteArray words(std::mt19937_64& rng, int bytes)
{
    QByteArray out;
    int column = 0;
    while (out.size() < bytes) {
        const QByteArray w = pick(rng, kWords);
        out += w;
        column += int(w.size()) + 1;
        if (column > 70) {
            out += '\n';
            column = 0;
        } else {
            out += ' ';
        }
    }
    return out;
}

// Writes n messages straight into the archive's tables, in one transaction.
bool fillArchive(Database& db, int n)
{
    // A fixed seed gives the same archive for the same n on every run, so timings from different
    // runs compare like with like.
    std::mt19937_64 rng(20261213);
    db.exec(QStringLiteral("BEGIN"));
    Statement email = db.prepare(QStringLiteral(
        "INSERT INTO email (id,from_fld,to_fld,subj_fld,date_fld,mailbox,mailto,body_fld,numAttach,attachNames) "
        "VALUES(?,?,?,?,?,?,?,?,?,?)"));
    Statement orig = db.prepare(QStringLiteral("INSERT INTO origemail (id,orig_fld) VALUES(?,?)"));
    Statement tags =
        db.prepare(QStringLiteral("INSERT INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(?,?,?,?,?)"));
    Statement attach = db.prepare(QStringLiteral(
        "INSERT INTO attachments (id,type_fld,filename_fld,encode_fld,attach_fld) VALUES(?,?,?,?,?)"));
    QByteArray attachment(40 * 1024, Qt::Uninitialized);
    for (int i = 1; i <= n; ++i) {
        const QByteArray from = address(rng, true);
        QByteArray to = address(rng, false);
        // Zero to two extra recipients, each bare or named at random, joined with ", ". These are
        // the separators that the addresses reference splits on further down.
        for (int k = int(rng() % 3); k > 0; --k) to += ", " + address(rng, rng() % 2);
        // simplified() folds the newlines that words() inserts, so the subject stays on one header
        // line.
        const QByteArray subject = "Re: " + words(rng, 40).simplified();
        // Messages are 317 seconds apart from the start of 2020, so dates rise with ids; 100000
        // messages span about 367 days.
        const QDateTime when = QDateTime(QDate(2020, 1, 1), QTime(0, 0)).addSecs(qint64(i) * 317);
        const QByteArray date = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
        const QByteArray body = words(rng, 2048);
        // Every tenth id (10, 20, ...) carries the attachment, which gives the 10%.
        const bool withAttachment = i % 10 == 0;
        // The sender always has the named form. mid() starts after '<' and chopped(1) drops the
        // closing '>', so "A B <a.b@d>" becomes "a.b@d".
        const QByteArray mailto = from.mid(from.indexOf('<') + 1).chopped(1);
        email.bindAll({i, QString::fromUtf8(from), QString::fromUtf8(to), QString::fromUtf8(subject),
                       QString::fromLatin1(date), QStringLiteral("INBOX"), QString::fromUtf8(mailto),
                       SqlValue::blob(body), withAttachment ? 1 : 0,
                       withAttachment ? QStringLiteral("report.pdf") : QString()});
        // Each statement is reset after its step so it can be rebound for the next message. Any
        // step that does not finish with SQLITE_DONE abandons the fill.
        if (email.step() != SQLITE_DONE) return false;
        email.reset();
        // The raw source repeats the stored fields, adding a Message-ID unique to each id. The
        // mbox export and its reference both read these raw sources.
        const QByteArray raw = "From: " + from + "\nTo: " + to + "\nSubject: " + subject + "\nDate: " + date
                               + " +0000\nMessage-ID: <" + QByteArray::number(i) + "@bench>\n\n" + body + "\n";
        orig.bindAll({i, SqlValue::blob(raw)});
        if (orig.step() != SQLITE_DONE) return false;
        orig.reset();
        // One message in five gets a tag row, which gives the 20% tagged. The priority cycles from
        // 0 to 3.
        if (i % 5 == 0) {
            tags.bindAll(
                {i, QStringLiteral("Work"), QStringLiteral(" alpha beta"), int(i % 4), QStringLiteral("note")});
            if (tags.step() != SQLITE_DONE) return false;
            tags.reset();
        }
        if (withAttachment) {
            for (char& b : attachment) b = char(rng());
            attach.bindAll({i, QStringLiteral("application/pdf"), QStringLiteral("report.pdf"), int(attachment.size()),
                            SqlValue::blob(attachment)});
            if (attach.step() != SQLITE_DONE) return false;
            attach.reset();
        }
    }
    // The statements are finalized before COMMIT. The result then depends only on whether the
    // commit succeeds.
    email.finalize();
    orig.finalize();
    tags.finalize();
    attach.finalize();
    return db.exec(QStringLiteral("COMMIT")) == SQLITE_OK;
}

// ---- Timing ----

struct Timing {
    double seconds = 0;
    qint64 addedKb = 0;     // peak resident memory above the level before the export
    qint64 sqliteKb = 0;    // SQLite's own heap high-water mark during the export
    // True only when the export raised exactly one alert and its title starts with "Done".
    bool ok = false;
};

// Points the platform's save answer at out, so the export writes there. It clears earlier alerts
// and any old output, then takes resident size before the run and the VmHWM high-water mark after
// it. The output is deleted afterwards, and queued events are drained so the next timing starts
// clean.
Timing timeExport(BenchPlatform& platform, const QString& out, const std::function<void()>& run)
{
    platform.alertTitles.clear();
    platform.saveAnswer = out;
    QFile::remove(out);
    // The high-water mark is reset before the baseline is read, so VmHWM minus that baseline
    // reflects this export rather than the archive fill or an earlier export.
    resetPeak();
    const qint64 before = statusKb("VmRSS:");
    resetSqlitePeak();
    QElapsedTimer t;
    t.start();
    run();
    Timing r;
    r.seconds = t.nsecsElapsed() / 1e9;
    r.addedKb = statusKb("VmHWM:") - before;
    r.sqliteKb = sqlitePeakKb();
    // An error alert or an extra alert marks the row as failed, and its titles are printed.
    r.ok = platform.alertTitles.size() == 1 && platform.alertTitles[0].startsWith(QStringLiteral("Done"));
    if (!r.ok) std::printf("  unexpected alerts: %s\n", qPrintable(platform.alertTitles.join(", ")));
    QFile::remove(out);
    QCoreApplication::processEvents();  // the queued progress updates
    return r;
}

// Runs a reference tool with its stdout sent to out and LC_ALL=C, so sort compares plain bytes.
// Only the feedProcess call is timed, and the output is removed afterwards.
double timeCommand(const QString& program, const QStringList& args, const QByteArray& input, const QString& out)
{
    QFile::remove(out);
    QProcess p;
    p.setStandardOutputFile(out);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    feedProcess(p, program, args, input);
    const double s = t.nsecsElapsed() / 1e9;
    QFile::remove(out);
    return s;
}

// One table row. reference stays 0 when no reference tool ran; bound is the highest allowed ratio
// of our time to the reference time.
struct Result {
    const char* name;
    Timing ours;
    double reference = 0;
    double bound = 0;
};

// Times each wanted export in a fixed order and pairs each one with its reference run on the same
// database file. The columns query joins the raw source so that the tab and comma references read
// about as much data as the exports do. The LEFT JOIN keeps any message that has no raw source.
std::vector<Result> runAll(VelloranController& c, BenchPlatform& platform, const QString& dir, const QString& db,
                        bool withReferences)
{
    std::vector<Result> rows;
    const QString out = dir + QStringLiteral("/out");
    const QString columns = QStringLiteral("SELECT e.id,e.date_fld,e.from_fld,e.to_fld,e.subj_fld,e.mailto,e.mailbox,"
                                           "e.body_fld,e.numAttach,o.orig_fld FROM email e LEFT JOIN origemail o ON "
                                           "o.id=e.id");
    // Returns 0 without running anything when references are off. The small archive therefore
    // measures memory only.
    auto sqlite = [&](const QStringList& args, const QByteArray& input = {}) {
        return withReferences ? timeCommand(QStringLiteral("sqlite3"), args, input, out) : 0.0;
    };

    if (wanted("tab"))
        rows.push_back({"tab", timeExport(platform, out, [&] { c.exportTab(); }), sqlite({"-tabs", db, columns}), 3});
    if (wanted("comma"))
        rows.push_back({"comma", timeExport(platform, out, [&] { c.exportComma(); }), sqlite({"-csv", db, columns}), 3});

    // A plain copy of the four tables into a new file inside one transaction. This is the nearest
    // sqlite3 equivalent of the archive-file export.
    const QByteArray copy =
        "ATTACH '" + (dir + "/copy.db").toUtf8() + "' AS m;\n"
        "CREATE TABLE m.email (id INTEGER PRIMARY KEY,from_fld varchar(256) NOT NULL,to_fld varchar(256) NOT NULL,"
        "subj_fld varchar(256) NOT NULL,date_fld datetime NOT NULL,mailbox varchar(255) NOT NULL,mailto varchar(127) "
        "NOT NULL,body_fld mediumtext NOT NULL,numAttach INTEGER NOT NULL DEFAULT 0,attachNames mediumtext NOT NULL "
        "DEFAULT '',attachText mediumtext NOT NULL DEFAULT '',headings mediumtext NOT NULL DEFAULT '');\n"
        "CREATE TABLE m.attachments (id INT,type_fld varchar(127) NOT NULL,filename_fld varchar(127) NOT NULL,"
        "encode_fld INT default 0,attach_fld BLOB NOT NULL);\n"
        "CREATE TABLE m.origemail (id INTEGER PRIMARY KEY,orig_fld BLOB NOT NULL);\n"
        "CREATE TABLE m.tags (id INTEGER PRIMARY KEY,cat_fld varchar(127) NOT NULL,key_fld varchar(127) NOT NULL,"
        "priority_fld INT DEFAULT 0,notes_fld BLOB NOT NULL);\n"
        "BEGIN;\nINSERT INTO m.email SELECT * FROM main.email;\nINSERT INTO m.attachments SELECT * FROM "
        "main.attachments;\nINSERT INTO m.origemail SELECT * FROM main.origemail;\nINSERT INTO m.tags SELECT * FROM "
        "main.tags;\nCOMMIT;\n";
    if (wanted("archive")) {
        const Timing archive = timeExport(platform, out, [&] { c.exportDb(); });
        // copy.db is removed both before and after the reference, so ATTACH always makes a fresh
        // file and the CREATE TABLE statements find no old tables.
        QFile::remove(dir + "/copy.db");
        rows.push_back({"archive file", archive, sqlite({db}, copy), 2});
        QFile::remove(dir + "/copy.db");
    }

    if (wanted("mbox")) rows.push_back({"mbox", timeExport(platform, out, [&] { c.exportMbox(); }),
                    sqlite({db, QStringLiteral("SELECT orig_fld FROM origemail")}), 2});

    // The ID and database-name fields are filled in before the SQL export reads them.
    c.exportUi->id.idTextField->setText(QStringLiteral("1"));
    c.exportUi->id.dbNameTextField->setText(QStringLiteral("bench"));
    if (wanted("sql")) {
        const Timing script = timeExport(platform, out, [&] {
            // The zero-delay timer fires on a later pass of the event loop while exportSQL is
            // running, pressing the dialog's OK button without a person.
            QTimer::singleShot(0, &c, [&c] { c.exportUi->id.okIdButton->click(); });
            c.exportSQL();
        });
        rows.push_back({"SQL script", script,
                        sqlite({db}, ".mode insert email\nSELECT * FROM email;\n.mode insert attachments\nSELECT * "
                                     "FROM attachments;\n.mode insert origemail\nSELECT * FROM origemail;\n.mode "
                                     "insert tags\nSELECT * FROM tags;\n"),
                        2});
    }
    // Returning here also skips building the sort input when addresses is not wanted.
    if (!wanted("addresses")) return rows;

    // The same pieces as the address list cuts, repeats included, for sort to fold and sort.
    double sortSeconds = 0;
    if (withReferences) {
        QByteArray pieces;
        // Rebuilds the address pieces from the listed From and To fields. Commas become line
        // breaks and one leading space is dropped, so "a@x, B <b@y>" becomes "a@x" and "B <b@y>".
        // sort -f -u then folds case and drops repeats.
        for (const Emailrow& r : c.resultRows) {
            QString text = r.emailFrom + u'\n' + r.emailTo + u'\n';
            text.replace(u',', u'\n');
            text.replace(QStringLiteral("\n "), QStringLiteral("\n"));
            pieces += text.toUtf8();
        }
        QFile f(dir + "/pieces");
        if (f.open(QIODevice::WriteOnly)) f.write(pieces);
        f.close();
        sortSeconds = timeCommand(QStringLiteral("sort"), {"-f", "-u", dir + "/pieces"}, {}, out);
        QFile::remove(dir + "/pieces");
    }
    // Both boxes are checked so saveAddresses collects from the same From and To fields that the
    // sort input holds.
    c.exportUi->addresses.fromAddsCheck->setChecked(true);
    c.exportUi->addresses.toAddsCheck->setChecked(true);
    // A bound of 1 means the export must be no slower than sort.
    rows.push_back({"addresses", timeExport(platform, out, [&] { c.saveAddresses(); }), sortSeconds, 1});
    return rows;
}

// main pairs the small and large runs' rows by index. This holds because both runs use the same
// --only filter, and runAll pushes rows whether or not references ran.
struct Archive {
    int messages = 0;
    std::vector<Result> rows;
};

// Opens a fresh controller on archive-<n>.db under dir and fails if the database does not open. It
// then fills the archive and lists every message into resultRows and resultIds, so list-based
// exports cover all n messages. Afterwards it runs the exports, closes the file and deletes it.
bool benchArchive(BenchPlatform& platform, const QString& dir, int n, bool withReferences, Archive& result)
{
    const QString db = dir + QStringLiteral("/archive-%1.db").arg(n);
    VelloranController c(platform, {QStringLiteral("velloran")});
    c.settingsUi->dbPath->setText(db);
    c.tempFolder = dir;
    c.openDatabase();
    if (!c.archiveDb.isOpen()) return false;
    QElapsedTimer t;
    t.start();
    if (!fillArchive(c.archiveDb, n)) {
        std::fprintf(stderr, "cannot fill the archive: %s\n", qPrintable(c.archiveDb.errorText()));
        return false;
    }
    std::printf("archive of %d messages: %.1f MiB, made in %.1f s\n", n, QFileInfo(db).size() / 1048576.0,
                t.elapsed() / 1000.0);
    // SQLite's page cache is set aside: the default 2 MiB, so that the figures show the exports' own memory.
    c.archiveDb.exec(QStringLiteral("PRAGMA cache_size = -2000;"));
    c.archiveDb.exec(QStringLiteral("SELECT id,date_fld,from_fld,to_fld,subj_fld,mailbox FROM email ORDER BY id"),
                     [&](const Row& r) {
                         Emailrow e;
                         e.emailID = QByteArray(r.text(0)).toInt();
                         e.emailDate = QString::fromUtf8(r.bytes(1));
                         e.emailFrom = QString::fromUtf8(r.bytes(2));
                         e.emailTo = QString::fromUtf8(r.bytes(3));
                         e.emailSubject = QString::fromUtf8(r.bytes(4));
                         e.emailMailbox = QString::fromUtf8(r.bytes(5));
                         // resultIds and resultRows grow together, so the same index refers to the
                         // same message in both. The callback returns 0 to go on to the next row.
                         c.resultIds.append(QString::number(e.emailID));
                         c.resultRows.push_back(std::move(e));
                         return 0;
                     });
    result.messages = n;
    result.rows = runAll(c, platform, dir, db, withReferences);
    c.archiveDb.close();
    QFile::remove(db);
    return true;
}

}  // namespace

// An unknown option, or an option missing its value, prints the usage line and exits with 2. atoi
// turns a non-number into 0, which the max() calls raise to 1 messages or 0 for small.
int main(int argc, char** argv)
{
    int messages = 100000, small = 10000;
    QString dirArg;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--messages" && i + 1 < argc) messages = std::max(1, atoi(argv[++i]));
        else if (a == "--small" && i + 1 < argc) small = std::max(0, atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc) dirArg = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--keep") keep = true;
        else if (a == "--only" && i + 1 < argc) onlyExport = QString::fromLocal8Bit(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--messages N] [--small M] [--dir PATH] [--keep] [--only NAME]\n", argv[0]);
            return 2;
        }
    }
    // Set before QApplication is built, so no display is needed. HOME is pointed at the temporary
    // folder, so anything written under home lands there and is removed unless --keep is given.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir temp(dirArg.isEmpty() ? QDir::tempPath() + "/export_bench-XXXXXX" : dirArg + "/export_bench-XXXXXX");
    if (!temp.isValid()) return 1;
    temp.setAutoRemove(!keep);
    const QString dir = temp.path();
    qputenv("HOME", QFile::encodeName(dir));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    BenchPlatform platform;

    Archive smallRun, largeRun;
    // The small run goes first and without references, since only its memory column is printed. A
    // failed setup in either run exits with 1.
    if (small > 0 && !benchArchive(platform, dir, small, false, smallRun)) return 1;
    if (!benchArchive(platform, dir, messages, true, largeRun)) return 1;

    std::printf("\n%-13s %9s %9s %7s %6s %12s %12s %12s\n", "export", "ours s", "ref s", "ratio", "bound",
                small > 0 ? "small +MiB" : "", "large +MiB", "sqlite MiB");
    bool allWithin = true;
    for (size_t i = 0; i < largeRun.rows.size(); ++i) {
        const Result& r = largeRun.rows[i];
        // When there is no reference time the ratio is 0, and within then depends only on ok. For
        // example, 4.5 s against 2 s gives 2.25, which is within a bound of 3 but shows OVER
        // against a bound of 2.
        const double ratio = r.reference > 0 ? r.ours.seconds / r.reference : 0;
        const bool within = r.ours.ok && ratio <= r.bound;
        allWithin = allWithin && within;
        std::printf("%-13s %9.2f %9.2f %7.2f %6.0f ", r.name, r.ours.seconds, r.reference, ratio, r.bound);
        if (small > 0) std::printf("%12.1f ", smallRun.rows[i].ours.addedKb / 1024.0);
        else std::printf("%12s ", "");
        std::printf("%12.1f %12.1f %s\n", r.ours.addedKb / 1024.0, r.ours.sqliteKb / 1024.0, within ? "" : "  OVER");
    }
    std::printf("\n%d messages; time ratios against sqlite3 (sort for addresses) on the same file%s\n", messages,
                allWithin ? ", all within bounds" : "");
    // The exit status stays 0 even when a row is over its bound; only a failed setup returns
    // nonzero.
    return 0;
}

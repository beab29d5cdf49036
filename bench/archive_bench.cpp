// Archive throughput: generates an mbox corpus and a V10 Mail store, then measures a bare GMime parse of each
// against a full archive run through the controller and its worker, with peak memory and SQLite page cache.
//
//   archive_bench [--messages N] [--emlx M] [--dir PATH] [--keep] [--bare-only] [--unattended-only] [--repeat R]
//
// N mbox messages (default 100000), M .emlx files (default N / 5). The corpus goes to a temporary folder
// (or PATH) and is removed afterwards unless --keep is given. First, in a process of its own that has run nothing
// else, an unattended run as the schedule starts it archives the mbox file from the import folder: its memory
// beyond SQLite's page cache is what a scheduled run needs besides the cache (--unattended-only stops there).
// Each bare parse runs three times and each full run R times (default 1), each into a new archive; the fastest
// of each counts, so that a busy machine disturbs the figures less; memory is the first run's, as later ones
// start on memory already grown. After each corpus's full runs, the rows they stored are written into a fresh
// file with bare sqlite3 calls, R times, each in a process of its own: the reference a run is measured against.
// Then the stored messages of each are written again, twice, into a new archive through the run's own storing
// code without parsing.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include "BenchSupport.h"
#include "archiving/BatchCommitter.h"
#include "archiving/KeptStatement.h"
#include "archiving/MimeMessage.h"
#include "archiving/StoreStatements.h"
#include "platform/Platform.h"
#include "shell/VelloranController.h"
#include "store/Sqlite.h"

#include "ui_settingsPanel.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace bench;

// ---- Corpus ----

const char* const kWords[] = {
    "the", "meeting", "project", "report", "please", "find", "attached", "schedule", "budget", "review",
    "thanks", "for", "your", "quick", "reply", "we", "will", "discuss", "next", "week", "agenda", "draft",
    "invoice", "order", "shipment", "delay", "customer", "support", "ticket", "update", "release", "version",
    "server", "backup", "database", "archive", "holiday", "travel", "hotel", "flight", "dinner", "tomorrow",
    "morning", "afternoon", "call", "conference", "notes", "minutes", "proposal", "contract", "signed",
    "approved", "pending", "urgent", "reminder", "question", "answer", "issue", "fixed", "broken", "test",
    "results", "numbers", "quarter", "sales", "marketing", "design", "team", "office", "move", "new",
    "address", "phone", "list", "members", "event", "registration", "deadline", "friday", "monday", "and",
    "or", "with", "about", "from", "to", "in", "on", "at", "is", "are", "be", "this", "that", "it", "of"};
const char* const kLatin1Words[] = {"caf\xe9", "na\xefve", "Gr\xfc\xdf" "e", "se\xf1or", "\xfc" "ber",
                                    "r\xe9sum\xe9", "Stra\xdf" "e", "d\xe9j\xe0", "fa\xe7" "ade", "M\xe4rz"};
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

class CorpusWriter {
public:
    explicit CorpusWriter(quint64 seed) : rng_(seed) {}

    // One message, line ends LF. Every 100th message repeats an earlier one byte for byte.
    QByteArray message(int i)
    {
        if (i % 100 == 99 && !recent_.isEmpty()) return recent_;
        QByteArray m = freshMessage(i);
        if (i % 100 == 49) recent_ = m;
        return m;
    }

    QByteArray separatorLine(int i)
    {
        QDateTime d = dateOf(i);
        return "From " + QByteArray(pick(rng_, kFirst)).toLower() + "@" + pick(rng_, kDomains) + " " +
               QLocale::c().toString(d, QStringLiteral("ddd MMM d hh:mm:ss yyyy")).toLatin1() + "\n";
    }

private:
    QDateTime dateOf(int i)
    {
        // Spread over twenty years, one message every few hours, in order.
        return QDateTime(QDate(2005, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(i) * 6151 + 17);
    }

    QByteArray person()
    {
        const QByteArray first = pick(rng_, kFirst), last = pick(rng_, kLast);
        return first + " " + last + " <" + first.toLower() + "." + last.toLower() + "@" + pick(rng_, kDomains) +
               ">";
    }

    QByteArray sentence(bool latin1)
    {
        QByteArray s;
        const int n = 6 + int(rng_() % 12);
        for (int w = 0; w < n; ++w) {
            if (w) s += ' ';
            s += (latin1 && rng_() % 6 == 0) ? QByteArray(pick(rng_, kLatin1Words)) : QByteArray(pick(rng_, kWords));
        }
        if (s[0] >= 'a' && s[0] <= 'z') s[0] = char(s[0] - 'a' + 'A');
        return s + ".";
    }

    // Paragraphs wrapped at about 72 columns; a line that would start with "From " is quoted.
    QByteArray text(bool latin1)
    {
        QByteArray body;
        const int paragraphs = 1 + int(rng_() % 5);
        for (int p = 0; p < paragraphs; ++p) {
            QByteArray line;
            const int sentences = 1 + int(rng_() % 6);
            for (int s = 0; s < sentences; ++s) {
                for (const QByteArray& word : sentence(latin1).split(' ')) {
                    if (line.size() + word.size() > 72) {
                        body += line + "\n";
                        line.clear();
                    }
                    if (!line.isEmpty()) line += ' ';
                    line += word;
                }
            }
            body += line + "\n\n";
        }
        body.replace("\nFrom ", "\n>From ");
        if (body.startsWith("From ")) body.prepend('>');
        return body + "-- \n" + pick(rng_, kFirst) + "\n";
    }

    QByteArray base64Lines(const QByteArray& bytes)
    {
        const QByteArray b64 = bytes.toBase64();
        QByteArray out;
        out.reserve(b64.size() + b64.size() / 76 + 2);
        for (int i = 0; i < b64.size(); i += 76) out += b64.mid(i, 76) + "\n";
        return out;
    }

    QByteArray subject(int i)
    {
        QByteArray s = QByteArray(pick(rng_, kWords)) + " " + pick(rng_, kWords) + " " + pick(rng_, kWords) + " #" +
                       QByteArray::number(i);
        switch (rng_() % 10) {
        case 0: return "=?UTF-8?B?" + (QStringLiteral("Gr\u00fc\u00dfe: ") + QString::fromLatin1(s)).toUtf8().toBase64() + "?=";
        case 1: return "=?ISO-8859-1?Q?Caf=E9_" + s.replace(' ', '_') + "?=";
        case 2: return "Re: " + s;
        default: return s;
        }
    }

    QByteArray freshMessage(int i)
    {
        const QDateTime d = dateOf(i);
        const QByteArray domain = pick(rng_, kDomains);
        QByteArray h;
        h += "Return-Path: <bounce-" + QByteArray::number(i) + "@" + domain + ">\n";
        h += "Received: from mx" + QByteArray::number(int(rng_() % 9)) + "." + domain + " (mx." + domain +
             " [192.0.2." + QByteArray::number(int(rng_() % 250)) + "])\n\tby mail.example.net with ESMTPS id " +
             QByteArray::number(qulonglong(rng_()), 36) + ";\n\t" +
             QLocale::c().toString(d, QStringLiteral("ddd, d MMM yyyy hh:mm:ss")).toLatin1() + " +0000\n";
        h += "Date: " + QByteArray(kDays[d.date().dayOfWeek() % 7]) + ", " + QByteArray::number(d.date().day()) +
             " " + kMonths[d.date().month() - 1] + " " + QByteArray::number(d.date().year()) + " " +
             d.time().toString(QStringLiteral("hh:mm:ss")).toLatin1() + " +0000\n";
        h += "From: " + person() + "\n";
        h += "To: " + person() + (rng_() % 3 == 0 ? ", " + person() : QByteArray()) + "\n";
        if (rng_() % 4 == 0) h += "Cc: " + person() + "\n";
        h += "Subject: " + subject(i) + "\n";
        h += "Message-ID: <" + QByteArray::number(i) + "." + QByteArray::number(qulonglong(rng_()), 36) + "@" +
             domain + ">\n";
        h += "MIME-Version: 1.0\n";

        const int kind = int(rng_() % 20);
        if (kind < 12) {  // plain text, UTF-8, sometimes quoted-printable
            const bool qp = kind < 3;
            QByteArray body = text(false);
            if (qp) body.replace("the ", "th=\ne ");
            return h + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: " +
                   (qp ? "quoted-printable" : "7bit") + "\n\n" + body;
        }
        if (kind < 14)  // 8-bit latin-1
            return h + "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\n" + text(true);
        const QByteArray boundary = "----=_Part_" + QByteArray::number(i) + "_" + QByteArray::number(qulonglong(rng_()), 16);
        if (kind < 17) {  // text and HTML
            const QByteArray plain = text(false);
            QByteArray html = "<html><body><p>" + plain;
            html.replace("\n\n", "</p>\n<p>");
            html += "</p></body></html>\n";
            return h + "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\n\n--" + boundary +
                   "\nContent-Type: text/plain; charset=utf-8\n\n" + plain + "\n--" + boundary +
                   "\nContent-Type: text/html; charset=utf-8\n\n" + html + "\n--" + boundary + "--\n";
        }
        // text with attachments: a binary file, sometimes a text file as well
        QByteArray binary(4096 + int(rng_() % 61440), '\0');
        for (char& c : binary) c = char(rng_());
        const bool pdf = rng_() % 2;
        QByteArray m = h + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n--" + boundary +
                       "\nContent-Type: text/plain; charset=utf-8\n\n" + text(false) + "\n--" + boundary +
                       "\nContent-Type: " + (pdf ? "application/pdf" : "image/jpeg") + "; name=\"file-" +
                       QByteArray::number(i) + (pdf ? ".pdf" : ".jpg") +
                       "\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"file-" +
                       QByteArray::number(i) + (pdf ? ".pdf" : ".jpg") + "\"\n\n" + base64Lines(binary);
        if (rng_() % 3 == 0)
            m += "\n--" + boundary +
                 "\nContent-Type: text/plain; charset=utf-8; name=\"notes.txt\"\nContent-Disposition: attachment; "
                 "filename=\"notes.txt\"\n\n" +
                 text(false);
        return m + "\n--" + boundary + "--\n";
    }

    std::mt19937_64 rng_;
    QByteArray recent_;
};

struct Corpus {
    QString mboxPath;
    QString home;                 // the $HOME that holds Library/Mail/V10
    QString account;              // the account folder below V10
    QStringList emlxFiles;
    qint64 mboxBytes = 0;
    qint64 emlxBytes = 0;
};

QByteArray emlxPlist(int i)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n\t<key>date-received</key>\n\t<integer>" +
           QByteArray::number(1100000000 + i * 6151) +
           "</integer>\n\t<key>flags</key>\n\t<integer>8590195713</integer>\n\t<key>remote-id</key>\n\t<string>" +
           QByteArray::number(i + 1) + "</string>\n</dict>\n</plist>\n";
}

bool writeCorpus(const QString& dir, int messages, int emlx, Corpus& c)
{
    // In a folder of its own: the unattended run takes it as its import folder.
    QDir().mkpath(dir + "/import");
    c.mboxPath = dir + "/import/corpus.mbox";
    QFile mbox(c.mboxPath);
    if (!mbox.open(QIODevice::WriteOnly)) return false;
    CorpusWriter mboxWriter(20240501);
    QByteArray chunk;
    for (int i = 0; i < messages; ++i) {
        chunk += mboxWriter.separatorLine(i) + mboxWriter.message(i) + "\n";
        if (chunk.size() > (4 << 20)) {
            mbox.write(chunk);
            chunk.clear();
        }
    }
    mbox.write(chunk);
    c.mboxBytes = mbox.size();
    mbox.close();

    c.home = dir + "/home";
    c.account = QStringLiteral("IMAP-bench@example.org");
    CorpusWriter storeWriter(19840101);
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QString lastFolder;
    for (int i = 0; i < emlx; ++i) {
        const QString box = i % 5 == 4 ? QStringLiteral("Sent Messages.mbox") : QStringLiteral("INBOX.mbox");
        // Mail spreads a mailbox's files over numbered folders by the digits of their ids.
        const QString folder = QStringLiteral("%1/Library/Mail/V10/%2/%3/%4/Data/%5/%6/Messages")
                                   .arg(c.home, c.account, box, uuid)
                                   .arg((i / 1000) % 10)
                                   .arg((i / 100) % 10);
        if (folder != lastFolder) QDir().mkpath(folder);
        lastFolder = folder;
        const QByteArray m = storeWriter.message(i);
        const QString path = folder + QStringLiteral("/%1.emlx").arg(i + 1);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write(QByteArray::number(m.size()) + "\n" + m + emlxPlist(i));
        c.emlxBytes += f.size();
        c.emlxFiles << path;
    }
    return true;
}

// ---- Bare parse ----

int bareParseMbox(const QString& path)
{
    initMime();
    const QByteArray name = QFile::encodeName(path);
    GMimeStream* stream = g_mime_stream_fs_open(name.constData(), O_RDONLY, 0, nullptr);
    if (!stream) return -1;
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
    g_object_unref(stream);
    int n = 0;
    while (!g_mime_parser_eos(parser)) {
        GMimeMessage* m = g_mime_parser_construct_message(parser, nullptr);
        if (!m) break;
        g_object_unref(m);
        ++n;
    }
    g_object_unref(parser);
    return n;
}

int bareParseEmlx(const QStringList& files)
{
    initMime();
    int n = 0;
    for (const QString& path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray all = f.readAll();
        const int eol = all.indexOf('\n');
        const qint64 length = all.left(eol).trimmed().toLongLong();
        const QByteArray text = all.mid(eol + 1, length);
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(text.constData(), size_t(text.size()));
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        g_object_unref(stream);
        GMimeMessage* m = g_mime_parser_construct_message(parser, nullptr);
        g_object_unref(parser);
        if (m) {
            g_object_unref(m);
            ++n;
        }
    }
    return n;
}

// ---- Full run ----

struct RunResult {
    bool started = false;
    double seconds = 0;
    qint64 rows = 0;           // email rows seen by a second connection after the run
    qint64 cacheUsed = 0;      // most page cache the archive connection held, sampled during the run
    qint64 sqliteHeap = 0;     // SQLite's peak heap use during the run
    qint64 peak = 0;
    qint64 startKb = 0;        // resident when the run started, SQLite's heap then included
    qint64 startHeap = 0;
};

qint64 committedRows(const QString& dbPath)
{
    Database reader;
    if (reader.open(dbPath, SQLITE_OPEN_READONLY) != SQLITE_OK) return -1;
    qint64 n = -1;
    reader.exec(QStringLiteral("SELECT count(*) FROM email"), [&](const Row& r) {
        n = QByteArray(r.text(0)).toLongLong();
        return 0;
    });
    return n;
}

RunResult archiveRun(VelloranController& c, const QString& dbPath)
{
    RunResult r;
    c.archiveDb.close();
    QFile::remove(dbPath);
    c.settingsUi->dbPath->setText(dbPath);
    c.resetAll();  // every date
    // A new archive's settings ask for the date index, and every archive gets the fixed index set, as the
    // database a user archives into has it from the first open of the process.
    c.indexDateState = 1;
    c.indexesCreated = 0;
    QEventLoop loop;
    QObject::connect(&c, &VelloranController::runFinished, &loop, &QEventLoop::quit);
    // The connection's page cache, read from here while the worker runs (the engine serialises the call).
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!c.activeWorker || !c.archiveDb.isOpen()) return;
        int current = 0, high = 0;
        if (sqlite3_db_status(c.archiveDb.handle(), SQLITE_DBSTATUS_CACHE_USED, &current, &high, 0) == SQLITE_OK)
            r.cacheUsed = std::max<qint64>(r.cacheUsed, current);
    });
    resetPeak();
    sqlite3_int64 heap = 0, heapHigh = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &heap, &heapHigh, 1);
    r.startKb = statusKb("VmRSS:");
    r.startHeap = heap;
    QElapsedTimer t;
    t.start();
    // The schedule's way in: the Archive command, which starts the run at once.
    if (c.scheduledRun) c.setStoreDate();
    else c.parseEmail();
    r.started = c.activeWorker != nullptr;
    if (!r.started) return r;
    sampler.start(100);
    loop.exec();
    sampler.stop();
    r.seconds = t.elapsed() / 1000.0;
    r.peak = peakKb();
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &heap, &heapHigh, 0);
    r.sqliteHeap = heapHigh;
    r.rows = committedRows(dbPath);
    return r;
}

// ---- Storing alone ----

// The rows of one stored message, as a replay writes them again.
struct StoredRows {
    SqlParams email;                 // date, from, to, subject, mailto, mailbox, body, numAttach, headings
    QByteArray raw;
    std::vector<SqlParams> attachments;  // type, file name, byte count, content
    SqlParams attachInfo;            // names, texts
};

// Storing without parsing: every message of a finished archive written again, one by one, into a new archive
// with the statements, transactions and settings of an archive run (duplicate test included). Only the writes
// are timed, not reading them back out of the finished archive, so the time is a floor for a full run on one
// storing thread.
double storeOnlySeconds(VelloranController& c, const QString& from, const QString& to)
{
    Database source;
    if (source.open(from, SQLITE_OPEN_READONLY) != SQLITE_OK) return -1;
    c.archiveDb.close();
    QFile::remove(to);
    c.settingsUi->dbPath->setText(to);
    c.indexDateState = 1;
    c.indexesCreated = 0;
    c.openDatabase();
    Database& db = c.archiveDb;
    if (!db.isOpen()) return -1;

    Statement emails = source.prepare(QStringLiteral(
        "SELECT e.id,date_fld,from_fld,to_fld,subj_fld,mailto,mailbox,body_fld,numAttach,headings,attachNames,"
        "attachText,o.orig_fld FROM email e JOIN origemail o ON o.id=e.id ORDER BY e.id"));
    Statement parts = source.prepare(
        QStringLiteral("SELECT type_fld,filename_fld,encode_fld,attach_fld FROM attachments WHERE id=? ORDER BY rowid"));
    BatchCommitter batch(db);
    QElapsedTimer clock;
    qint64 writing = 0;
    const auto text = [](const Statement& s, int i) { return SqlValue::text(s.columnBytes(i)); };
    while (emails.step() == SQLITE_ROW) {
        StoredRows m;
        m.email = {text(emails, 1), text(emails, 2), text(emails, 3), text(emails, 4), text(emails, 5),
                   text(emails, 6), text(emails, 7), emails.columnInt(8), text(emails, 9)};
        m.attachInfo = {text(emails, 10), text(emails, 11)};
        m.raw = emails.columnBytes(12);
        parts.bind(1, emails.columnInt(0));
        while (parts.step() == SQLITE_ROW)
            m.attachments.push_back({text(parts, 0), text(parts, 1), parts.columnInt(2),
                                     SqlValue::blob(parts.columnBytes(3))});
        parts.reset();

        clock.start();
        runKept(db, store_sql::sameHeaders, {m.email[0], m.email[2], m.email[1]});
        batch.beforeWrite();
        runKept(db, store_sql::insertEmail, m.email);
        const qint64 id = db.lastInsertRowid();
        runKept(db, store_sql::insertRaw, {id, SqlValue::blob(m.raw)});
        for (const SqlParams& a : m.attachments)
            runKept(db, store_sql::insertAttachment, {id, a[0], a[1], a[2], a[3]});
        if (!m.attachInfo[0].bytes().isEmpty() || !m.attachInfo[1].bytes().isEmpty())
            runKept(db, store_sql::setAttachInfo, {m.attachInfo[0], m.attachInfo[1], id});
        batch.afterMessage();
        writing += clock.nsecsElapsed();
    }
    clock.start();
    batch.finish();
    writing += clock.nsecsElapsed();
    return writing / 1e9;
}

// ---- SQLite alone ----

// The limit a run is measured against: the rows a finished archive holds, written into a fresh file with
// bare sqlite3_* calls and nothing of ours. The schema (tables, the full index set, views) is the finished
// archive's own, made before the load as a run finds it; the pragmas are the archive connection's; one
// prepared INSERT per table and one transaction. Reading the rows back out of the finished archive is not
// timed.
double sqliteAloneSeconds(const QString& from, const QString& to)
{
    QFile::remove(to);
    QFile::remove(to + "-journal");
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "SQLite alone: %s: %s\n", what, dst ? sqlite3_errmsg(dst) : "open failed");
        sqlite3_close(src);
        sqlite3_close(dst);
        return -1.0;
    };
    if (sqlite3_open_v2(QFile::encodeName(from).constData(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return fail("source");
    if (sqlite3_open_v2(QFile::encodeName(to).constData(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        return fail("target");

    std::vector<std::string> schema;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(src,
                       "SELECT sql FROM sqlite_master WHERE sql NOT NULL AND name NOT LIKE 'sqlite_%' "
                       "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 ELSE 2 END, rowid",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);

    QElapsedTimer clock;
    qint64 writing = 0;
    clock.start();
    for (const std::string& sql : schema)
        if (sqlite3_exec(dst, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail("schema");
    sqlite3_exec(dst, "PRAGMA cache_size = 100000; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_stmt *email = nullptr, *raw = nullptr, *attachment = nullptr;
    if (sqlite3_prepare_v2(dst,
                           "INSERT INTO email (id,date_fld,from_fld,to_fld,subj_fld,mailto,mailbox,body_fld,numAttach,"
                           "headings,attachNames,attachText) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &email, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(dst, "INSERT INTO origemail (id,orig_fld) VALUES(?,?)", -1, &raw, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(dst,
                           "INSERT INTO attachments (id,type_fld,filename_fld,encode_fld,attach_fld) VALUES(?,?,?,?,?)",
                           -1, &attachment, nullptr) != SQLITE_OK)
        return fail("prepare");
    sqlite3_exec(dst, "BEGIN", nullptr, nullptr, nullptr);
    writing += clock.nsecsElapsed();

    // Every row in the order the run wrote it; each value is bound as the engine handed it out.
    sqlite3_stmt *emails = nullptr, *origs = nullptr, *parts = nullptr;
    sqlite3_prepare_v2(src,
                       "SELECT id,date_fld,from_fld,to_fld,subj_fld,mailto,mailbox,body_fld,numAttach,headings,"
                       "attachNames,attachText FROM email ORDER BY id",
                       -1, &emails, nullptr);
    sqlite3_prepare_v2(src, "SELECT orig_fld FROM origemail WHERE id=?", -1, &origs, nullptr);
    sqlite3_prepare_v2(src, "SELECT id,type_fld,filename_fld,encode_fld,attach_fld FROM attachments WHERE id=? "
                            "ORDER BY rowid", -1, &parts, nullptr);
    const auto copyRow = [](sqlite3_stmt* from, sqlite3_stmt* into) {
        for (int i = 0; i < sqlite3_column_count(from); ++i)
            sqlite3_bind_value(into, i + 1, sqlite3_column_value(from, i));
    };
    const auto insert = [&](sqlite3_stmt* into) {
        clock.start();
        const int rc = sqlite3_step(into);
        sqlite3_reset(into);
        writing += clock.nsecsElapsed();
        return rc == SQLITE_DONE;
    };
    bool ok = true;
    while (ok && sqlite3_step(emails) == SQLITE_ROW) {
        const sqlite3_int64 id = sqlite3_column_int64(emails, 0);
        copyRow(emails, email);
        ok = insert(email);
        sqlite3_bind_int64(origs, 1, id);
        if (ok && sqlite3_step(origs) == SQLITE_ROW) {
            sqlite3_bind_int64(raw, 1, id);
            sqlite3_bind_value(raw, 2, sqlite3_column_value(origs, 0));
            ok = insert(raw);
        }
        sqlite3_reset(origs);
        sqlite3_bind_int64(parts, 1, id);
        while (ok && sqlite3_step(parts) == SQLITE_ROW) {
            copyRow(parts, attachment);
            ok = insert(attachment);
        }
        sqlite3_reset(parts);
    }
    clock.start();
    if (ok) ok = sqlite3_exec(dst, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    writing += clock.nsecsElapsed();
    for (sqlite3_stmt* st : {emails, origs, parts, email, raw, attachment}) sqlite3_finalize(st);
    if (!ok) return fail("insert");
    sqlite3_close(src);
    sqlite3_close(dst);
    return writing / 1e9;
}

// SQLite alone in a process of its own: with SQLite's default configuration (this program's own hands
// SQLite a page allocator of ours before its first connection) and on fresh memory, as a run starts.
double sqliteAloneInChild(const QString& from, const QString& to)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--reference"), from, to});
    if (!child.waitForFinished(-1) || child.exitCode() != 0) {
        std::fprintf(stderr, "SQLite alone failed: %s\n", child.readAllStandardError().constData());
        return -1;
    }
    return child.readAllStandardOutput().trimmed().toDouble();
}

// The fastest of several runs of `run`, which answers its result; `seconds` says how long one took.
template <class Run, class Seconds>
auto fastest(int times, Run run, Seconds seconds)
{
    auto best = run();
    for (int i = 1; i < times; ++i) {
        auto next = run();
        if (seconds(next) > 0 && (seconds(best) <= 0 || seconds(next) < seconds(best))) best = next;
    }
    return best;
}

struct BareResult {
    int parsed = 0;
    double seconds = 0;
    qint64 peak = 0;
};

template <class Parse>
BareResult bareRun(Parse parse)
{
    BareResult r;
    resetPeak();
    QElapsedTimer t;
    t.start();
    r.parsed = parse();
    r.seconds = t.elapsed() / 1000.0;
    r.peak = peakKb();
    return r;
}

void report(const char* what, int messages, double bareSeconds, const RunResult& full, qint64 barePeak,
            double storeOnly, double storeOnlyFirst, double reference)
{
    const double bareRate = bareSeconds > 0 ? messages / bareSeconds : 0;
    std::printf("%s\n", what);
    std::printf("  bare GMime parse   %9.0f messages/s  (%d in %.2f s, peak %lld KiB)\n", bareRate, messages,
                bareSeconds, static_cast<long long>(barePeak));
    if (!full.started) {
        std::printf("  full archive run   did not start\n");
        return;
    }
    const double fullRate = full.seconds > 0 ? messages / full.seconds : 0;
    std::printf("  full archive run   %9.0f messages/s  (%d in %.2f s, peak %lld KiB)\n", fullRate, messages,
                full.seconds, static_cast<long long>(full.peak));
    std::printf("  full / bare        %9.3f\n", bareRate > 0 ? fullRate / bareRate : 0.0);
    if (storeOnly > 0) {
        const double storeRate = full.rows / storeOnly;
        std::printf("  storing alone      %9.0f messages/s  (%lld stored messages written again in %.2f s; "
                    "first replay %.2f s)\n",
                    storeRate, static_cast<long long>(full.rows), storeOnly, storeOnlyFirst);
        std::printf("  storing / bare     %9.3f  (the best a full run could do if parsing cost nothing)\n",
                    bareRate > 0 ? storeRate / bareRate : 0.0);
    }
    if (reference > 0) {
        std::printf("  SQLite alone       %9.0f messages/s  (the same rows, bare sqlite3 calls, %.2f s)\n",
                    full.rows / reference, reference);
        std::printf("  full / reference   %9.3f  (time of the full run over SQLite alone's)\n", full.seconds / reference);
        if (storeOnlyFirst > 0)
            std::printf("  storing / reference%9.3f  (first replay's time over SQLite alone's)\n",
                        storeOnlyFirst / reference);
    }
    std::printf("  committed rows     %9lld  (seen by a second connection)\n", static_cast<long long>(full.rows));
    std::printf("  SQLite page cache  %9.1f MiB at most (SQLite heap peak %.1f MiB)\n", full.cacheUsed / 1048576.0,
                full.sqliteHeap / 1048576.0);
    std::printf("  peak beyond SQLite %9.1f MiB  (peak resident memory less SQLite's heap peak)\n",
                (full.peak * 1024.0 - double(full.sqliteHeap)) / 1048576.0);
    std::printf("  of which before   %9.1f MiB  (resident less SQLite's heap when the run started: the process)\n",
                (full.startKb * 1024.0 - double(full.startHeap)) / 1048576.0);
}

void reportUnattended(int messages, const RunResult& run)
{
    std::printf("unattended run (scheduled: the mbox file in the import folder)\n");
    if (!run.started) {
        std::printf("  full archive run   did not start\n");
        return;
    }
    std::printf("  full archive run   %9.0f messages/s  (%d in %.2f s, peak %lld KiB)\n",
                run.seconds > 0 ? messages / run.seconds : 0.0, messages, run.seconds,
                static_cast<long long>(run.peak));
    std::printf("  committed rows     %9lld  (seen by a second connection)\n", static_cast<long long>(run.rows));
    std::printf("  SQLite page cache  %9.1f MiB at most (SQLite heap peak %.1f MiB)\n", run.cacheUsed / 1048576.0,
                run.sqliteHeap / 1048576.0);
    // SQLite's heap is its page cache and, while the indexes set aside for the import are built at its end, the
    // sorting memory of that build.
    const double before = (run.startKb * 1024.0 - double(run.startHeap)) / 1048576.0;
    const double beyondCache = (run.peak * 1024.0 - double(run.cacheUsed)) / 1048576.0;
    std::printf("  peak beyond SQLite %9.1f MiB  (peak resident less SQLite's heap peak)\n",
                (run.peak * 1024.0 - double(run.sqliteHeap)) / 1048576.0);
    std::printf("  beyond page cache  %9.1f MiB  (peak resident less the page cache: SQLite's sorting included)\n",
                beyondCache);
    std::printf("  of which before   %9.1f MiB  (resident less SQLite's heap when the run started: the process)\n",
                before);
    std::printf("  the run's own      %9.1f MiB  (beyond the page cache and the process before it; %s 150 MiB)\n\n",
                beyondCache - before, beyondCache - before <= 150 ? "within" : "OVER");
}

// The child of --unattended-in DIR N: an unattended run over the corpus in DIR, as a scheduled run makes it.
int unattendedRun(int argc, char** argv)
{
    const QString dir = QString::fromLocal8Bit(argv[2]);
    const int messages = atoi(argv[3]);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", QFile::encodeName(dir + "/home"));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // A controller of its own, which ends as a scheduled run ends; the import folder is only read.
    BenchPlatform platform;
    VelloranController controller(platform, {QStringLiteral("velloran")});
    controller.tempFolder = dir;
    controller.scheduledRun = 1;
    controller.importFolderState = 1;
    controller.importFolderPath = dir + "/import";
    controller.deleteFolderState = 0;
    const RunResult run = archiveRun(controller, dir + "/unattended-archive.db");
    reportUnattended(messages, run);
    return run.started ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--reference") {
        const double seconds = sqliteAloneSeconds(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        std::printf("%.6f\n", seconds);
        return seconds > 0 ? 0 : 1;
    }
    if (argc == 4 && QByteArray(argv[1]) == "--unattended-in") return unattendedRun(argc, argv);
    int messages = 100000;
    int emlx = -1;
    QString dirArg;
    bool keep = false, bareOnly = false, unattendedOnly = false;
    int repeat = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--messages" && i + 1 < argc) messages = std::max(1, atoi(argv[++i]));
        else if (a == "--emlx" && i + 1 < argc) emlx = std::max(0, atoi(argv[++i]));
        else if (a == "--dir" && i + 1 < argc) dirArg = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--keep") keep = true;
        else if (a == "--bare-only") bareOnly = true;
        else if (a == "--unattended-only") unattendedOnly = true;
        else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, atoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: %s [--messages N] [--emlx M] [--dir PATH] [--keep] [--bare-only] [--unattended-only] "
                         "[--repeat R]\n",
                         argv[0]);
            return 2;
        }
    }
    if (emlx < 0) emlx = std::max(1, messages / 5);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir temp(dirArg.isEmpty() ? QDir::tempPath() + "/archive_bench-XXXXXX" : dirArg + "/archive_bench-XXXXXX");
    if (!temp.isValid()) {
        std::fprintf(stderr, "cannot make a folder for the corpus\n");
        return 1;
    }
    temp.setAutoRemove(!keep);
    const QString dir = temp.path();
    // The controller reads $HOME once, when it is made: the Mail store lives there.
    qputenv("HOME", QFile::encodeName(dir + "/home"));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    std::printf("corpus in %s\n", qPrintable(dir));
    QElapsedTimer t;
    t.start();
    Corpus corpus;
    if (!writeCorpus(dir, messages, emlx, corpus)) {
        std::fprintf(stderr, "cannot write the corpus\n");
        return 1;
    }
    std::printf("generated %d mbox messages (%.1f MiB) and %d .emlx files (%.1f MiB) in %.1f s\n\n", messages,
                corpus.mboxBytes / 1048576.0, emlx, corpus.emlxBytes / 1048576.0, t.elapsed() / 1000.0);

    if (!bareOnly) {
        // As the schedule starts it: a process of its own, which has done nothing before (writing the corpus
        // would leave its memory to this one).
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--unattended-in"), dir, QString::number(messages)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) std::printf("unattended run failed\n");
        std::fputs(child.readAllStandardOutput().constData(), stdout);
        if (unattendedOnly) return 0;
    }

    const auto bareSeconds = [](const BareResult& r) { return r.seconds; };
    const BareResult mboxBare = fastest(3, [&] { return bareRun([&] { return bareParseMbox(corpus.mboxPath); }); },
                                        bareSeconds);
    const BareResult emlxBare = fastest(3, [&] { return bareRun([&] { return bareParseEmlx(corpus.emlxFiles); }); },
                                        bareSeconds);
    if (mboxBare.parsed != messages || emlxBare.parsed != emlx)
        std::printf("note: GMime parsed %d of %d mbox messages and %d of %d .emlx files\n\n", mboxBare.parsed,
                    messages, emlxBare.parsed, emlx);

    RunResult mboxRun, storeRun;
    double mboxStoreOnly = 0, storeStoreOnly = 0, mboxStoreFirst = 0, storeStoreFirst = 0;
    double mboxReference = 0, storeReference = 0;
    if (!bareOnly) {
        BenchPlatform platform;
        VelloranController controller(platform, {QStringLiteral("velloran")});
        controller.tempFolder = dir;

        const auto fullSeconds = [](const RunResult& r) { return r.started ? r.seconds : 0.0; };
        // As many times as the full runs, the fastest counting, as for them.
        const auto fastestReference = [&](const QString& archive) {
            double best = -1;
            for (int i = 0; i < repeat; ++i) {
                const double s = sqliteAloneInChild(archive, dir + "/reference.db");
                if (s > 0 && (best <= 0 || s < best)) best = s;
            }
            return best;
        };
        RunResult first;
        const auto noted = [&](const char* what, RunResult r) {
            if (repeat > 1)
                std::printf("%s run: %.2f s, %lld committed rows\n", what, r.seconds, static_cast<long long>(r.rows));
            if (first.peak == 0) first = r;
            return r;
        };
        const auto firstMemory = [&](RunResult r) {
            r.peak = first.peak;
            r.sqliteHeap = first.sqliteHeap;
        r.startKb = first.startKb;
        r.startHeap = first.startHeap;
            r.cacheUsed = first.cacheUsed;
            first = RunResult();
            return r;
        };

        // The end of a run changes some of these (the import-folder pass): each run sets them again.
        mboxRun = fastest(
            repeat,
            [&] {
                controller.mboxMode = 1;
                controller.sourceRows = {AcctsRow{1, corpus.mboxPath}};
                return noted("mbox", archiveRun(controller, dir + "/mbox-archive.db"));
            },
            fullSeconds);
        mboxRun = firstMemory(mboxRun);
        controller.archiveDb.close();
        mboxReference = fastestReference(dir + "/mbox-archive.db");
        storeRun = fastest(
            repeat,
            [&] {
                controller.mboxMode = 0;
                controller.mailboxesState = 0;
                controller.importFolderState = 0;
                controller.mailRoot = QStringLiteral("/Library/Mail");
                controller.mailStoreVersion = 10;
                controller.selectedAccounts = {corpus.account};
                return noted("store", archiveRun(controller, dir + "/store-archive.db"));
            },
            fullSeconds);
        storeRun = firstMemory(storeRun);
        controller.archiveDb.close();
        storeReference = fastestReference(dir + "/store-archive.db");
        // The faster of two replays: the second finds the process's memory already grown, which gives storing
        // alone its best case.
        const auto replay = [&](const QString& archive, double& first) {
            first = storeOnlySeconds(controller, dir + archive, dir + "/replay.db");
            const double second = storeOnlySeconds(controller, dir + archive, dir + "/replay.db");
            return second > 0 && (first <= 0 || second < first) ? second : first;
        };
        mboxStoreOnly = replay("/mbox-archive.db", mboxStoreFirst);
        storeStoreOnly = replay("/store-archive.db", storeStoreFirst);
        controller.archiveDb.close();
    }

    report("mbox file (parseEmail, mbox mode)", messages, mboxBare.seconds, mboxRun, mboxBare.peak, mboxStoreOnly,
           mboxStoreFirst, mboxReference);
    std::printf("\n");
    report("V10 Mail store (accounts mode)", emlx, emlxBare.seconds, storeRun, emlxBare.peak, storeStoreOnly,
           storeStoreFirst, storeReference);
    std::printf("\n1%% of the messages repeat an earlier one: a complete run stores the rest and counts those as "
                "duplicates.\n");
    if (keep) std::printf("corpus kept in %s\n", qPrintable(dir));
    return 0;
}

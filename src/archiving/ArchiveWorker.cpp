#include "archiving/ArchiveWorker.h"

#include "archiving/ArchiveChecks.h"
#include "archiving/BatchCommitter.h"
#include "archiving/MessageParsing.h"
#include "shell/VelloranController.h"

#include <algorithm>
#include <limits>

namespace {
std::unique_ptr<QFile> openForAppending(const QString& path)
{
    if (path.isEmpty()) return nullptr;
    auto f = std::make_unique<QFile>(path);
    // A log that cannot be opened is not reported; nothing is written to it.
    if (!f->open(QIODevice::WriteOnly | QIODevice::Append)) return nullptr;
    return f;
}
}  // namespace

ArchiveWorker::ArchiveWorker(VelloranController& c, RunSettings s, RunCounters n, QObject* parent)
    : QThread(parent), controller(c), db(c.archiveDb), settings(std::move(s)), counters(std::move(n))
{
    storeLogFile = openForAppending(settings.storeLogPath);
    if (settings.debugLog) debugLogFile = openForAppending(settings.debugLogPath);
}

ArchiveWorker::~ArchiveWorker() = default;

void ArchiveWorker::run()
{
    // Many messages per transaction; finished before the main thread reads or reopens the database.
    committer = std::make_shared<BatchCommitter>(db, [this](const QString& line) { storeLog(line); });
    setAsideSearchIndexes();
    getEmailPaths();
    finishBatches();
    // A stop that came after the walk's last look: nothing more is deleted.
    cancelRequested();
    // Before files leave the import folder, and before a scheduled run says that all is well.
    if (settings.deleteImportFilesPending || settings.scheduledRun) checkArchiveOnceADay();
    // Any statement of the run so far that found the file damaged, the check passed today or not.
    if (db.damageCode() != SQLITE_OK) failOnDamagedArchive();
    // Only now is every message that the import folder's files held committed, or known not to be.
    deleteArchivedImportFiles();
    committer.reset();
    rebuildIndexes();
    // The end of the run belongs to the main thread; this thread waits for it, so the main thread may
    // read the counters and the logs while it runs.
    QMetaObject::invokeMethod(&controller, [this] { controller.taskCompleted(this); },
                              Qt::BlockingQueuedConnection);
}

// The pass's last commit. What rolled-back batches had stored leaves the counts, which then say what the
// archive holds; a failure ends the run with its reason.
void ArchiveWorker::finishBatches()
{
    committer->finish();
    const BatchCommitter::Stored lost = committer->lost();
    counters.archivedCount -= lost.archived;
    counters.duplicateCount -= lost.duplicates;
    if (committer->failed() && !storeFailed) {
        storeFailure = committer->failure();
        storeFailed = true;
    }
}

void ArchiveWorker::stopOnDamagedArchive()
{
    if (storeFailed) return;
    storeFailure = QStringLiteral("%1 is not a valid database file.").arg(settings.archivePath);
    storeLog(storeFailure);
    storeFailed = true;
}

void ArchiveWorker::storeAndNote(int importFile)
{
    const int archived = counters.archivedCount;
    const int duplicates = counters.duplicateCount;
    // Storing rewrites the quoting of these in place; the import folder's test takes them as parsed.
    QString date, from, to;
    if (importFile >= 0) {
        date = msg.dateString;
        from = msg.fromString;
        to = msg.toString;
    }
    storeEmail();
    const BatchCommitter::Stored stored{counters.archivedCount - archived, counters.duplicateCount - duplicates};
    if (committer) {
        committer->noteStored(stored);
        if (committer->failed() && !storeFailed) {
            storeFailure = committer->failure();
            storeFailed = true;
        }
    }
    if (importFile < 0) return;
    // A file goes only when the archive gives back its bytes: a duplicate by the duplicate test may be a
    // look-alike with another subject, attachment or body.
    if (stored.archived > 0 || (stored.duplicates > 0 && archiveHoldsRawSource(date, from, to, msg.rawSource)))
        importLedger.noteArchived(importFile);
    else if (stored.duplicates > 0)
        importLedger.noteLookAlike(importFile);
}

// A first import loads far faster without indexes that every message would update at a random place: they
// are built once at the end, by sorting. The duplicate test finds its candidates in passHeaders meanwhile. A
// crash in between leaves the archive without them until the next start, whose open builds every missing index
// of the program's set; so only those are set aside, and an index of the user's own stays where it is.
void ArchiveWorker::setAsideSearchIndexes()
{
    bool empty = true;
    db.exec(QStringLiteral("SELECT 1 FROM email LIMIT 1"), [&empty](const Row&) {
        empty = false;
        return 0;
    });
    if (!empty) return;
    passHeaders.emplace();
    std::vector<SetAsideIndex> indexes;
    db.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type='index' AND tbl_name='email' AND "
                           "sql NOT NULL"),
            [&indexes](const Row& r) {
                indexes.push_back({QString::fromUtf8(r.bytes(0)), QString::fromUtf8(r.bytes(1))});
                return 0;
            });
    for (SetAsideIndex& index : indexes) {
        if (VelloranController::indexingTitle(index.name).isEmpty()) continue;
        QString name = index.name;
        // One that cannot be dropped is still there: nothing to build.
        if (db.exec(QStringLiteral("DROP INDEX \"%1\"").arg(name.replace('"', QStringLiteral("\"\"")))) == SQLITE_OK)
            setAside.push_back(std::move(index));
    }
}

// A very large first import would hold too many ids: from here on the duplicate test reads the table through
// coverindex, built now from what is stored so far.
void ArchiveWorker::endPassHeaders()
{
    const auto cover = std::find_if(setAside.begin(), setAside.end(),
                                    [](const SetAsideIndex& i) { return i.name == QLatin1String("coverindex"); });
    if (cover != setAside.end()) {
        if (db.exec(cover->statement) != SQLITE_OK) {
            storeLog(QStringLiteral("SQL error building an index: %1 (%2)").arg(db.errorText(), cover->statement));
            passHeadersLimit = std::numeric_limits<std::size_t>::max();  // the ids stay the test's only source
            return;
        }
        setAside.erase(cover);
    }
    passHeaders.reset();
}

namespace {
// Every thousand steps of an index build: a stop asked for meanwhile (Cancel, a signal) interrupts it.
int stopAsked(void* worker)
{
    return static_cast<ArchiveWorker*>(worker)->controller.parseCancelled.load() != 0 ? 1 : 0;
}

// While it lives, interruptLongStatement may end the worker's statement: one step of a check or of an index
// build can take minutes on a large archive, and no progress handler runs inside it.
class LongStatement {
public:
    explicit LongStatement(ArchiveWorker& w) : w_(w)
    {
        const std::lock_guard<std::mutex> lock(w_.longStatementMutex);
        w_.inLongStatement = true;
    }
    ~LongStatement()
    {
        const std::lock_guard<std::mutex> lock(w_.longStatementMutex);
        w_.inLongStatement = false;
    }
    LongStatement(const LongStatement&) = delete;
    LongStatement& operator=(const LongStatement&) = delete;

private:
    ArchiveWorker& w_;
};
}  // namespace

void ArchiveWorker::interruptLongStatement()
{
    // An interrupt between two statements would be lost, or end one that must not be: only inside one.
    const std::lock_guard<std::mutex> lock(longStatementMutex);
    if (inLongStatement && db.handle()) sqlite3_interrupt(db.handle());
}

void ArchiveWorker::rebuildIndexes()
{
    if (setAside.empty()) return;
    // A process that a signal is ending leaves the indexes to the next start, whose open builds what is missing.
    if (processEnding) {
        storeLog(QStringLiteral("Stopped before the indexes were built: the next start builds them."));
        return;
    }
    // Each build sorts in memory up to the size of the page cache, on top of the cache itself: with a small
    // cache meanwhile the run needs no more memory at its end than while it stored.
    QByteArray cacheSize;
    db.exec(QStringLiteral("PRAGMA cache_size"), [&cacheSize](const Row& r) {
        cacheSize = r.bytes(0);
        return 0;
    });
    db.exec(QStringLiteral("PRAGMA cache_size = -16384"));
    // One commit for all of them; a statement that fails leaves the others to be committed. A failure fails the
    // run: the archive lacks what searches and the duplicate test rely on until the next start builds it.
    const bool batch = db.exec(QStringLiteral("BEGIN")) == SQLITE_OK;
    QString failure;
    // A stop asked for during the build ends it within a moment; what is not built is left to the next open.
    sqlite3_progress_handler(db.handle(), 1000, stopAsked, this);
    std::size_t built = 0;
    for (; built < setAside.size() && controller.parseCancelled.load() == 0; ++built) {
        const SetAsideIndex& index = setAside[built];
        // The count stands still meanwhile: on a large import this takes a while.
        const QString title = VelloranController::indexingTitle(index.name);
        if (!title.isEmpty()) controller.doProgressLine(title);
        int rc;
        {
            const LongStatement interruptible(*this);
            rc = db.exec(index.statement);
        }
        if (rc == SQLITE_INTERRUPT) break;
        if (rc != SQLITE_OK) {
            storeLog(QStringLiteral("SQL error building an index: %1 (%2)").arg(db.errorText(), index.statement));
            if (failure.isEmpty()) failure = db.errorText();
        }
    }
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
    const bool stopped = built < setAside.size();
    // The engine may have ended the transaction by itself after a failure (a full disk) or an interrupt.
    if (batch && db.inTransaction() && db.exec(QStringLiteral("COMMIT")) != SQLITE_OK) {
        if (failure.isEmpty()) failure = db.errorText();
        if (db.inTransaction()) db.exec(QStringLiteral("ROLLBACK"));  // the next start builds what is missing
    }
    if (stopped) {
        // Kept in setAside: the end of the run has the next open build them.
        setAside.erase(setAside.begin(), setAside.begin() + std::ptrdiff_t(built));
        storeLog(QStringLiteral("Stopped while the indexes were built: the next start builds them."));
        cancelRequested();
    } else {
        setAside.clear();
    }
    if (!failure.isEmpty()) {
        const QString why = QStringLiteral("SQL error building the indexes: %1").arg(failure);
        storeLog(why);
        if (!storeFailed) {
            storeFailure = why;
            storeFailed = true;
        }
    }
    if (!cacheSize.isEmpty()) db.exec(QStringLiteral("PRAGMA cache_size = %1").arg(cacheSize.toLongLong()));
}

void ArchiveWorker::checkArchiveOnceADay()
{
    if (cancelled || storeFailed || settings.archivePath.isEmpty() || !db.isOpen()) return;
    ArchiveChecks checks(settings.archiveChecksPath);
    if (ArchiveChecks::stillHolds(checks.lastPassed(settings.archivePath), QDateTime::currentDateTimeUtc())) return;
    controller.doProgressLine(QStringLiteral("Checking the archive..."));
    QString answer;
    sqlite3_progress_handler(db.handle(), 1000, stopAsked, this);
    int rc = SQLITE_INTERRUPT;
    {
        const LongStatement interruptible(*this);
        // A stop that came just before the statement began is not lost.
        if (controller.parseCancelled.load() == 0)
            rc = db.exec(QStringLiteral("PRAGMA quick_check(1)"), [&answer](const Row& r) {
                answer = QString::fromUtf8(r.bytes(0));
                return 0;
            });
    }
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
    if (rc == SQLITE_INTERRUPT) {
        cancelRequested();  // stopped: neither passed nor failed
        return;
    }
    if (rc == SQLITE_OK && answer == QLatin1String("ok")) {
        checks.notePassed(settings.archivePath, QDateTime::currentDateTimeUtc());
        return;
    }
    failOnDamagedArchive(rc == SQLITE_OK ? answer : db.errorText());
}

void ArchiveWorker::failOnDamagedArchive(const QString& problem)
{
    if (storeFailed) return;
    storeFailure = damagedArchiveText(settings.archivePath, problem.isEmpty() ? db.damageText() : problem);
    if (settings.deleteImportFilesPending) storeFailure += QStringLiteral(" No file was deleted from the import folder.");
    storeLog(storeFailure);
    storeFailed = true;
}

bool ArchiveWorker::cancelRequested()
{
    if (controller.parseCancelled.exchange(0)) cancelled = true;
    return cancelled || storeFailed;
}

void ArchiveWorker::storeLog(const QString& line)
{
    if (!storeLogFile) return;
    storeLogFile->write(line.toUtf8());
    if (!line.endsWith(QLatin1Char('\n'))) storeLogFile->write("\n");
}

void ArchiveWorker::debugLogLine(const QString& line)
{
    if (!debugLogFile) return;
    debugLogFile->write(line.toUtf8());
    debugLogFile->write("\n");
    debugLogFile->flush();
}

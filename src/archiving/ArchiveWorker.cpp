#include "archiving/ArchiveWorker.h"

#include "archiving/BatchCommitter.h"
#include "archiving/MessageParsing.h"
#include "shell/VelloranController.h"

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
    const std::vector<SetAsideIndex> setAside = setAsideSearchIndexes();
    getEmailPaths();
    committer->finish();
    committer.reset();
    rebuildIndexes(setAside);
    // The end of the run belongs to the main thread; this thread waits for it, so the main thread may
    // read the counters and the logs while it runs.
    QMetaObject::invokeMethod(&controller, [this] { controller.taskCompleted(this); },
                              Qt::BlockingQueuedConnection);
}

// A first import loads far faster without indexes that every message would update at a random place: they
// are built once at the end, by sorting. The duplicate test finds its candidates in passHeaders meanwhile. A
// crash in between leaves the archive without them until the next start, whose open builds every missing index.
std::vector<SetAsideIndex> ArchiveWorker::setAsideSearchIndexes()
{
    bool empty = true;
    db.exec(QStringLiteral("SELECT 1 FROM email LIMIT 1"), [&empty](const Row&) {
        empty = false;
        return 0;
    });
    std::vector<SetAsideIndex> setAside;
    if (!empty) return setAside;
    passHeaders.emplace();
    std::vector<SetAsideIndex> indexes;
    db.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type='index' AND tbl_name='email' AND "
                           "sql NOT NULL"),
            [&indexes](const Row& r) {
                indexes.push_back({QString::fromUtf8(r.bytes(0)), QString::fromUtf8(r.bytes(1))});
                return 0;
            });
    for (SetAsideIndex& index : indexes) {
        QString quoted = index.name;
        // One that cannot be dropped is still there: nothing to build.
        if (db.exec(QStringLiteral("DROP INDEX \"%1\"").arg(quoted.replace('"', QStringLiteral("\"\"")))) == SQLITE_OK)
            setAside.push_back(std::move(index));
    }
    return setAside;
}

void ArchiveWorker::rebuildIndexes(const std::vector<SetAsideIndex>& indexes)
{
    if (indexes.empty()) return;
    // One commit for all of them; a statement that fails leaves the others to be committed.
    const bool batch = db.exec(QStringLiteral("BEGIN")) == SQLITE_OK;
    for (const SetAsideIndex& index : indexes) {
        // The count stands still meanwhile: on a large import this takes a while.
        const QString title = VelloranController::indexingTitle(index.name);
        if (!title.isEmpty()) controller.doProgressLine(title);
        if (db.exec(index.statement) != SQLITE_OK)
            storeLog(QStringLiteral("SQL error building an index: %1 (%2)").arg(db.errorText(), index.statement));
    }
    if (batch && db.exec(QStringLiteral("COMMIT")) != SQLITE_OK) {
        storeLog(QStringLiteral("SQL error building the indexes: %1").arg(db.errorText()));
        db.exec(QStringLiteral("ROLLBACK"));  // the next start builds what is missing
    }
}

bool ArchiveWorker::cancelRequested()
{
    if (controller.parseCancelled.exchange(0)) cancelled = true;
    return cancelled;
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

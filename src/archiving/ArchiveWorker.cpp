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
    getEmailPaths();
    committer->finish();
    committer.reset();
    // The end of the run belongs to the main thread; this thread waits for it, so the main thread may
    // read the counters and the logs while it runs.
    QMetaObject::invokeMethod(&controller, [this] { controller.taskCompleted(this); },
                              Qt::BlockingQueuedConnection);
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

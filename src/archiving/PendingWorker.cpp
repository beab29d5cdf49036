/*
 * Builds the archive worker thread over the controller, taking db from its archiveDb and moving in
 * the run's settings and counters; run, path gathering and both log calls do nothing.
 */
#include "archiving/ArchiveWorker.h"
#include "shell/VelloranController.h"

ArchiveWorker::ArchiveWorker(VelloranController& c, RunSettings s, RunCounters n, QObject* parent)
    : QThread(parent), controller(c), db(c.archiveDb), settings(std::move(s)), counters(std::move(n))
{
}
ArchiveWorker::~ArchiveWorker() = default;
void ArchiveWorker::run() {}
void ArchiveWorker::getEmailPaths() {}
void ArchiveWorker::storeLog(const QString&) {}
void ArchiveWorker::debugLogLine(const QString&) {}

/*
 * Defines the worker's storing and attachment calls with empty bodies; the attachment call ignores
 * its number.
 */
#include "archiving/ArchiveWorker.h"
void ArchiveWorker::storeEmail() {}
void ArchiveWorker::doAttachment(qint64) {}

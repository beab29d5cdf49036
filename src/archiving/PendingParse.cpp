/*
 * Defines the worker's handler for each single-message file the walk finds, with an empty body.
 */
#include "archiving/ArchiveWorker.h"
void ArchiveWorker::doOneEmail() {}

/*
 * Defines the worker's handler for files the walk sorts as mbox, with an empty body.
 */
#include "archiving/ArchiveWorker.h"
void ArchiveWorker::doMboxFile() {}

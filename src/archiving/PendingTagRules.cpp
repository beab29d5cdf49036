/*
 * Defines the worker's tag-rule check so that every call answers false.
 */
#include "archiving/ArchiveWorker.h"
bool ArchiveWorker::checkTagRules() { return false; }

// The archive run's controller operations; replaced by the run's own files.
#include "shell/VelloranController.h"

void VelloranController::setStoreDate() {}
void VelloranController::openMbox() {}
void VelloranController::resetAll() {}
void VelloranController::cancelStore() {}
void VelloranController::parseEmail() {}
void VelloranController::cancelParse() { parseCancelled = 1; }
void VelloranController::taskCompleted() {}
void VelloranController::viewLogFile() {}
void VelloranController::viewDuplicateLog() {}

// The archive run's operations; filled in by the archiving work.
#include "shell/VelloranController.h"

void VelloranController::setStoreDate() {}
void VelloranController::openMbox() {}
void VelloranController::resetAll() {}
void VelloranController::cancelStore() {}
void VelloranController::parseEmail() {}
void VelloranController::cancelParse() { parseCancelled = 1; }
void VelloranController::getAccounts() {}
void VelloranController::getMailboxNames() {}
void VelloranController::taskCompleted() {}
void VelloranController::viewLogFile() {}
void VelloranController::viewDuplicateLog() {}

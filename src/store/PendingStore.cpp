// Placeholders replaced file by file as the archive store is built.
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"

void VelloranController::openDatabase() {}
void VelloranController::createIndexes() {}
void VelloranController::doIndexing() {}
void VelloranController::doIndexes() {}
void VelloranController::compactDB() {}

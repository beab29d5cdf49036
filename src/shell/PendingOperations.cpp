// Operations that the start-up and the preferences call but whose own Parts come with later work
// (results list, search sheet, saved searches, schedule agent, fonts, getting started).
// Each does nothing yet, so the callers' order of steps already stands.
#include "shell/VelloranController.h"

#include <QDialog>

void VelloranController::get500emails() {}
void VelloranController::retrieve() {}
void VelloranController::reloadResultsTable() {}
void VelloranController::getResults() {}
void VelloranController::tableViewSelectionDidChange() {}

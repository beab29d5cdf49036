// Operations that the start-up and the preferences call but whose own Parts come with later work
// (results list, search sheet, saved searches, schedule agent, fonts, getting started).
// Each does nothing yet, so the callers' order of steps already stands.
#include "shell/VelloranController.h"

#include <QDialog>

void VelloranController::getSavedSearch() {}
void VelloranController::setSavedSearch() {}
void VelloranController::removeCrontab() {}
void VelloranController::setFont() {}
void VelloranController::doGettingStarted() {}
void VelloranController::changeDefaultFont() {}

void VelloranController::doPrefPanel(int)
{
    settingsPanel->show();
    settingsPanel->raise();
}
bool VelloranController::requireArchiveFile() { return true; }

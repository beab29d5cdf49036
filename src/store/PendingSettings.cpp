/*
 * The controller's settings, preferences, database-path and appearance commands with empty bodies:
 * each call returns at once, reading, storing and showing nothing, so the panel's controls keep
 * whatever they already hold.
 */
#include "shell/VelloranController.h"

void VelloranController::getSettings() {}
void VelloranController::saveSettings() {}
void VelloranController::getPrefs() {}
void VelloranController::savePreferences() {}
void VelloranController::savePrefButton() {}
void VelloranController::resetPrefs() {}
void VelloranController::newDbPath() {}
void VelloranController::openDbPath() {}
void VelloranController::saveSettingsCopy() {}
void VelloranController::replaceSettingsCopy() {}
void VelloranController::applyAppearance() {}

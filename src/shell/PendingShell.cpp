/*
 * Launch, quit, progress-panel and notification entry points of the controller. As written here,
 * each returns without effect: applicationOpenFile answers true without using its argument, and
 * terminate only sets the terminated flag.
 */
#include "shell/VelloranController.h"

void VelloranController::awakeFromNib() {}
void VelloranController::applicationDidFinishLaunching() {}
void VelloranController::quitIfAlreadyRunning() {}
bool VelloranController::applicationOpenFile(const QString&) { return true; }
void VelloranController::quitVelloran() {}
void VelloranController::applicationWillTerminate() {}
void VelloranController::quitAndRelaunch() {}
void VelloranController::terminate() { terminated = true; }
void VelloranController::doProgressPanel(const QString&) {}
void VelloranController::doProgressCount(int, int) {}
void VelloranController::doProgressCount(int, int, const QString&, const QString&) {}
void VelloranController::showProgressCount(int) {}
void VelloranController::closeProgressPanel() {}
void VelloranController::postNotification(const QString&, const QString&) {}

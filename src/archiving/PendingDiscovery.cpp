/*
 * Gives the controller's account and mailbox-name lookups empty bodies that return at once.
 */
#include "shell/VelloranController.h"

void VelloranController::getAccounts() {}
void VelloranController::getMailboxNames() {}

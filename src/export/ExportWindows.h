#pragma once
// The controls of the exports' two panels; the controller holds them (exportUi), the panels own the widgets.
#include "shell/VelloranController.h"

#include "ui_IdPanel.h"
#include "ui_addressesPanel.h"

struct VelloranController::ExportWindows {
    Ui::IdPanel id;
    Ui::addressesPanel addresses;
};

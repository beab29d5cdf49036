// The duplicates panel and the menu commands of merging, duplicates, printing, saving and deleting.
#include "shell/VelloranController.h"

#include "ui_dupsPanel.h"
#include "ui_storePanel.h"

#include <QAction>
#include <QButtonGroup>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Pairs an action's object name and menu title with the controller method it runs.
struct Command {
    const char* name;
    const char* title;
    void (VelloranController::*run)();
};

// Appended in this order after a separator in the Tools menu; connectCommands later finds each
// action under storePanel by its name.
const Command toolsCommands[] = {
    {"mergeDB", "Merge Database...", &VelloranController::mergeDB},
    {"doCheckDups", "Find Duplicates...", &VelloranController::doCheckDups},
    {"deleteFromList", "Remove Selected Email From List", &VelloranController::deleteFromList},
    {"deleteSelected", "Delete Selected Email From Database...", &VelloranController::deleteSelected},
    {"deleteAll", "Delete All Email in List From Database...", &VelloranController::deleteAll},
    {"deleteAttachments", "Delete Attachments of Selected Email...", &VelloranController::deleteAttachments},
};

// Appended in this order after a separator in the Save menu.
const Command saveCommands[] = {
    {"saveList", "Save List...", &VelloranController::saveList},
    {"saveSelected", "Save Selected Email as Text...", &VelloranController::saveSelected},
    {"saveAll", "Save All Email in List as Text...", &VelloranController::saveAll},
    {"saveOrigSelected", "this original email", &VelloranController::saveOrigSelected},
    {"saveOrigAll", "all original email in list", &VelloranController::saveOrigAll},
    {"saveAllAttachments", "Save Attachments of Selected Email...", &VelloranController::saveAllAttachments},
    {"printSelected", "Print Selected Email...", &VelloranController::printSelected},
    {"printAll", "Print All Email in List...", &VelloranController::printAll},
    {"printStats", "Print Statistics...", &VelloranController::printStats},
    {"printHTML", "Print Web Page...", &VelloranController::printHTML},
};

// Only makes the actions; connectCommands wires them separately, so both must be given the same
// table.
template <size_t N>
void addCommands(VelloranController& c, QMenu* menu, const Command (&commands)[N])
{
    for (const Command& k : commands)
        c.commandAction(menu, QString::fromLatin1(k.title), QString::fromLatin1(k.name));
}

template <size_t N>
void connectCommands(VelloranController& c, const Command (&commands)[N])
{
    // A name with no matching action under storePanel is passed over without a connection.
    for (const Command& k : commands)
        if (auto* action = c.storePanel->findChild<QAction*>(QString::fromLatin1(k.name)))
            QObject::connect(action, &QAction::triggered, &c, c.command(k.run));
}

}  // namespace

void VelloranController::buildMaintenanceWindows()
{
    // A window-modal sheet over storePanel.
    dupsPanel = new QDialog(storePanel, Qt::Sheet);
    // ui is local: only deleteDupsMatrix is kept, and the panel's two buttons are found again by
    // object name in wireMaintenanceActions.
    Ui::dupsPanel ui;
    ui.setupUi(dupsPanel);
    dupsPanel->setWindowModality(Qt::WindowModal);
    deleteDupsMatrix = ui.deleteDupsMatrix;
    // The button group gives the delete choice id 0 and the list choice id 1.
    deleteDupsMatrix->setId(ui.deleteDupsRadio, 0);
    deleteDupsMatrix->setId(ui.listDupsRadio, 1);

    storeUi->menuTools->addSeparator();
    addCommands(*this, storeUi->menuTools, toolsCommands);
    storeUi->menuSave->addSeparator();
    addCommands(*this, storeUi->menuSave, saveCommands);
}

// Must follow buildMaintenanceWindows, which makes dupsPanel and the menu actions looked up here.
void VelloranController::wireMaintenanceActions()
{
    connect(dupsPanel->findChild<QPushButton*>(QStringLiteral("checkDupsButton")), &QAbstractButton::clicked, this,
            command(&VelloranController::checkDups));
    connect(dupsPanel->findChild<QPushButton*>(QStringLiteral("dupsCancelButton")), &QAbstractButton::clicked,
            dupsPanel, &QWidget::close);
    connectCommands(*this, toolsCommands);
    connectCommands(*this, saveCommands);
}

void VelloranController::doCheckDups()
{
    // When either check ends the command, the panel stays hidden.
    if (refuseWhileBusy()) return;
    if (!requireArchiveFile()) return;
    dupsPanel->show();
    dupsPanel->raise();
    dupsPanel->activateWindow();
}

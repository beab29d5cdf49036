// What every export shares: the save panel that names its file (never the open archive itself), the
// alerts of a failed file or read, the closing notification, and the menu commands and panels.
#include "export/ExportFile.h"
#include "export/ExportWindows.h"
#include "shell/VelloranController.h"

#include "ui_storePanel.h"

#include <QAction>
#include <QDialog>
#include <QMenu>

QString VelloranController::chooseExportPath(const SavePanelOptions& options)
{
    // The path is stored in exportPath before the archive check, so a refused path is kept there
    // as well; an empty path returns at once.
    const QString path = choosePathBeforeWork(options, storePanel);
    exportPath = path;
    if (path.isEmpty()) return {};
    // Writing over the open archive would destroy it; the path text alone cannot tell (links, "..").
    const char* archiveFile = archiveDb.isOpen() ? sqlite3_db_filename(archiveDb.handle(), "main") : nullptr;
    // A closed archive, or one with an empty main-file name, skips the check; isSameFile also
    // answers false when the chosen file does not exist yet.
    if (archiveFile && *archiveFile && isSameFile(path, QString::fromUtf8(archiveFile))) {
        platform().alert(QStringLiteral("Choose a different export file."),
                         QStringLiteral("Export file is the same as your database file.  Choose a different "
                                        "export file."),
                         AlertStyle::Informational, {QStringLiteral("OK")}, storePanel);
        // Returning the empty text makes a caller such as exportMbox stop as though no path were
        // chosen.
        return {};
    }
    return path;
}

void VelloranController::reportExportOpenFailure(const QString& path)
{
    platform().alert(QStringLiteral("Can't open file"), QStringLiteral("Couldn't open %1").arg(path),
                     AlertStyle::Critical, {QStringLiteral("OK")}, storePanel);
}

void VelloranController::reportExportWriteFailure(const QString& path)
{
    // The alert title is the same as for an open failure; only the message says "write".
    platform().alert(QStringLiteral("Can't open file"), QStringLiteral("Couldn't write %1").arg(path),
                     AlertStyle::Critical, {QStringLiteral("OK")}, storePanel);
}

void VelloranController::reportExportSqlError(const QString& error)
{
    platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(error), AlertStyle::Critical,
                     {QStringLiteral("OK")}, storePanel);
}

void VelloranController::reportExportDone(const QString& notificationTitle, const QString& text,
                                          const QString& alertTitle)
{
    // One text serves both the notification and the alert that follows it.
    postNotification(notificationTitle, text);
    platform().alert(alertTitle, text, AlertStyle::Informational, {QStringLiteral("OK")}, storePanel);
}

void VelloranController::buildExportWindows()
{
    // exportUi holds the generated controls of both panels; the widgets belong to the dialogs,
    // which are parented to storePanel.
    exportUi = std::make_shared<ExportWindows>();
    IdPanel = new QDialog(storePanel);
    exportUi->id.setupUi(IdPanel);
    // Only the ID panel is made application-modal; the addresses panel keeps the default modality.
    IdPanel->setWindowModality(Qt::ApplicationModal);
    addressesPanel = new QDialog(storePanel);
    exportUi->addresses.setupUi(addressesPanel);

    // Each entry pairs a menu, the action's object name, its title and the controller method the
    // action triggers.
    struct Command {
        QMenu* menu;
        const char* name;
        const char* title;
        void (VelloranController::*operation)();
    };
    const Command commands[] = {
        {storeUi->menuExport, "exportTab", "Tab-Delimited Text File...", &VelloranController::exportTab},
        {storeUi->menuExport, "exportComma", "Comma-Delimited Text File...", &VelloranController::exportComma},
        {storeUi->menuExport, "exportDb", "Velloran Database File...", &VelloranController::exportDb},
        {storeUi->menuExport, "exportMbox", "Mbox File...", &VelloranController::exportMbox},
        {storeUi->menuExport, "exportSQL", "SQL File...", &VelloranController::exportSQL},
        {storeUi->menuExport, "exportAddresses", "Email Addresses...", &VelloranController::exportAddresses},
        {storeUi->menuMessage, "replyToEmail", "Reply", &VelloranController::replyToEmail},
        {storeUi->menuMessage, "forwardEmail", "Forward", &VelloranController::forwardEmail},
    };
    for (const Command& command : commands) {
        QAction* action =
            commandAction(command.menu, QString::fromLatin1(command.title), QString::fromLatin1(command.name));
        // this->command is needed because the loop variable named command hides the member
        // function.
        connect(action, &QAction::triggered, this, this->command(command.operation));
    }
}

void VelloranController::wireExportActions()
{
    // Must run after buildExportWindows, since exportUi, the panels and their buttons are made
    // there.
    connect(exportUi->id.okIdButton, &QAbstractButton::clicked, this, command(&VelloranController::gotID));
    connect(exportUi->id.cancelIdButton, &QAbstractButton::clicked, this, command(&VelloranController::cancelID));
    connect(exportUi->addresses.saveAddressesButton, &QAbstractButton::clicked, this,
            command(&VelloranController::saveAddresses));
    // The close button closes the addresses panel directly, with no controller method in between.
    connect(exportUi->addresses.closeAddressesButton, &QAbstractButton::clicked, addressesPanel, &QWidget::close);
    connect(storeUi->replyToButton, &QAbstractButton::clicked, this, command(&VelloranController::replyToEmail));
    // Reply and Forward are reached both from these toolbar buttons and from the Message menu
    // actions made in buildExportWindows.
    connect(storeUi->forwardButton, &QAbstractButton::clicked, this, command(&VelloranController::forwardEmail));
}

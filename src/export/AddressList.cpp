// The address list: the From and/or To entries of the listed messages, one a line, without repeats,
// sorted without regard to case. Nothing is read from the archive.
#include "export/AddressCollector.h"
#include "export/ExportFile.h"
#include "export/ExportWindows.h"
#include "export/ListExport.h"
#include "shell/VelloranController.h"

#include <QCheckBox>
#include <QDialog>

// Opens no file; the panel's From and To check boxes are read later by saveAddresses.
void VelloranController::exportAddresses()
{
    addressesPanel->show();
    addressesPanel->raise();
    addressesPanel->activateWindow();
}

// Writes the chosen entries of every listed message to a text file, one entry per line, each ended
// by a single newline.
void VelloranController::saveAddresses()
{
    const bool takeFrom = exportUi->addresses.fromAddsCheck->isChecked();
    const bool takeTo = exportUi->addresses.toAddsCheck->isChecked();
    // With neither box checked, the panel stays open for another choice instead of leading to a
    // save panel for an empty file.
    if (!takeFrom && !takeTo) {
        platform().alert(QStringLiteral("Choose address"),
                         QStringLiteral("Either FROM or TO email addresses, or both, must be chosen."),
                         AlertStyle::Informational, {QStringLiteral("OK")}, addressesPanel);
        return;
    }
    // The address panel closes before the save panel opens, so a cancelled save leaves it closed.
    addressesPanel->close();

    SavePanelOptions options;
    options.title = QStringLiteral("Save Exported Email Address List");
    options.message = QStringLiteral("This will export all of the email addresses in the list to a text file.");
    options.prompt = QStringLiteral("Save");
    options.allowedType = QStringLiteral("txt");
    const QString path = chooseExportPath(options);
    if (path.isEmpty()) return;

    ExportFile file;
    // A false answer ends the export before any message is read.
    if (!beginListExport(*this, file, path)) return;
    AddressCollector collector;
    const int count = int(resultRows.size());
    for (int i = 0; i < count; ++i) {
        // Rows go in display order; entries() sorts them, so that order only decides which of the
        // entries equal without regard to case comes first.
        const Emailrow& row = listedInDisplayOrder(*this, i);
        collector.add(row.emailFrom, row.emailTo, takeFrom, takeTo);
        doProgressCount(i, 10);
    }
    for (const QString& entry : collector.entries()) {
        file.write(entry.toLatin1());
        file.write("\n");
    }
    // A failed close reports the path and skips the done message; the progress panel closes in
    // both cases.
    const bool written = file.close();
    closeProgressPanel();
    if (!written) {
        reportExportWriteFailure(path);
        return;
    }
    reportExportDone(QStringLiteral("Done Exporting Addresses"),
                     QStringLiteral("The email addresses have been exported to the %1 %2.")
                         .arg(QStringLiteral("email list text file"), path),
                     QStringLiteral("Done exporting"));
}

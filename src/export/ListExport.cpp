/*
 * Frames an export of the results list: beginListExport shows the progress panel and opens the
 * file, listedInDisplayOrder picks each row in shown order, and endListExport commits the read
 * transaction the caller began, then closes the file and the panel.
 */
#include "export/ListExport.h"

#include "export/ExportFile.h"
#include "shell/VelloranController.h"

#include "ui_ProgressPanel.h"

bool beginListExport(VelloranController& c, ExportFile& file, const QString& path)
{
    c.progressUi->progressTextField->setText(QStringLiteral("0"));
    c.progressUi->progressTextField->show();
    c.progressUi->parseCancelButton->hide();  // the walk runs to its end
    c.doProgressPanel(QStringLiteral("Exporting..."));
    if (file.open(path)) return true;
    c.closeProgressPanel();
    c.reportExportOpenFailure(path);
    return false;
}

const Emailrow& listedInDisplayOrder(const VelloranController& c, int i)
{
    const int count = int(c.resultRows.size());
    // With 5 rows sorted descending, i = 0 gives index 4 and i = 4 gives index 0.
    return c.resultRows[size_t(c.sortDescending == 1 ? count - 1 - i : i)];
}

bool endListExport(VelloranController& c, ExportFile& file)
{
    c.archiveDb.exec(QStringLiteral("COMMIT TRANSACTION;"));
    const bool written = file.close();
    c.closeProgressPanel();
    return written;
}

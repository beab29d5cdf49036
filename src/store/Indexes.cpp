// The fixed index set on email, the indexing commands and in-place compaction.
#include "shell/VelloranController.h"

#include "ui_ProgressPanel.h"
#include "ui_settingsPanel.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

struct IndexStep {
    const char* name;
    const char* title;
    const char* sql;
};

// In the order of building; the composite index comes last, and only its failure is reported.
const IndexStep indexSteps[] = {
    {"dateIndex", "Indexing Date field...", "CREATE INDEX IF NOT EXISTS dateIndex ON email (date_fld)"},
    {"fromIndex", "Indexing From field...", "CREATE INDEX IF NOT EXISTS fromIndex ON email (from_fld)"},
    {"toIndex", "Indexing To field...", "CREATE INDEX IF NOT EXISTS toIndex ON email (to_fld)"},
    {"subjIndex", "Indexing Subject field...", "CREATE INDEX IF NOT EXISTS subjIndex ON email (subj_fld)"},
    {"attachNameIndex", "Indexing Attachment Name field...",
     "CREATE INDEX IF NOT EXISTS attachNameIndex ON email (attachNames)"},
    {"coverindex", "Creating composite index...",
     "CREATE INDEX IF NOT EXISTS coverindex ON email (from_fld,to_fld,date_fld,id)"},
};

}  // namespace

QString VelloranController::indexingTitle(const QString& indexName)
{
    for (const IndexStep& step : indexSteps)
        if (indexName == QLatin1String(step.name)) return QString::fromLatin1(step.title);
    return {};
}

void VelloranController::createIndexes()
{
    if (!QFileInfo::exists(settingsUi->dbPath->text())) return;
    int rc = SQLITE_OK;
    for (const IndexStep& step : indexSteps) {
        doProgressPanel(QString::fromLatin1(step.title));
        rc = archiveDb.exec(QString::fromLatin1(step.sql));
        closeProgressPanel();
    }
    if (rc != SQLITE_OK)
        platform().alert(QStringLiteral("SQL Error"),
                         QStringLiteral("SQL Error: %1 %2").arg(rc).arg(archiveDb.errorText()),
                         AlertStyle::Critical, {QStringLiteral("OK")});
}

void VelloranController::doIndexing()
{
    if (readOnlyDatabase) {
        platform().alert(QStringLiteral("Read-only database"),
                         QStringLiteral("This is a read-only database.  Indexing is disabled."),
                         AlertStyle::Informational, {QStringLiteral("OK")});
        return;
    }
    settingsUi->indexDateCheck->setChecked(indexDateState);
    settingsUi->indexFromCheck->setChecked(indexFromState);
    settingsUi->indexToCheck->setChecked(indexToState);
    settingsUi->indexSubjectCheck->setChecked(indexSubjectState);
    settingsUi->indexBodyCheck->setChecked(indexBodyState);
    settingsUi->indexAttachNameCheck->setChecked(indexAttachNameState);
    settingsUi->indexAttachConCheck->setChecked(indexAttachConState);
    settingsUi->indexHeadingsCheck->setChecked(indexHeadingsState);
}

void VelloranController::doIndexes()
{
    if (refuseWhileArchiving()) return;
    // Without a named file the indexes would go into a temporary database and "Done" would be untrue.
    if (!requireArchiveFile()) return;
    savePreferences();
    createIndexes();
    platform().alert(QStringLiteral("Done indexing"),
                     QStringLiteral("The fields you selected, or de-selected, have been indexed, or de-indexed."),
                     AlertStyle::Informational, {QStringLiteral("OK")});
}

void VelloranController::compactDB()
{
    if (refuseWhileArchiving()) return;
    if (!requireArchiveFile()) return;
    openDatabase();
    if (parseCancelled) {
        // The open has shown its own alert.
        parseCancelled = 0;
        return;
    }
    const QString path = settingsUi->dbPath->text();
    const int answer = platform().alert(
        QStringLiteral("Compact database"),
        QStringLiteral("The database file %1 will be compacted in place, so it's a good idea to make a backup of "
                       "your database file before compacting.  Compacting may take awhile if you have a large "
                       "database file and it will use a lot of the CPU.")
            .arg(path),
        AlertStyle::Informational, {QStringLiteral("Compact"), QStringLiteral("Cancel")});
    if (answer != 0) return;

    progressUi->progressTextField->setText(QStringLiteral("0"));
    progressUi->progressTextField->hide();
    progressUi->parseCancelButton->hide();
    // The one statement keeps the panel drawn while it runs (doProgressPanel).
    doProgressPanel(QStringLiteral("Compacting database..."));
    const int rc = archiveDb.exec(QStringLiteral("vacuum"));
    closeProgressPanel();
    // A file left as it was must not pass for a compacted one.
    if (rc != SQLITE_OK)
        platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(archiveDb.errorText()),
                         AlertStyle::Critical, {QStringLiteral("OK")});
}

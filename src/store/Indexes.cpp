// The fixed index set on email, the indexing commands and in-place compaction.
#include "shell/VelloranController.h"

#include "ui_ProgressPanel.h"
#include "ui_settingsPanel.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <atomic>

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

bool VelloranController::createIndexes()
{
    if (!QFileInfo::exists(settingsUi->dbPath->text())) return true;
    // Each index is built whatever became of the one before; the first failure is reported. A signal that ends
    // the process interrupts the build: what is left is built at the next start, and nothing is reported.
    QString failure;
    bool interrupted = false;
    buildingIndexes = true;
    for (const IndexStep& step : indexSteps) {
        if (interrupted) break;
        progressStep(QString::fromLatin1(step.title), [&] {
            const int rc = archiveDb.exec(QString::fromLatin1(step.sql));
            if (rc == SQLITE_INTERRUPT) interrupted = true;
            else if (rc != SQLITE_OK && failure.isEmpty())
                failure = QStringLiteral("SQL Error: %1 %2").arg(rc).arg(archiveDb.errorText());
        });
    }
    buildingIndexes = false;
    if (interrupted) {
        indexesCreated = 0;
        return false;
    }
    if (failure.isEmpty()) return true;
    platform().alert(QStringLiteral("SQL Error"), failure, AlertStyle::Critical, {QStringLiteral("OK")});
    return false;
}

namespace {
bool refuseIndexingReadOnly(VelloranController& c)
{
    if (!c.readOnlyDatabase) return false;
    c.platform().alert(QStringLiteral("Read-only database"),
                       QStringLiteral("This is a read-only database.  Indexing is disabled."),
                       AlertStyle::Informational, {QStringLiteral("OK")});
    return true;
}
}  // namespace

void VelloranController::doIndexing()
{
    if (refuseIndexingReadOnly(*this)) return;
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
    if (refuseWhileBusy()) return;
    // Without a named file the indexes would go into a temporary database and "Done" would be untrue.
    if (!requireArchiveFile()) return;
    if (refuseIndexingReadOnly(*this)) return;
    savePreferences();
    // Saving the settings is where a read-only file shows.
    if (refuseIndexingReadOnly(*this)) return;
    if (!createIndexes()) return;
    platform().alert(QStringLiteral("Done indexing"),
                     QStringLiteral("The fields you selected, or de-selected, have been indexed, or de-indexed."),
                     AlertStyle::Informational, {QStringLiteral("OK")});
}

namespace {

// Compaction runs on a thread of its own, on a connection of its own, while the main loop answers. It shares
// only this with the main thread.
struct Compaction {
    QString path;
    qint64 usedPages = 0;  // pages in use before: what the copy reads
    qint64 pageSize = 0;
    std::atomic<qint64> pagesRead{0};
    sqlite3* db = nullptr;  // the thread's connection, for its own progress handler only
    int rc = SQLITE_OK;
    QString error;
};

// Every thousand steps of the copy into the compact file: the pages read so far.
int notePagesRead(void* job)
{
    auto* c = static_cast<Compaction*>(job);
    int read = 0, highest = 0;
    if (sqlite3_db_status(c->db, SQLITE_DBSTATUS_CACHE_MISS, &read, &highest, 0) == SQLITE_OK) c->pagesRead = read;
    return 0;
}

// The engine copies the archive into a compact file, then writes that back over the archive under a rollback
// journal that holds each page it overwrites: a crash at any point leaves the archive as it was or compacted.
void compact(Compaction& job)
{
    Database db;
    job.rc = db.open(job.path, SQLITE_OPEN_READWRITE);
    if (job.rc == SQLITE_OK) {
        db.exec(QStringLiteral("PRAGMA cache_size = 100000;"));
        job.db = db.handle();
        sqlite3_progress_handler(db.handle(), 1000, notePagesRead, &job);
        job.rc = db.exec(QStringLiteral("vacuum"));
        sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
        job.db = nullptr;
    }
    if (job.rc != SQLITE_OK) job.error = db.errorText();
    const int closed = db.close();
    if (job.rc == SQLITE_OK && closed != SQLITE_OK) {
        job.rc = closed;
        job.error = db.errorText();
    }
}

int percentOf(qint64 done, qint64 whole)
{
    return whole > 0 ? int(std::min<qint64>(99, done * 100 / whole)) : 0;
}

qint64 pragmaValue(Database& db, const char* pragma)
{
    qint64 value = 0;
    db.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma)), [&value](const Row& row) {
        value = QByteArray(row.text(0)).toLongLong();
        return 0;
    });
    return value;
}

}  // namespace

void VelloranController::compactDB()
{
    if (refuseWhileBusy()) return;
    if (!requireArchiveFile()) return;
    openDatabase();
    if (parseCancelled) {
        // The open has shown its own alert.
        parseCancelled = 0;
        return;
    }
    const QString path = settingsUi->dbPath->text();
    const int answer = askBeforeWork(
        QStringLiteral("Compact database"),
        QStringLiteral("The database file %1 will be compacted in place, so it's a good idea to make a backup of "
                       "your database file before compacting.  Compacting may take awhile if you have a large "
                       "database file and it will use a lot of the CPU.")
            .arg(path),
        {QStringLiteral("Compact"), QStringLiteral("Cancel")});
    if (answer != 0) return;

    progressUi->progressTextField->setText(QStringLiteral("0"));
    progressUi->progressTextField->hide();
    progressUi->parseCancelButton->hide();
    progressUi->parseFileTextField->clear();
    progressUi->parseFileTextField->show();
    doProgressPanel(QStringLiteral("Compacting database..."));

    Compaction job;
    job.path = path;
    job.pageSize = pragmaValue(archiveDb, "page_size");
    job.usedPages = pragmaValue(archiveDb, "page_count") - pragmaValue(archiveDb, "freelist_count");
    // The rewrite needs the file to itself; the archive's connection is opened again afterwards.
    job.rc = archiveDb.close();
    if (job.rc != SQLITE_OK) {
        job.error = archiveDb.errorText();
    } else {
        // The journal appears when the copy is written back, and holds each page it overwrites (with 8 bytes of
        // its own): its size says how much is written. How large the compacted file ends up is known only then.
        const QString journal = path + QStringLiteral("-journal");
        bool writingBack = false;
        qint64 written = 0;
        runBesideThePanel([&job] { compact(job); }, [&] {
            const QFileInfo file(journal);
            if (file.exists()) {
                writingBack = true;
                written = std::max(written, file.size() / (job.pageSize + 8) * job.pageSize);
            }
            progressUi->parseFileTextField->setText(
                writingBack ? QStringLiteral("Step 2 of 2: writing the compacted file in place (%1 MB)")
                                  .arg(written / 1000000)
                            : QStringLiteral("Step 1 of 2: copying the messages (%1%)")
                                  .arg(percentOf(job.pagesRead, job.usedPages)));
        });
    }
    openDatabase();
    // A failed open has shown its own alert.
    parseCancelled = 0;
    closeProgressPanel();
    progressUi->parseFileTextField->clear();
    // A file left as it was must not pass for a compacted one.
    if (job.rc != SQLITE_OK)
        platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(job.error),
                         AlertStyle::Critical, {QStringLiteral("OK")});
}

// Deleting listed messages: from the list only, from the archive (selected or all), and their attachments.
#include "export/MessageRows.h"
#include "shell/VelloranController.h"

#include "ui_ProgressPanel.h"
#include "ui_storePanel.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QSet>
#include <QTableView>
#include <QTextBrowser>
#include <QWebEngineView>

#include <algorithm>
#include <functional>
#include <cstdio>

namespace {

void sqlErrorAlert(VelloranController& c, const QString& error)
{
    c.platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(error), AlertStyle::Critical,
                       {QStringLiteral("OK")});
}

void startProgress(VelloranController& c, const QString& title)
{
    c.progressUi->progressTextField->setText(QStringLiteral("0"));
    c.progressUi->progressTextField->show();
    c.doProgressPanel(title);
}

// Takes the given elements of resultRows (indexes into it) and their ids out of the list.
void removeListElements(VelloranController& c, std::vector<int> indexes)
{
    QSet<QString> ids;
    for (int i : indexes) ids.insert(QString::number(c.resultRows[size_t(i)].emailID));
    c.resultIds.removeIf([&](const QString& id) { return ids.contains(id); });
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) c.resultRows.erase(c.resultRows.begin() + *it);
    c.listCount = int(c.resultRows.size());
    c.reloadResultsTable();
    if (QItemSelectionModel* selection = c.storeUi->storeTableView->selectionModel()) selection->clearSelection();
    c.storeUi->listCountTextField->setText(QStringLiteral("%1 emails in this list.").arg(c.listCount));
}

void showDatabaseCount(VelloranController& c)
{
    QString error;
    const QString count = messageCount(c.archiveDb, &error);
    if (!error.isEmpty()) {
        fprintf(stderr, "SQL error: %s\n", error.toUtf8().constData());
        c.storeUi->dbCountTextField->clear();
        return;
    }
    c.storeUi->dbCountTextField->setText(count + QStringLiteral(" emails in the database."));
}

// Runs change on each message of the given list elements, in order, in batched transactions. Answers the
// elements whose change is committed; on a failure error is set and the walk stops there. With a group
// change, messages go in groups; a group that fails is gone over again one message at a time, so the walk
// still stops exactly at the failing message.
template <class Change>
std::vector<int> changeMessages(VelloranController& c, const std::vector<int>& elements, Change change,
                                QString& error,
                                const std::function<SqlOutcome(const std::vector<qint64>&)>& groupChange = {})
{
    std::vector<int> committed, pending;
    WriteBatch batch(c.archiveDb);
    auto commit = [&] {
        const int rc = batch.commit();
        if (rc != SQLITE_OK) {
            error = QString::fromUtf8(sqlite3_errstr(rc));
            return false;
        }
        committed.insert(committed.end(), pending.begin(), pending.end());
        pending.clear();
        return true;
    };
    const size_t groupSize = groupChange ? 256 : 1;
    int n = 0;
    for (size_t start = 0; start < elements.size(); start += groupSize) {
        const size_t end = std::min(elements.size(), start + groupSize);
        batch.begin();
        if (end - start > 1) {
            std::vector<qint64> ids;
            for (size_t k = start; k < end; ++k) ids.push_back(c.resultRows[size_t(elements[k])].emailID);
            if (groupChange(ids).ok()) {
                for (size_t k = start; k < end; ++k) {
                    pending.push_back(elements[k]);
                    c.doProgressCount(n++, 10);
                }
                if (batch.due() && !commit()) return committed;
                continue;
            }
        }
        for (size_t k = start; k < end; ++k) {
            const int element = elements[k];
            const SqlOutcome o = change(qint64(c.resultRows[size_t(element)].emailID));
            if (!o.ok()) {
                error = o.error;
                commit();
                return committed;
            }
            pending.push_back(element);
            c.doProgressCount(n++, 10);
        }
        if (batch.due() && !commit()) return committed;
    }
    commit();
    return committed;
}

std::vector<int> selectedElements(const VelloranController& c)
{
    std::vector<int> elements;
    for (int row : c.selectedTableRows()) {
        const int element = c.resultIndexForRow(row);
        if (element >= 0) elements.push_back(element);
    }
    return elements;
}

}  // namespace

void VelloranController::deleteFromList()
{
    removeListElements(*this, selectedElements(*this));
    storeUi->dbCountTextField->clear();
}

void VelloranController::deleteSelected()
{
    if (refuseWhileArchiving()) return;
    if (!requireArchiveFile()) return;
    if (platform().alert(QStringLiteral("Delete this email from database"),
                         QStringLiteral("Do you want to delete the selected email from the database?"),
                         AlertStyle::Informational, {QStringLiteral("Delete"), QStringLiteral("Cancel")}) != 0)
        return;
    startProgress(*this, QStringLiteral("Deleting from database..."));
    const std::vector<int> elements = selectedElements(*this);
    QString error;
    const std::vector<int> deleted = changeMessages(
        *this, elements, [this](qint64 id) { return deleteMessageRows(archiveDb, id); }, error,
        [this](const std::vector<qint64>& ids) { return deleteMessageGroup(archiveDb, ids); });
    closeProgressPanel();
    if (!error.isEmpty()) sqlErrorAlert(*this, error);
    // Messages already gone from the archive leave the list also after a failure.
    removeListElements(*this, deleted);
    showDatabaseCount(*this);
    tableViewSelectionDidChange();
}

void VelloranController::deleteAll()
{
    if (refuseWhileArchiving()) return;
    if (!requireArchiveFile()) return;
    if (platform().alert(QStringLiteral("Delete Email in Database"),
                         QStringLiteral("Do you want to delete all of the email in this list from the database?"),
                         AlertStyle::Informational, {QStringLiteral("Delete"), QStringLiteral("Cancel")}) != 0)
        return;
    startProgress(*this, QStringLiteral("Deleting from database..."));
    std::vector<int> elements;
    for (int row = 0; row < int(resultRows.size()); ++row) elements.push_back(resultIndexForRow(row));
    QString error;
    const std::vector<int> deleted = changeMessages(
        *this, elements, [this](qint64 id) { return deleteMessageRows(archiveDb, id); }, error,
        [this](const std::vector<qint64>& ids) { return deleteMessageGroup(archiveDb, ids); });
    closeProgressPanel();
    if (!error.isEmpty()) {
        sqlErrorAlert(*this, error);
        removeListElements(*this, deleted);
        showDatabaseCount(*this);
        tableViewSelectionDidChange();
        return;
    }
    resultIds.clear();
    resultRows.clear();
    listCount = 0;
    reloadResultsTable();
    showDatabaseCount(*this);
    storeUi->listCountTextField->setText(QStringLiteral("0 emails in this list."));
    storeUi->bodyTextView->clear();
    storeUi->attachmentView->clear();
    if (auto* web = storePanel->findChild<QWebEngineView*>(QStringLiteral("myHtmlWebView"))) web->setHtml(QString());
}

void VelloranController::deleteAttachments()
{
    if (refuseWhileArchiving()) return;
    if (!requireArchiveFile()) return;
    if (platform().alert(QStringLiteral("Delete Attachments"),
                         QStringLiteral("Do you want to delete the attachments from the database for the selected "
                                        "email in this list?"),
                         AlertStyle::Informational, {QStringLiteral("Delete"), QStringLiteral("Cancel")}) != 0)
        return;
    startProgress(*this, QStringLiteral("Deleting attachments..."));
    const std::vector<int> elements = selectedElements(*this);
    QString error;
    const std::vector<int> changed =
        changeMessages(*this, elements, [this](qint64 id) { return deleteAttachmentRows(archiveDb, id); }, error);
    closeProgressPanel();
    // The rows show what the archive now holds, also when the walk stopped part way.
    for (int element : changed) resultRows[size_t(element)].emailAtch = 0;
    reloadResultsTable();
    tableViewSelectionDidChange();
    if (!error.isEmpty()) {
        sqlErrorAlert(*this, error);
        return;
    }
    platform().alert(QStringLiteral("Delete Attachments"),
                     QStringLiteral("The attachments have been deleted from the database for the selected email "
                                    "in the list."),
                     AlertStyle::Informational, {QStringLiteral("OK")});
}

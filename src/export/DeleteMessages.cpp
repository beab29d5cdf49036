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
    c.progressUi->parseCancelButton->hide();  // a delete runs to its end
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

// "1 email", "2 emails".
QString emailsText(size_t n) { return n == 1 ? QStringLiteral("1 email") : QStringLiteral("%1 emails").arg(n); }

// The ids of the given list elements; -1 for an element the list no longer has.
std::vector<qint64> idsOf(const VelloranController& c, const std::vector<int>& elements)
{
    std::vector<qint64> ids;
    ids.reserve(elements.size());
    for (int e : elements) ids.push_back(e >= 0 && size_t(e) < c.resultRows.size() ? c.resultRows[size_t(e)].emailID : -1);
    return ids;
}

// Asks before deleting the given list elements; Cancel is the default, so that Return never deletes by accident.
// While the question waits, other work may start, or start and end and replace the list: the answer then
// deletes nothing.
bool deleteConfirmed(VelloranController& c, const QString& title, const QString& text, const std::vector<int>& elements)
{
    const std::vector<qint64> asked = idsOf(c, elements);
    const size_t listed = c.resultRows.size();
    if (c.askBeforeWork(title, text, {QStringLiteral("Delete"), QStringLiteral("Cancel")}, c.storePanel, 1) != 0)
        return false;
    if (c.resultRows.size() == listed && idsOf(c, elements) == asked) return true;
    c.platform().alert(title, QStringLiteral("The list changed while this question was open. Nothing was deleted."),
                       AlertStyle::Informational, {QStringLiteral("OK")}, c.storePanel);
    return false;
}

// Runs change on each message of the given list elements, in order, in batched transactions. Answers the
// elements whose change the archive now holds; on a failure error is set and the walk stops there. With a
// group change, messages go in groups; a group that fails is gone over again one message at a time, so the
// walk still stops exactly at the failing message.
template <class Change>
std::vector<int> changeMessages(VelloranController& c, const std::vector<int>& elements, Change change,
                                QString& error,
                                const std::function<SqlOutcome(const std::vector<qint64>&)>& groupChange = {})
{
    BatchedWork<int> work(c.archiveDb);
    const size_t groupSize = groupChange ? 256 : 1;
    int n = 0;
    for (size_t start = 0; start < elements.size() && !work.stopped(); start += groupSize) {
        const size_t end = std::min(elements.size(), start + groupSize);
        if (end - start > 1) {
            std::vector<qint64> ids;
            for (size_t k = start; k < end; ++k) ids.push_back(c.resultRows[size_t(elements[k])].emailID);
            if (work.run([&] { return groupChange(ids); }).ok()) {
                for (size_t k = start; k < end; ++k) {
                    work.keep(elements[k]);
                    c.doProgressCount(n++, 10);
                }
                work.commitIfDue();
                continue;
            }
            if (work.stopped()) break;
        }
        for (size_t k = start; k < end; ++k) {
            const int element = elements[k];
            const SqlOutcome o = work.run([&] { return change(qint64(c.resultRows[size_t(element)].emailID)); });
            if (!o.ok()) {
                work.stop(o);
                break;
            }
            work.keep(element);
            c.doProgressCount(n++, 10);
        }
        work.commitIfDue();
    }
    work.commit();
    if (work.stopped()) error = work.error().error;
    return work.done();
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
}

void VelloranController::deleteSelected()
{
    if (refuseWhileBusy()) return;
    if (!requireArchiveFile()) return;
    const std::vector<int> elements = selectedElements(*this);
    if (elements.empty()) return;  // nothing to ask about; the menu item is disabled then
    if (!deleteConfirmed(*this, QStringLiteral("Delete this email from database"),
                         QStringLiteral("Do you want to delete the %1 selected from the database?")
                             .arg(emailsText(elements.size())),
                         elements))
        return;
    startProgress(*this, QStringLiteral("Deleting from database..."));
    QString error;
    const std::vector<int> deleted = changeMessages(
        *this, elements, [this](qint64 id) { return deleteMessageRows(archiveDb, id); }, error,
        [this](const std::vector<qint64>& ids) { return deleteMessageGroup(archiveDb, ids); });
    closeProgressPanel();
    if (!error.isEmpty()) sqlErrorAlert(*this, error);
    // Messages already gone from the archive leave the list also after a failure.
    removeListElements(*this, deleted);
    showDatabaseCount();
    tableViewSelectionDidChange();
}

void VelloranController::deleteAll()
{
    if (refuseWhileBusy()) return;
    if (!requireArchiveFile()) return;
    if (resultRows.empty()) return;  // nothing to ask about; the menu item is disabled then
    std::vector<int> elements;
    for (int row = 0; row < int(resultRows.size()); ++row) elements.push_back(resultIndexForRow(row));
    if (!deleteConfirmed(*this, QStringLiteral("Delete Email in Database"),
                         QStringLiteral("Do you want to delete all %1 in this list from the database?")
                             .arg(emailsText(resultRows.size())),
                         elements))
        return;
    startProgress(*this, QStringLiteral("Deleting from database..."));
    QString error;
    const std::vector<int> deleted = changeMessages(
        *this, elements, [this](qint64 id) { return deleteMessageRows(archiveDb, id); }, error,
        [this](const std::vector<qint64>& ids) { return deleteMessageGroup(archiveDb, ids); });
    closeProgressPanel();
    if (!error.isEmpty()) {
        sqlErrorAlert(*this, error);
        removeListElements(*this, deleted);
        showDatabaseCount();
        tableViewSelectionDidChange();
        return;
    }
    resultIds.clear();
    resultRows.clear();
    listCount = 0;
    reloadResultsTable();
    showDatabaseCount();
    storeUi->listCountTextField->setText(QStringLiteral("0 emails in this list."));
    storeUi->bodyTextView->clear();
    storeUi->attachmentView->clear();
    if (auto* web = storePanel->findChild<QWebEngineView*>(QStringLiteral("myHtmlWebView"))) web->setHtml(QString());
}

void VelloranController::deleteAttachments()
{
    if (refuseWhileBusy()) return;
    if (!requireArchiveFile()) return;
    const std::vector<int> elements = selectedElements(*this);
    if (elements.empty()) return;  // nothing to ask about; the menu item is disabled then
    if (!deleteConfirmed(*this, QStringLiteral("Delete Attachments"),
                         QStringLiteral("Do you want to delete the attachments from the database for the %1 "
                                        "selected in this list?")
                             .arg(emailsText(elements.size())),
                         elements))
        return;
    startProgress(*this, QStringLiteral("Deleting attachments..."));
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

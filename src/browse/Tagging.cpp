// Manual tagging: the tag panel shows the selected message's tags and writes its values to every selected
// message, merged with their tags (Add) or in their place (Replace).
#include "browse/Tagging.h"

#include "archiving/KeptStatement.h"
#include "export/MessageRows.h"
#include "export/StatementRows.h"
#include "shell/SecondaryWindow.h"
#include "shell/WindowKeys.h"
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"
#include "ui_ProgressPanel.h"
#include "ui_retrievePanel.h"
#include "ui_storePanel.h"
#include "ui_tagPanel.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace {

// A title's index is the number stored in priority_fld, so "High" is stored as 4; setTags maps the
// stored number back to the pop-up's entry at the same index.
const QStringList priorityTitles = {QStringLiteral("None"), QStringLiteral("Lowest"), QStringLiteral("Low"),
                                    QStringLiteral("Medium"), QStringLiteral("High"), QStringLiteral("Highest")};

// The ? placeholder takes the message id, so each statement touches one message's tags row.
const QString tagsQuery = QStringLiteral("SELECT cat_fld,key_fld,priority_fld,notes_fld FROM tags WHERE id=?");
const QString deleteTags = QStringLiteral("DELETE FROM tags WHERE id=?");
const QString insertTags =
    QStringLiteral("INSERT INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) VALUES(?,?,?,?,?)");

// The panel's values as Add or Replace writes them to each message.
struct PanelTags {
    QString keywords, notes, category;  // as typed
    // Only Replace uses this; Add merges the raw panel category with the stored one and applies
    // the text rule afterwards.
    QString replaceCategory;            // what Replace stores: "None" dropped, the text rule applied
    int priority = 0;
    // Together with empty category, keywords and notes, this makes tagMessage write no tags row at
    // all.
    bool noPriority = true;
    bool replace = false;
};

// A list element whose tags were written, and whether it has a tags row now.
struct TaggedElement {
    int element = 0;
    bool hasTags = false;
};

// An outcome that is not ok but carries SQLITE_OK is turned into SQLITE_ERROR, so the caller never
// reads it as success.
SqlOutcome outcomeOf(const KeptOutcome& o) { return {o.rc != SQLITE_OK ? o.rc : SQLITE_ERROR, o.error}; }

// Writes one message's tags, merged with those it has or in their place, all or none: a failure leaves it
// with its old tags.
SqlOutcome tagMessage(VelloranController& c, qint64 id, const PanelTags& panel, bool& hasTags)
{
    MessageSavepoint savepoint(c.archiveDb);
    if (!savepoint.ok()) return savepoint.opened();
    const SqlParams idParam{id};
    if (panel.replace) {
        // Replace does not read the stored row: the panel's texts become the message's whole tags.
        c.tagCategory = panel.replaceCategory;
        c.tagKeywords = panel.keywords;
        c.tagNotes = panel.notes;
    } else {
        // The fields are cleared before the read, so a message with no tags row merges into empty
        // texts rather than the previous message's.
        c.tagCategory.clear();
        c.tagKeywords.clear();
        c.tagPriority.clear();
        c.tagNotes.clear();
        const KeptOutcome read = runKept(c.archiveDb, tagsQuery, idParam,
                                         [](const Statement& s) { tagsRowCallback(StatementRow(s).row); });
        if (!read.ok()) return outcomeOf(read);
        // Merging appends only what is missing: stored "alpha beta" with panel "gamma" gives
        // "alpha beta gamma", while panel "beta" leaves it unchanged.
        c.tagKeywords = mergedTagText(c.tagKeywords, panel.keywords);
        c.tagNotes = mergedTagText(c.tagNotes, panel.notes);
        c.tagCategory = storedTagText(mergedTagText(c.tagCategory, panel.category));
    }
    // The text rule is applied in both modes; the panel's priority is also used in both, so Add
    // does not keep a stored priority.
    c.tagKeywords = storedTagText(c.tagKeywords);
    c.tagNotes = storedTagText(c.tagNotes);
    // The row is always deleted and written again whole, never updated in place, so one message
    // keeps at most one tags row.
    const KeptOutcome deleted = runKept(c.archiveDb, deleteTags, idParam);
    if (!deleted.ok()) return outcomeOf(deleted);
    // With all texts empty and the priority "None", the message ends with no tags row and hasTags
    // is false, so the list drops its asterisk.
    hasTags = !(c.tagCategory.isEmpty() && c.tagKeywords.isEmpty() && c.tagNotes.isEmpty() && panel.noPriority);
    if (hasTags) {
        const KeptOutcome inserted = runKept(
            c.archiveDb, insertTags, {id, c.tagCategory, sortedKeywords(c.tagKeywords), panel.priority, c.tagNotes});
        if (!inserted.ok()) return outcomeOf(inserted);
    }
    return savepoint.release();
}

}  // namespace

int priorityNumber(const QString& title)
{
    const qsizetype n = priorityTitles.indexOf(title);
    return n < 0 ? 0 : int(n);
}

bool priorityIsNone(const QString& title) { return priorityNumber(title) == 0; }

QString mergedTagText(const QString& stored, const QString& panel)
{
    QString out = stored;
    if (!panel.isEmpty() && !containsString(out, panel)) out += QLatin1Char(' ') + panel;
    // Only one blank is removed; it is the blank added when the stored text was empty, as with
    // stored "" and panel "x", which gives "x".
    if (out.startsWith(QLatin1Char(' '))) out.remove(0, 1);
    return out;
}

QString storedTagText(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    out.remove(QLatin1Char('\n'));
    return out;
}

QString sortedKeywords(const QString& keywords)
{
    // Empty pieces from doubled blanks are kept and sort first: "b  a" becomes " a b". The stable
    // sort keeps words that differ only in case in their typed order.
    QStringList pieces = keywords.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    std::stable_sort(pieces.begin(), pieces.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return pieces.join(QLatin1Char(' '));
}

void buildTagPanel(VelloranController& c)
{
    // A window of its own that belongs to the results window, so that it goes with it.
    auto* panel = new QWidget(c.storePanel, Qt::Window);
    auto* ui = new Ui::tagPanel;
    ui->setupUi(panel);
    c.tagPanel = panel;
    c.catTextField = ui->catTextField;
    c.setCatButton = ui->setCatButton;
    c.keywordsTextField = ui->keywordsTextField;
    c.notesTextField = ui->notesTextField;
    c.priorityButton = ui->priorityButton;
    QObject::connect(ui->addTagsButton, &QPushButton::clicked, &c, c.command(&VelloranController::addTags));
    QObject::connect(ui->replaceTagsButton, &QPushButton::clicked, &c, c.command(&VelloranController::replaceTags));
    QObject::connect(ui->setCatButton, &QComboBox::activated, &c, [&c] { c.chooseSetCat(); });
    returnActsOnDefaultButton(panel, ui->addTagsButton);
    delete ui;  // the outlets are the widgets; the form struct only found them
}

void VelloranController::tagEmail()
{
    if (selectedTableRow() < 0) return;
    // Opening the panel always starts in Add mode.
    replaceTagsMode = 0;
    setTags();
    showSecondaryWindow(tagPanel);
}

void VelloranController::chooseSetCat()
{
    const QString title = setCatButton->currentText();
    catTextField->setText(title == QLatin1String("None") ? QString() : title);
}

void VelloranController::setTags()
{
    setCatButton->setCurrentIndex(0);
    tagCategory.clear();
    tagKeywords.clear();
    tagPriority.clear();
    tagNotes.clear();
    const int element = resultIndexForRow(selectedTableRow());
    if (element < 0) return;
    sqlString = tagsQuery;
    // On a failed read the alert is shown and the panel's fields keep the text they already held.
    if (archiveDb.exec(sqlString, tagsRowCallback, {resultRows[size_t(element)].emailID}) != SQLITE_OK) {
        platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(archiveDb.errorText()),
                         AlertStyle::Critical, {QStringLiteral("OK")}, tagPanel);
        return;
    }
    catTextField->setText(tagCategory);
    keywordsTextField->setText(tagKeywords);
    notesTextField->setText(tagNotes);
    const int priority = tagPriority.toInt();
    // A stored number outside the pop-up's entries shows as its first entry rather than failing.
    priorityButton->setCurrentIndex(priority >= 0 && priority < priorityButton->count() ? priority : 0);
}

void VelloranController::replaceTags()
{
    // The flag is set only while addTags runs, where it is read into PanelTags; it is reset so the
    // next Add is not taken for Replace.
    replaceTagsMode = 1;
    addTags();
    replaceTagsMode = 0;
}

void VelloranController::addTags()
{
    if (readOnlyDatabase) {
        platform().alert(QStringLiteral("Read-Only Database"),
                         QStringLiteral("This is a read-only database.  Tagging is disabled."),
                         AlertStyle::Informational, {QStringLiteral("OK")}, tagPanel);
        return;
    }
    tagCategory = catTextField->text();
    // A typed "None" or "none" means no category.
    if (tagCategory == QLatin1String("None") || tagCategory == QLatin1String("none")) tagCategory.clear();
    // A new category joins the list and both pop-ups before anything is written, so it stays
    // listed even if the tagging then fails.
    if (!tagCategory.isEmpty() && !categoryList.contains(tagCategory)) {
        categoryList.append(tagCategory);
        for (QComboBox* box : {retrieveUi->searchCatButton, setCatButton})
            if (box->findText(tagCategory) < 0) box->addItem(tagCategory);
    }
    const QString panelKeywords = keywordsTextField->text();
    const QString panelNotes = notesTextField->text();
    const QString panelCategory = catTextField->text();
    const QString priorityTitle = priorityButton->currentText();
    const int priority = priorityNumber(priorityTitle);
    const bool noPriority = priorityIsNone(priorityTitle);
    tagCategory = storedTagText(tagCategory);

    progressUi->progressTextField->setText(QStringLiteral("0"));
    progressUi->progressTextField->show();
    progressUi->parseCancelButton->show();
    progressUi->parseFileTextField->hide();
    doProgressPanel(QStringLiteral("Add tags to email..."));

    // A batch of messages per transaction; Cancel ends the work once the batch under way is committed.
    const PanelTags panel{panelKeywords, panelNotes, panelCategory, tagCategory, priority, noPriority,
                          replaceTagsMode != 0};
    const std::vector<int> rows = selectedTableRows();
    BatchedWork<TaggedElement> work(archiveDb);
    int tagged = 0;
    bool cancelled = false;
    for (size_t k = 0; k < rows.size() && !work.stopped(); ++k) {
        const int element = resultIndexForRow(rows[k]);
        // A selected row with no result element is skipped and counted neither as tagged nor as
        // failed.
        if (element < 0) continue;
        bool hasTags = false;
        const SqlOutcome o =
            work.run([&] { return tagMessage(*this, resultRows[size_t(element)].emailID, panel, hasTags); });
        if (!o.ok()) {
            work.stop(o);
            break;
        }
        // Each tagged element is recorded so that the list marks can follow what was written.
        work.keep({element, hasTags});
        doProgressCount(++tagged, 10);
        // Cancel is checked only after a batch commits. With 1,200 messages selected and Cancel
        // pressed early, the loop stops after the first 500 are committed, and cancelled is true
        // because rows remain.
        if (tagged % kTagBatchSize == 0 && work.commit() && progressCancelled()) {
            cancelled = k + 1 < rows.size();
            break;
        }
    }
    // This commits the last partial batch, such as the final 200 of 1,200.
    work.commit();
    // The list marks what the archive now holds.
    for (const TaggedElement& t : work.done()) {
        QString& date = resultRows[size_t(t.element)].emailDate;
        // The asterisk is removed before it is added again, so a date never carries two, and
        // untagged messages lose it.
        date.remove(QLatin1Char('*'));
        if (t.hasTags) date += QLatin1Char('*');
    }
    reloadResultsTable();
    closeProgressPanel();
    if (work.stopped()) {
        platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(work.error().error),
                         AlertStyle::Critical, {QStringLiteral("OK")}, tagPanel);
        return;
    }
    if (cancelled)
        platform().alert(QStringLiteral("Tagging cancelled"),
                         QStringLiteral("%1 of the %2 selected email were tagged; the others were left as they were.")
                             .arg(work.done().size())
                             .arg(rows.size()),
                         AlertStyle::Informational, {QStringLiteral("OK")}, tagPanel);
    else
        platform().alert(QStringLiteral("Done"), QStringLiteral("Done tagging email"), AlertStyle::Informational,
                         {QStringLiteral("OK")}, tagPanel);
    // The panel is reloaded from the selected message, so it shows the merged and sorted values
    // that were actually stored.
    setTags();
}

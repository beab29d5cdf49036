// Manual tagging: the tag panel shows the selected message's tags and writes its values to every selected
// message, merged with their tags (Add) or in their place (Replace).
#include "browse/Tagging.h"

#include "shell/SecondaryWindow.h"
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

const QStringList priorityTitles = {QStringLiteral("None"), QStringLiteral("Lowest"), QStringLiteral("Low"),
                                    QStringLiteral("Medium"), QStringLiteral("High"), QStringLiteral("Highest")};

const QString tagsQuery = QStringLiteral("SELECT cat_fld,key_fld,priority_fld,notes_fld FROM tags WHERE id=?");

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
    QObject::connect(ui->addTagsButton, &QPushButton::clicked, &c, [&c] { c.addTags(); });
    QObject::connect(ui->replaceTagsButton, &QPushButton::clicked, &c, [&c] { c.replaceTags(); });
    QObject::connect(ui->setCatButton, &QComboBox::activated, &c, [&c] { c.chooseSetCat(); });
    delete ui;  // the outlets are the widgets; the form struct only found them
}

void VelloranController::tagEmail()
{
    if (selectedTableRow() < 0) return;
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
    if (archiveDb.exec(sqlString, tagsRowCallback, {resultRows[size_t(element)].emailID}) != SQLITE_OK) {
        platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(archiveDb.errorText()),
                         AlertStyle::Critical, {QStringLiteral("OK")}, tagPanel);
        return;
    }
    catTextField->setText(tagCategory);
    keywordsTextField->setText(tagKeywords);
    notesTextField->setText(tagNotes);
    const int priority = tagPriority.toInt();
    priorityButton->setCurrentIndex(priority >= 0 && priority < priorityButton->count() ? priority : 0);
}

void VelloranController::replaceTags()
{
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
    if (tagCategory == QLatin1String("None") || tagCategory == QLatin1String("none")) tagCategory.clear();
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

    auto fail = [this] {
        const QString message = archiveDb.errorText();
        archiveDb.exec(QStringLiteral("ROLLBACK"));
        reloadResultsTable();
        progressUi->progressTextField->hide();
        closeProgressPanel();
        platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(message),
                         AlertStyle::Critical, {QStringLiteral("OK")}, tagPanel);
    };

    const std::vector<int> rows = selectedTableRows();
    for (size_t k = 0; k < rows.size(); ++k) {
        const int element = resultIndexForRow(rows[k]);
        if (element < 0) continue;
        Emailrow row = resultRows[size_t(element)];
        row.emailDate.remove(QLatin1Char('*'));
        const SqlParams id{row.emailID};
        if (replaceTagsMode) {
            tagKeywords = panelKeywords;
            tagNotes = panelNotes;
        } else {
            tagCategory.clear();
            tagKeywords.clear();
            tagPriority.clear();
            tagNotes.clear();
            if (archiveDb.exec(tagsQuery, tagsRowCallback, id) != SQLITE_OK) {
                fail();
                return;
            }
            tagKeywords = mergedTagText(tagKeywords, panelKeywords);
            tagNotes = mergedTagText(tagNotes, panelNotes);
            tagCategory = storedTagText(mergedTagText(tagCategory, panelCategory));
        }
        tagKeywords = storedTagText(tagKeywords);
        tagNotes = storedTagText(tagNotes);

        // One message's tags change whole or not at all: a failed write keeps its old row.
        if (archiveDb.exec(QStringLiteral("BEGIN TRANSACTION")) != SQLITE_OK ||
            archiveDb.exec(QStringLiteral("DELETE FROM tags WHERE id=?"), id) != SQLITE_OK) {
            fail();
            return;
        }
        const bool untagged = tagCategory.isEmpty() && tagKeywords.isEmpty() && tagNotes.isEmpty() && noPriority;
        if (!untagged) {
            if (archiveDb.exec(QStringLiteral("INSERT INTO tags (id,cat_fld,key_fld,priority_fld,notes_fld) "
                                              "VALUES(?,?,?,?,?)"),
                               {row.emailID, tagCategory, sortedKeywords(tagKeywords), priority, tagNotes}) !=
                SQLITE_OK) {
                fail();
                return;
            }
        }
        if (archiveDb.exec(QStringLiteral("COMMIT TRANSACTION")) != SQLITE_OK) {
            fail();
            return;
        }
        if (!untagged) row.emailDate += QLatin1Char('*');
        resultRows[size_t(element)] = std::move(row);
        if (k + 1 < rows.size()) doProgressCount(rows[k + 1], 10);
    }
    reloadResultsTable();
    closeProgressPanel();
    platform().alert(QStringLiteral("Done"), QStringLiteral("Done tagging email"), AlertStyle::Critical,
                     {QStringLiteral("OK")}, tagPanel);
    setTags();
}

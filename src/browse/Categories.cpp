// The tag categories of the archive, as the category pop-ups offer them.
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"
#include "ui_retrievePanel.h"
#include "ui_settingsPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>

#include <cstdio>

void VelloranController::getCategories()
{
    if (!QFileInfo::exists(settingsUi->dbPath->text())) return;
    openDatabase();
    if (indexDateState) settingsUi->indexDateCheck->setEnabled(true);
    categoryList.clear();
    if (archiveDb.exec(QStringLiteral("SELECT DISTINCT cat_fld FROM tags ORDER BY cat_fld"), categoriesCallback) !=
        SQLITE_OK) {
        // Another program's lock: the open has said that the archive is busy.
        if (!isBusyCode(archiveDb.errorCode()))
            std::fprintf(stderr, "SQL error: %s\n", archiveDb.errorText().toUtf8().constData());
        return;
    }
    // The tag-rule sheet's pop-up is refilled by its own editor, which keeps its choice.
    for (QComboBox* box : {retrieveUi->searchCatButton, setCatButton}) {
        if (!box) continue;
        box->clear();
        box->addItem(QStringLiteral("None"));
        box->addItems(categoryList);
        box->setCurrentIndex(0);
    }
}

// The tag categories of the archive, as the category pop-ups offer them.
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"
#include "ui_settingsPanel.h"

#include <QCheckBox>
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
        std::fprintf(stderr, "SQL error: %s\n", archiveDb.errorText().toUtf8().constData());
        return;
    }
    // The search sheet, tag panel and tag-rule sheet pop-ups are filled here once those windows exist.
}

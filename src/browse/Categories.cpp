// The tag categories of the archive, as the category pop-ups offer them.
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"
#include "ui_retrievePanel.h"
#include "ui_settingsPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>

#include <cstdio>

namespace {

// The tag panel and the tag-rule sheet are built elsewhere; their pop-ups are found by name in the windows
// of this controller (all of which hang below the results or the settings window, or are top-level).
QComboBox* comboNamed(const VelloranController& c, const QString& name)
{
    for (QWidget* root : {c.storePanel, static_cast<QWidget*>(c.settingsPanel), c.origWindow})
        if (root)
            if (auto* box = root->findChild<QComboBox*>(name)) return box;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name)
            if (auto* box = qobject_cast<QComboBox*>(w)) return box;
        if (auto* box = w->findChild<QComboBox*>(name)) return box;
    }
    return nullptr;
}

}  // namespace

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
    QList<QComboBox*> boxes = {retrieveUi->searchCatButton};
    for (const char* name : {"setCatButton", "ruleCatButton"})
        if (QComboBox* box = comboNamed(*this, QString::fromLatin1(name))) boxes << box;
    for (QComboBox* box : boxes) {
        box->clear();
        box->addItem(QStringLiteral("None"));
        box->addItems(categoryList);
        box->setCurrentIndex(0);
    }
}

#pragma once
// The forms of the search windows the controller builds (search sheet companions, saved searches, SQL
// panel, statistics), and the clock the quick date picks read. The controller owns one; the windows
// themselves belong to the results window.
#include "shell/VelloranController.h"

#include "ui_SQLPanel.h"
#include "ui_attchTypeSheet.h"
#include "ui_savedSearchesPanel.h"
#include "ui_statsPanel.h"
#include "ui_statsWindow.h"

#include <QDateTime>
#include <QStringListModel>

#include <functional>

struct VelloranController::SearchWindows {
    Ui::attchTypeSheet attchType;
    Ui::savedSearchesPanel saved;
    Ui::SQLPanel sql;
    Ui::statsPanel stats;
    Ui::statsWindow statsView;
    QStringListModel* savedSearchesModel = nullptr;  // rows of savedSearchesTableView, owned by the table
    bool keywordsPicked = false;  // the keywords field holds a stored text picked from keywordsButton, unedited
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    QDate today() const { return now().toLocalTime().date(); }  // stored dates are local times
};

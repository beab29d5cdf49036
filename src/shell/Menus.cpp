// The menu bar's commands of the shell, the enabling of every menu item by its title, the Debug switch,
// About and Check for Updates.
#include "shell/VelloranController.h"

#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QUuid>

namespace {

// Judges the menus again whenever the results table may have a new selection model.
class SelectionModelWatcher : public QObject {
public:
    SelectionModelWatcher(VelloranController& c, QObject* parent) : QObject(parent), c_(c) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::FocusIn:
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::Paint:
            c_.watchResultsSelection();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    VelloranController& c_;
};

void validateActions(const VelloranController& c, const QList<QAction*>& actions)
{
    for (QAction* a : actions) {
        if (a->isSeparator()) continue;
        if (QMenu* sub = a->menu()) {
            validateActions(c, sub->actions());
            continue;
        }
        a->setEnabled(c.validateMenuItem(a));
    }
}

}  // namespace

QAction* VelloranController::commandAction(QMenu* menu, const QString& title, const QString& name)
{
    if (auto* existing = storePanel->findChild<QAction*>(name)) return existing;
    auto* action = new QAction(title, storePanel);
    action->setObjectName(name);
    menu->addAction(action);
    return action;
}

// The archive and settings commands that have no button of their own.
void VelloranController::wireStoreCommands()
{
    struct Command {
        QMenu* menu;
        const char* name;
        const char* title;
        void (VelloranController::*run)();
    };
    const Command commands[] = {
        {storeUi->menuVelloran, "saveSettingsCopy", "Save Settings Copy...", &VelloranController::saveSettingsCopy},
        {storeUi->menuVelloran, "replaceSettingsCopy", "Open Saved Settings...",
         &VelloranController::replaceSettingsCopy},
        {storeUi->menuVelloran, "resetPrefs", "Reset Preferences...", &VelloranController::resetPrefs},
        {storeUi->menuTools, "openMbox", "Import MBOX Files...", &VelloranController::openMbox},
        {storeUi->menuTools, "viewLogFile", "View Log File", &VelloranController::viewLogFile},
        {storeUi->menuTools, "viewDuplicateLog", "View Duplicates Log", &VelloranController::viewDuplicateLog},
        {storeUi->menuTools, "compactDB", "Compact Database...", &VelloranController::compactDB},
    };
    for (const Command& k : commands) {
        QAction* action = commandAction(k.menu, QString::fromLatin1(k.title), QString::fromLatin1(k.name));
        connect(action, &QAction::triggered, this, [this, run = k.run] { (this->*run)(); });
    }
}

void VelloranController::wireMenus()
{
    Ui::storePanel& ui = *storeUi;
    connect(ui.doAbout, &QAction::triggered, this, [this] { doAbout(); });
    connect(ui.checkVersion, &QAction::triggered, this, [this] { checkVersion(); });
    connect(ui.doPrefPanel, &QAction::triggered, this, [this] { doPrefPanel(selectedPrefTab()); });
    connect(ui.quitVelloran, &QAction::triggered, this, [this] { quitVelloran(); });
    connect(ui.debugItem, &QAction::triggered, this, [this] { setDebugLog(); });
    wireStoreCommands();
    for (QAction* top : ui.menubar->actions())
        if (QMenu* menu = top->menu()) connect(menu, &QMenu::aboutToShow, this, [this] { validateMenus(); });
    auto* watcher = new SelectionModelWatcher(*this, this);
    ui.storeTableView->installEventFilter(watcher);
    ui.storeTableView->viewport()->installEventFilter(watcher);
    watchResultsSelection();
}

bool VelloranController::validateMenuItem(const QAction* item) const
{
    const QString title = item->text();
    if (title == QLatin1String("this original email") || title == QLatin1String("all original email in list"))
        return origState != 0;
    if (title == QLatin1String("Saved Searches...")) return searchInList == 0;
    if (title == QLatin1String("View Raw Source")) return selectedTableRows().size() == 1;
    // A delete with nothing to act on would only ask.
    const QString name = item->objectName();
    if (name == QLatin1String("deleteSelected") || name == QLatin1String("deleteAttachments"))
        return !selectedTableRows().empty();
    if (name == QLatin1String("deleteAll")) return !resultRows.empty();
    return true;
}

void VelloranController::validateMenus()
{
    watchResultsSelection();
    validateActions(*this, storeUi->menubar->actions());
}

void VelloranController::watchResultsSelection()
{
    QItemSelectionModel* selection = storeUi->storeTableView->selectionModel();
    if (selection == watchedSelection) return;
    watchedSelection = selection;
    if (selection)
        connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { validateMenus(); });
    validateMenus();
}

void VelloranController::setDebugLog()
{
    // The menu's check mark has already flipped when the command arrives: debugLog says what was in force.
    if (!debugLog) {
        debugLog = true;
        const QString path = settingsUi->dbPath->text();
        tempFolder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    } else {
        debugLog = false;
        tempFolder = QDir::tempPath() + QStringLiteral("/velloran_") +
                     QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (QDir().mkpath(tempFolder)) ownWorkingFolders << tempFolder;  // removed at quit
    }
    storeUi->debugItem->setChecked(debugLog);
}

void VelloranController::doAbout()
{
    platform().about(QStringLiteral("About Velloran"),
                     QStringLiteral("<h3>Velloran</h3><p>An archive of your e-mail in one file of your own.</p>"
                                    "<p>Copyright \u00a9 2026 the Velloran developers. Velloran comes with no "
                                    "warranty; you may use, copy and share it.</p>"),
                     storePanel);
}

void VelloranController::checkVersion()
{
    platform().alert(QStringLiteral("Check for Updates"),
                     QStringLiteral("Velloran's updates come with the system's packages: the system's package "
                                    "manager installs them."),
                     AlertStyle::Informational, {QStringLiteral("OK")}, storePanel);
}

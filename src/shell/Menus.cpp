// The menu bar's commands of the shell, their access keys, the enabling of every menu item by its title, the
// Debug switch, About and Check for Updates.
#include "shell/AccessKeys.h"
#include "shell/Startup.h"
#include "shell/VelloranController.h"
#include "shell/WindowPlacement.h"

#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QAction>
#include <QActionEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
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

// Gives every item of a menu, and every title of the menu bar, an access key of its own, also to the items
// that are added later; the quit command stays the last item of its menu.
class AccessKeyKeeper : public QObject {
public:
    AccessKeyKeeper(QAction* quit, QObject* parent) : QObject(parent), quit_(quit) {}

    void watch(QWidget* menu)
    {
        menu->installEventFilter(this);
        giveKeys(menu);
        for (QAction* a : menu->actions())
            if (QMenu* sub = a->menu()) watch(sub);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ActionAdded) return false;
        auto* menu = static_cast<QWidget*>(watched);
        const QAction* added = static_cast<QActionEvent*>(event)->action();
        if (added != quit_ && menu->actions().contains(quit_) && menu->actions().constLast() != quit_) {
            menu->removeAction(quit_);
            menu->addAction(quit_);
        }
        if (QMenu* sub = added->menu()) watch(sub);
        giveKeys(menu);
        return false;
    }

private:
    static void giveKeys(QWidget* menu)
    {
        QList<QAction*> items;
        QStringList titles;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || a->text().isEmpty()) continue;
            items << a;
            titles << a->text();
        }
        const QStringList keyed = withAccessKeys(titles);
        for (qsizetype i = 0; i < items.size(); ++i)
            if (items[i]->text() != keyed[i]) items[i]->setText(keyed[i]);
    }

    QAction* quit_;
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
        {storeUi->menuVelloran, "saveSettingsCopy", "Save Settings &Copy...", &VelloranController::saveSettingsCopy},
        {storeUi->menuVelloran, "replaceSettingsCopy", "&Open Saved Settings...",
         &VelloranController::replaceSettingsCopy},
        {storeUi->menuVelloran, "resetPrefs", "&Reset Preferences...", &VelloranController::resetPrefs},
        {storeUi->menuTools, "openMbox", "Import MBOX Files...", &VelloranController::openMbox},
        {storeUi->menuTools, "viewLogFile", "View Log File", &VelloranController::viewLogFile},
        {storeUi->menuTools, "viewDuplicateLog", "View Duplicates Log", &VelloranController::viewDuplicateLog},
        {storeUi->menuTools, "compactDB", "Compact Database...", &VelloranController::compactDB},
    };
    // The settings commands join the Settings item, before the separator that sets Quit apart.
    const QList<QAction*> velloranItems = storeUi->menuVelloran->actions();
    const qsizetype quitAt = velloranItems.indexOf(storeUi->quitVelloran);
    QAction* const beforeQuit = quitAt > 0 && velloranItems[quitAt - 1]->isSeparator() ? velloranItems[quitAt - 1]
                                                                                      : storeUi->quitVelloran;
    for (const Command& k : commands) {
        QAction* action = commandAction(k.menu, QString::fromLatin1(k.title), QString::fromLatin1(k.name));
        if (k.menu == storeUi->menuVelloran && action != beforeQuit) {
            k.menu->removeAction(action);
            k.menu->insertAction(beforeQuit, action);
        }
        connect(action, &QAction::triggered, this, command(k.run));
    }
}

void VelloranController::wireMenus()
{
    Ui::storePanel& ui = *storeUi;
    connect(ui.doAbout, &QAction::triggered, this, command(&VelloranController::doAbout));
    connect(ui.checkVersion, &QAction::triggered, this, command(&VelloranController::checkVersion));
    connect(ui.doPrefPanel, &QAction::triggered, this, command([this] { doPrefPanel(selectedPrefTab()); }));
    connect(ui.quitVelloran, &QAction::triggered, this, &VelloranController::quitVelloran);
    // Long work holds the keyboard in its progress panel: the quit keys pressed there ask as the menu does.
    auto* quitFromPanel = new QAction(ProgressPanel);
    quitFromPanel->setObjectName(QStringLiteral("quitFromProgressPanel"));
    quitFromPanel->setShortcuts(ui.quitVelloran->shortcuts());
    ProgressPanel->addAction(quitFromPanel);
    connect(quitFromPanel, &QAction::triggered, this, &VelloranController::quitVelloran);
    connect(ui.debugItem, &QAction::triggered, this, [this] {
        // A refused switch leaves the check mark as it was.
        if (refuseWhileBusy()) storeUi->debugItem->setChecked(debugLog);
        else setDebugLog();
    });
    wireStoreCommands();
    // Items that other windows add later get their keys as they come.
    (new AccessKeyKeeper(ui.quitVelloran, this))->watch(ui.menubar);
    keepOnScreen(storePanel);
    // F10 opens the first menu, as on the rest of the desktop.
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), storePanel);
    connect(menuKey, &QShortcut::activated, this, [this] {
        if (const QList<QAction*> menus = storeUi->menubar->actions(); !menus.isEmpty())
            storeUi->menubar->setActiveAction(menus.first());
    });
    for (QAction* top : ui.menubar->actions())
        if (QMenu* menu = top->menu()) connect(menu, &QMenu::aboutToShow, this, [this] { validateMenus(); });
    auto* watcher = new SelectionModelWatcher(*this, this);
    ui.storeTableView->installEventFilter(watcher);
    ui.storeTableView->viewport()->installEventFilter(watcher);
    watchResultsSelection();
}

bool VelloranController::validateMenuItem(const QAction* item) const
{
    // Judged by the title as a person reads it, without its access-key marker.
    const QString title = withoutAccessKey(item->text());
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
    if (selection) {
        connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { validateMenus(); });
        // A new list (a reset of the model) drops the selection without telling the selection's listeners.
        if (const QAbstractItemModel* model = selection->model()) {
            connect(model, &QAbstractItemModel::modelReset, selection, [this] { validateMenus(); });
            connect(model, &QAbstractItemModel::layoutChanged, selection, [this] { validateMenus(); });
            connect(model, &QAbstractItemModel::rowsRemoved, selection, [this] { validateMenus(); });
        }
    }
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
        tempFolder = QDir::tempPath() + QLatin1Char('/') + workingFolderName(QCoreApplication::applicationPid());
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

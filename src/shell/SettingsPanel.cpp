// The settings panel: opening it on a toolbar tab with the values in force, sizing each tab, choosing the
// import folder, and closing it without saving.
#include "archiving/SourcesTableModel.h"
#include "shell/VelloranController.h"
#include "shell/WindowKeys.h"
#include "shell/WindowPlacement.h"

#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLayout>
#include <QLineEdit>
#include <QShortcut>
#include <QSizeGrip>
#include <QStackedWidget>
#include <QTableView>
#include <QToolBar>

#include <algorithm>
#include <functional>

namespace {

constexpr int kSourcesTab = 1;
constexpr int kPageCount = 5;
const QSize kTabMinimum(496, 421);

// Only the shown page counts for the panel's size: the others are laid out as if they had none.
void sizePagesFor(QStackedWidget* pages, int shown)
{
    for (int i = 0; i < pages->count(); ++i) {
        const QSizePolicy::Policy p = i == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        pages->widget(i)->setSizePolicy(p, p);
    }
    pages->setCurrentIndex(shown);
}

// The keys of tabbed windows across the desktop move between the pages: move(1) to the next, move(-1) back.
// Ctrl+Shift+Tab reaches a shortcut as Ctrl+Shift+Tab from the X server and as Ctrl+Shift+Backtab elsewhere.
void movePagesWithKeys(QWidget* panel, const std::function<void(int)>& move)
{
    const std::pair<int, QList<QKeySequence>> ways[] = {
        {1, {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}},
        {-1,
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
          QKeySequence(Qt::CTRL | Qt::Key_PageUp)}},
    };
    for (const auto& [step, keys] : ways) {
        auto* shortcut = new QShortcut(panel);
        shortcut->setKeys(keys);
        QObject::connect(shortcut, &QShortcut::activated, panel, [move, step = step] { move(step); });
    }
}

}  // namespace

void VelloranController::buildSettingsPanel()
{
    auto* tabs = new QActionGroup(settingsToolbar);
    tabs->setExclusive(true);
    for (QAction* a : settingsToolbar->actions()) tabs->addAction(a);
    settingsToolbar->setAccessibleName(QStringLiteral("Settings pages"));
    settingsUi->dbPath->setReadOnly(true);  // a path is chosen with New or Open, which open the file
    keepOnScreen(settingsPanel);
    closeWithKeys(settingsPanel, settingsUi->cancelPrefsButton);
    movePagesWithKeys(settingsPanel, [this](int step) {
        const int pages = std::min<int>(kPageCount, int(settingsToolbar->actions().size()));
        doPrefPanel((selectedPrefTab() + step + pages) % pages);
    });
}

void VelloranController::wireSettingsPanel()
{
    // A tab opens when its item becomes checked, whether clicked or toggled by an assistive tool. Checking
    // an item while the panel is closed (start-up does) only chooses the tab the next opening shows.
    for (QAction* a : settingsToolbar->actions())
        connect(a, &QAction::toggled, this, [this, a](bool on) {
            if (on && !prefTabSwitching && settingsPanel->isVisible() && !refuseWhileBusy())
                doPrefPanel(a->data().toInt());
            // One page is always marked: the item of the page shown stays on when it is clicked again.
            const QList<QAction*> items = settingsToolbar->actions();
            if (!on && std::none_of(items.begin(), items.end(), [](QAction* i) { return i->isChecked(); })) {
                prefTabSwitching = true;
                a->setChecked(true);
                prefTabSwitching = false;
            }
        });
    connect(storeUi->settingsButton, &QAbstractButton::clicked, this,
            command([this] { doPrefPanel(selectedPrefTab()); }));
    connect(settingsUi->importFolderButton, &QAbstractButton::clicked, this,
            command(&VelloranController::openImportFolderPath));
    // Cancel, Escape and the close button all reject the panel; Save leaves it open.
    disconnect(settingsUi->cancelPrefsButton, nullptr, settingsPanel, nullptr);
    connect(settingsUi->cancelPrefsButton, &QAbstractButton::clicked, this, [this] { cancelPrefs(); });
    connect(settingsPanel, &QDialog::rejected, this, [this] { dropPrefEdits(); });
}

void VelloranController::fillPrefPanel()
{
    Ui::settingsPanel& ui = *settingsUi;
    if (prefs.contains(QStringLiteral("dbPath"))) ui.dbPath->setText(prefs.string(QStringLiteral("dbPath")));
    ui.dbPath->setToolTip(ui.dbPath->text());
    showPrefValues();

    if (mailboxesState == 0) {
        getAccounts();
    } else if (!mailboxListCurrent) {
        getMailboxNames();
        mailboxListCurrent = 1;
    }
    const QStringList& saved = mailboxesState ? selectedMailboxes : selectedAccounts;
    if (!saved.isEmpty()) {
        ui.selectAcctsTableView->clearSelection();
        std::vector<AcctsRow>& shown = mailboxesState ? mailboxRows : accountRows;
        for (size_t i = 0; i < sourceRows.size(); ++i) {
            const int check = saved.contains(sourceRows[i].acctDesc) ? 1 : 0;
            sourceRows[i].acctCheck = check;
            if (i < shown.size()) shown[i].acctCheck = check;
        }
    }
    sourcesModel->reload();
}

void VelloranController::doPrefPanel(int tab)
{
    Ui::settingsPanel& ui = *settingsUi;
    if (!settingsPanel->isVisible()) fillPrefPanel();

    const QList<QAction*> items = settingsToolbar->actions();
    if (tab >= 0 && tab < std::min<int>(kPageCount, int(items.size()))) {
        const QRect before = settingsPanel->geometry();
        const bool wasVisible = settingsPanel->isVisible();
        if (wasVisible && ui.settingsPages->currentIndex() == kSourcesTab) {
            sourcesTabWidth = settingsPanel->width();
            sourcesTabHeight = settingsPanel->height();
        }
        prefTabSwitching = true;  // the item's own toggle would open the tab a second time
        items[tab]->setChecked(true);
        prefTabSwitching = false;
        sizePagesFor(ui.settingsPages, tab);
        settingsPanel->setWindowTitle(items[tab]->text());
        if (tab == kSourcesTab && mailboxesState && !mailboxListCurrent) {
            getMailboxNames();
            mailboxListCurrent = 1;
        }

        // Lift the old limits first, so that the layout reports the page's own size. A font change of the
        // desktop reaches a hidden window late, and the layouts of a page (a row of buttons within the page's
        // grid) may still hold the sizes its controls had before: the font is taken now and everything is
        // measured anew.
        settingsPanel->setMinimumSize(0, 0);
        settingsPanel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationFontChange);
        for (QWidget* control : settingsPanel->findChildren<QWidget*>()) control->updateGeometry();
        for (QLayout* inner : settingsPanel->findChildren<QLayout*>()) inner->invalidate();
        settingsPanel->layout()->invalidate();
        settingsPanel->layout()->activate();
        QSize size = settingsPanel->sizeHint().expandedTo(settingsPanel->minimumSizeHint());
        if (tab != 0) size = size.expandedTo(kTabMinimum);
        if (tab == kSourcesTab) {
            if (sourcesTabWidth > 0) size = QSize(sourcesTabWidth, sourcesTabHeight).expandedTo(kTabMinimum);
            settingsPanel->setMinimumSize(kTabMinimum);
            settingsPanel->setSizeGripEnabled(true);
            if (auto* grip = settingsPanel->findChild<QSizeGrip*>()) grip->setAccessibleName(QStringLiteral("Resize"));
        } else {
            settingsPanel->setFixedSize(size);
            settingsPanel->setSizeGripEnabled(false);
        }
        // The left and top edges stay where they were; the panel grows or shrinks at the bottom and right.
        if (wasVisible)
            settingsPanel->setGeometry(QRect(before.topLeft(), size));
        else
            settingsPanel->resize(size);
    }

    settingsPanel->show();
    settingsPanel->raise();
    settingsPanel->activateWindow();
}

int VelloranController::selectedPrefTab() const
{
    for (QAction* a : settingsToolbar->actions())
        if (a->isChecked()) return a->data().toInt();
    return 0;
}

void VelloranController::cancelPrefs() { settingsPanel->reject(); }

void VelloranController::keepPrefsInForce()
{
    prefsInForce.mailboxesState = mailboxesState;
    prefsInForce.postbox = postbox;
    prefsInForce.selectedAccounts = selectedAccounts;
    prefsInForce.selectedMailboxes = selectedMailboxes;
}

void VelloranController::dropPrefEdits()
{
    // The source choices change their variables as they are clicked: they go back as well.
    const bool modeChanged = mailboxesState != prefsInForce.mailboxesState || postbox != prefsInForce.postbox;
    mailboxesState = prefsInForce.mailboxesState;
    postbox = prefsInForce.postbox;
    selectedAccounts = prefsInForce.selectedAccounts;
    selectedMailboxes = prefsInForce.selectedMailboxes;
    if (modeChanged) {
        if (mailboxesState == 0)
            getAccounts();
        else
            mailboxListCurrent = 0;  // the list shown was the accounts': the next opening finds the mailboxes
    }
    if (prefs.contains(QStringLiteral("dbPath")))
        settingsUi->dbPath->setText(prefs.string(QStringLiteral("dbPath")));
    showPrefValues();
}

void VelloranController::openImportFolderPath()
{
    if (refuseWhileBusy()) return;
    OpenPanelOptions options;
    options.title = QStringLiteral("Choose an import email folder");
    options.prompt = QStringLiteral("Choose");
    options.chooseFiles = false;
    options.chooseFolders = true;
    options.multiple = false;
    const QStringList paths = choosePathsBeforeWork(options, settingsPanel);
    if (paths.isEmpty() || paths.first().isEmpty()) return;
    if (refuseUnsafeImportFolder(paths.first(), settingsPanel)) return;

    settingsUi->importFolderTextField->setText(paths.first());
    importFolderPath = paths.first();
    saveSettings();
    getSettings();
    keepPrefsInForce();
    doPrefPanel(selectedPrefTab());
}

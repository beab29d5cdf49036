// The menu bar: items judged by title, the fonts, the Debug switch, the getting-started window, About and
// Check for Updates.
#include "shell/AccessKeys.h"
#include "HangGuard.h"
#include "shell/VelloranController.h"
#include "store/PropertyList.h"

#include "PlatformDouble.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"
#include "ui_splashScreen.h"
#include "ui_storePanel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFontDialog>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>

namespace {

// Reads the stored preference list. If it cannot be read, an empty map is returned, so value()
// lookups give invalid variants and the checks below fail instead of crashing.
QVariantMap storedPrefs(const QString& path)
{
    bool ok = false;
    const QVariant v = PropertyList::readFile(path, &ok);
    return ok ? v.toMap() : QVariantMap();
}

class Menus : public ::testing::Test {
protected:
    // The mail folder is made before openDatabase runs, so the archive can be created inside it.
    // Alerts from start-up are cleared so each test sees only its own.
    void SetUp() override
    {
        c = std::make_unique<VelloranController>(platform, QStringList{"/usr/bin/velloran"});
        c->settingsUi->dbPath->setText(home.file("mail/mail.db"));
        QDir().mkpath(home.file("mail"));
        c->openDatabase();
        c->getPrefs();
        platform.alerts.clear();
    }
    void TearDown() override
    {
        // Removes the working folder only when it lies under the system temp folder with the
        // velloran_ prefix. When the debug log is on, the working folder is the archive's own
        // folder, and it must stay.
        if (c && c->tempFolder.startsWith(QDir::tempPath() + "/velloran_")) QDir(c->tempFolder).removeRecursively();
    }

    Ui::storePanel& ui() { return *c->storeUi; }

    // Clears the selection, then selects each listed row in full. An empty list leaves nothing
    // selected.
    void selectRows(std::initializer_list<int> rows)
    {
        QTableView* view = ui().storeTableView;
        view->clearSelection();
        for (int r : rows)
            view->selectionModel()->select(view->model()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Emits aboutToShow without popping the menu up, which runs whatever the controller does when
    // a menu opens.
    void showMenu(QMenu* menu) { emit menu->aboutToShow(); }

    TestHome home;
    PlatformDouble platform;
    std::unique_ptr<VelloranController> c;
};

}  // namespace

// The controller finds these items by their title. Each title must match once the access-key
// marker is stripped, and each item must sit in the menu given.
TEST_F(Menus, ItemsSitInTheirMenusWithTheTitlesTheCodeCompares)
{
    struct Item {
        QMenu* menu;
        QAction* action;
        const char* title;
    };
    const Item items[] = {
        {ui().menuSave, ui().saveOrigSelected, "this original email"},
        {ui().menuSave, ui().saveOrigAll, "all original email in list"},
        {ui().menuSearch, ui().showSavedSearches, "Saved Searches..."},
        {ui().menuMessage, ui().viewOrig, "View Raw Source"},
        {ui().menuDebug, ui().debugItem, "Debug Log"},
        {ui().menuHelp, ui().showSplashScreen, "Getting Started"},
    };
    for (const Item& i : items) {
        EXPECT_EQ(withoutAccessKey(i.action->text()), QString::fromUtf8(i.title));
        EXPECT_TRUE(i.menu->actions().contains(i.action)) << i.title;
    }
    for (QAction* a : {ui().doAbout, ui().checkVersion, ui().doPrefPanel, ui().quitVelloran})
        EXPECT_TRUE(ui().menuVelloran->actions().contains(a)) << a->text().toStdString();
    for (QAction* a : {ui().setListFont, ui().setBodyFont, ui().defaultFont})
        EXPECT_TRUE(ui().menuFont->actions().contains(a)) << a->text().toStdString();
    // The Debug Log item is checkable because it works as an on/off switch.
    EXPECT_TRUE(ui().debugItem->isCheckable());
}

TEST_F(Menus, ItemsAreJudgedByTitleWhenAMenuOpensAndWhenTheSelectionChanges)
{
    // The model is parented to the table view, so it is deleted along with the view.
    auto* model = new QStandardItemModel(3, 2, ui().storeTableView);
    ui().storeTableView->setModel(model);
    // An item that another part adds later, in code, is judged by its title as well.
    QAction* later = ui().menuTools->addAction(QStringLiteral("Saved Searches..."));
    // An item whose title the controller does not judge must stay enabled in every case below.
    QAction* plain = ui().menuTools->addAction(QStringLiteral("Statistics..."));

    // rows is the selection, searchInList and origState are set on the controller, and the three
    // booleans are the expected enabled states.
    struct Case {
        std::vector<int> rows;
        int searchInList, origState;
        bool viewOrig, savedSearches, orig;
    };
    // View Raw Source is on only when exactly one row is selected. Saved Searches is off when
    // searchInList is 1. Both save-original items follow origState. For example, {2} with
    // searchInList 1 and origState 0 gives viewOrig true and the other two false.
    const Case cases[] = {
        {{}, 0, 1, false, true, true},
        {{1}, 0, 1, true, true, true},
        {{0, 2}, 1, 1, false, false, true},
        {{2}, 1, 0, true, false, false},
    };
    for (const Case& k : cases) {
        c->searchInList = k.searchInList;
        c->origState = k.origState;
        ui().storeTableView->clearSelection();
        for (int r : k.rows)
            ui().storeTableView->selectionModel()->select(model->index(r, 0),
                                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Opens every menu under the menu bar, so whatever runs on opening a menu has judged all
        // the items before the checks.
        for (QMenu* m : ui().menubar->findChildren<QMenu*>()) showMenu(m);
        // The trace names only the row count. The cases differ in more than that, so a failure
        // report points to a case only roughly.
        const std::string trace = std::to_string(k.rows.size()) + " rows";
        EXPECT_EQ(ui().viewOrig->isEnabled(), k.viewOrig) << trace;
        EXPECT_EQ(ui().showSavedSearches->isEnabled(), k.savedSearches) << trace;
        EXPECT_EQ(later->isEnabled(), k.savedSearches) << trace;
        EXPECT_EQ(ui().saveOrigSelected->isEnabled(), k.orig) << trace;
        EXPECT_EQ(ui().saveOrigAll->isEnabled(), k.orig) << trace;
        EXPECT_TRUE(plain->isEnabled());
        EXPECT_TRUE(ui().doAbout->isEnabled());
    }

    // Without opening a menu: the shortcut follows the selection at once.
    selectRows({0, 1});
    EXPECT_FALSE(ui().viewOrig->isEnabled());
    selectRows({1});
    EXPECT_TRUE(ui().viewOrig->isEnabled());

    // A new list model (a new selection model) is followed too, once the table is used.
    auto* other = new QStandardItemModel(2, 2, ui().storeTableView);
    ui().storeTableView->setModel(other);
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(ui().storeTableView, &focus);
    selectRows({0, 1});
    EXPECT_FALSE(ui().viewOrig->isEnabled());
    selectRows({0});
    EXPECT_TRUE(ui().viewOrig->isEnabled());
}

TEST_F(Menus, ViewRawSourceFollowsANewListWithoutAMenuOpening)
{
    auto* model = new QStandardItemModel(3, 2, ui().storeTableView);
    ui().storeTableView->setModel(model);
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(ui().storeTableView, &focus);
    selectRows({1});
    ASSERT_TRUE(ui().viewOrig->isEnabled());

    // A new list (Browse, a search) resets the model: the selection goes without a selection change.
    model->clear();
    EXPECT_FALSE(ui().viewOrig->isEnabled());
    model->setRowCount(2);
    model->setColumnCount(2);
    selectRows({0});
    ASSERT_TRUE(ui().viewOrig->isEnabled());
    // Removing the selected rows must also turn View Raw Source off.
    model->removeRows(0, 2);
    EXPECT_FALSE(ui().viewOrig->isEnabled());
}

TEST_F(Menus, EveryTitleAndItemHasAnAccessKeyOfItsOwnAndQuitComesLast)
{
    // An item another window adds later gets a key of its own as well.
    QAction* later = ui().menuTools->addAction(QStringLiteral("Tidy Up"));
    // Checks one level of items. Every item that is not a separator needs an access key, and no
    // two items in the same list may share one.
    auto keysOf = [](const QList<QAction*>& actions, const QString& where) {
        QSet<QChar> keys;
        for (QAction* a : actions) {
            if (a->isSeparator()) continue;
            const QChar key = accessKeyOf(a->text());
            EXPECT_FALSE(key.isNull()) << where.toStdString() << ": " << a->text().toStdString();
            EXPECT_FALSE(keys.contains(key)) << where.toStdString() << ": " << a->text().toStdString();
            keys.insert(key);
        }
    };
    keysOf(ui().menubar->actions(), QStringLiteral("menu bar"));
    int menus = 0;
    // Every top-level item must own a menu. Empty menus are skipped in the count, so at least
    // eight menus must hold items.
    for (QAction* top : ui().menubar->actions()) {
        QMenu* menu = top->menu();
        ASSERT_NE(menu, nullptr);
        keysOf(menu->actions(), withoutAccessKey(menu->title()));
        menus += menu->actions().isEmpty() ? 0 : 1;
    }
    EXPECT_GE(menus, 8);
    EXPECT_FALSE(accessKeyOf(later->text()).isNull());
    EXPECT_EQ(accessKeyOf(ui().menuVelloran->title()), QChar(u'v'));
    EXPECT_EQ(accessKeyOf(ui().menuSearch->title()), QChar(u's'));
    // The shortcuts stay as they were.
    EXPECT_EQ(ui().quitVelloran->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(ui().viewOrig->shortcut(), QKeySequence(QStringLiteral("Ctrl+U")));
    EXPECT_EQ(ui().doPrefPanel->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));

    // Quit is the last item of the program's menu, and it stays last even when an item is added
    // afterwards.
    EXPECT_EQ(ui().menuVelloran->actions().constLast(), ui().quitVelloran);
    ui().menuVelloran->addAction(QStringLiteral("Something Added Later"));
    EXPECT_EQ(ui().menuVelloran->actions().constLast(), ui().quitVelloran);
}

TEST_F(Menus, AltAndTheKeyOrF10OpenTheMenus)
{
    // Key clicks only reach a window that is really active, so the panel is shown and the test
    // waits for activation. kHangGuardMs bounds every wait.
    c->storePanel->show();
    c->storePanel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->storePanel, kHangGuardMs));
    struct Case {
        QKeyCombination key;
        QMenu* menu;
    };
    const Case cases[] = {
        {QKeyCombination(Qt::ALT, Qt::Key_S), ui().menuSearch},
        {QKeyCombination(Qt::Key_F10), ui().menuVelloran},
    };
    for (const Case& k : cases) {
        QTest::keyClick(ui().storeTableView, k.key.key(), k.key.keyboardModifiers());
        EXPECT_TRUE(QTest::qWaitFor([&] { return k.menu->isVisible(); }, kHangGuardMs)) << k.menu->title().toStdString();
        // Closing the menu and clearing the menu bar's active item lets the next key start from a
        // menu bar that is not active.
        k.menu->close();
        ui().menubar->setActiveAction(nullptr);
    }
    c->storePanel->hide();
}

TEST_F(Menus, ListFontSetsTheCellsAndTheRowHeight)
{
    ui().setListFont->trigger();
    // Set List Font sets fontTarget to 1 and shows the font panel. Accepting the panel applies the
    // chosen font to that target.
    EXPECT_EQ(c->fontTarget, 1);
    ASSERT_TRUE(c->fontPanel->isVisible());
    const QFont big(QStringLiteral("DejaVu Sans"), 14);
    c->fontPanel->setCurrentFont(big);
    c->fontPanel->accept();

    EXPECT_EQ(c->listFont.pointSizeF(), 14.0);
    EXPECT_EQ(ui().storeTableView->font().pointSizeF(), 14.0);
    // The row height is the font's line spacing plus 2, rounded. For example, a line spacing of
    // 20.4 gives 22.4, which rounds to 22.
    EXPECT_EQ(ui().storeTableView->verticalHeader()->defaultSectionSize(),
              qRound(QFontMetricsF(c->listFont).lineSpacing() + 2.0));
    const QVariantMap stored = storedPrefs(home.file("Library/Preferences/org.velloran.Velloran.plist"));
    // The list font is stored as a map, and its size is kept under NSFontSizeAttribute.
    EXPECT_EQ(stored.value("listFont").toMap().value("NSFontSizeAttribute").toDouble(), 14.0);

    // The message font goes to the message and raw-source views, and leaves the list alone.
    ui().setBodyFont->trigger();
    c->fontPanel->setCurrentFont(QFont(QStringLiteral("DejaVu Serif"), 16));
    c->fontPanel->accept();
    EXPECT_EQ(ui().bodyTextView->font().pointSizeF(), 16.0);
    EXPECT_EQ(c->bodyFont.pointSizeF(), 16.0);
    EXPECT_EQ(c->listFont.pointSizeF(), 14.0);
}

TEST_F(Menus, FontPickBeforeAnyTargetChangesNoFontButSaves)
{
    const QFont list = c->listFont, body = c->bodyFont;
    const QString prefsPath = home.file("Library/Preferences/org.velloran.Velloran.plist");
    // The preference file is removed first, so finding it again after accept proves that a save
    // happened.
    QFile::remove(prefsPath);
    // Default Font leaves fontTarget at 0. Accepting a 30-point font then changes neither the list
    // font nor the body font.
    ui().defaultFont->trigger();
    EXPECT_EQ(c->fontTarget, 0);
    c->fontPanel->setCurrentFont(QFont(QStringLiteral("DejaVu Sans"), 30));
    c->fontPanel->accept();
    EXPECT_EQ(c->listFont, list);
    EXPECT_EQ(c->bodyFont, body);
    EXPECT_TRUE(QFile::exists(prefsPath));
}

TEST_F(Menus, DebugLogMovesTheWorkingFolder)
{
    // The archive path need not exist. Turning the debug log on only makes the working folder the
    // archive's folder, with a trailing slash.
    c->settingsUi->dbPath->setText(QStringLiteral("/Users/me/mail/mail.db"));
    ui().debugItem->trigger();  // the check mark flips before the command runs
    EXPECT_TRUE(c->debugLog);
    EXPECT_TRUE(ui().debugItem->isChecked());
    EXPECT_EQ(c->tempFolder, QStringLiteral("/Users/me/mail/"));

    ui().debugItem->trigger();
    EXPECT_FALSE(c->debugLog);
    EXPECT_FALSE(ui().debugItem->isChecked());
    // Turning the debug log off makes a fresh, empty folder under the system temp folder with the
    // velloran_ prefix.
    EXPECT_TRUE(c->tempFolder.startsWith(QDir::tempPath() + "/velloran_"));
    EXPECT_TRUE(QDir(c->tempFolder).exists());
    EXPECT_TRUE(QDir(c->tempFolder).isEmpty());
    const QString first = c->tempFolder;
    // Switching on and off again gives a different folder from the first. TearDown removes only
    // the current folder, so the first one is removed here.
    c->setDebugLog();
    c->setDebugLog();
    EXPECT_NE(c->tempFolder, first);
    QDir(first).removeRecursively();
}

TEST_F(Menus, GuideLoadsOnceWhileShownAndDoneStoresTheCheckBox)
{
    ui().showSplashScreen->trigger();
    ASSERT_TRUE(c->splashScreen->isVisible());
    EXPECT_EQ(c->splashScreen->windowTitle(), "Getting Started");
    QPdfDocument* document = c->guideDocument;
    // The guide may still be loading when the window appears, so the test waits for a status
    // change only if it is not already Ready.
    if (document->status() != QPdfDocument::Status::Ready) {
        QSignalSpy ready(document, &QPdfDocument::statusChanged);
        ASSERT_TRUE(ready.wait(kHangGuardMs));
    }
    EXPECT_EQ(document->status(), QPdfDocument::Status::Ready);
    EXPECT_GE(document->pageCount(), 1);
    EXPECT_TRUE(document->getAllText(0).text().contains("Getting Started"));

    // The buffer that holds the loaded guide is a child of the document. The same buffer after the
    // second trigger shows that the guide was not loaded again.
    const QBuffer* loaded = document->findChild<QBuffer*>();
    ui().showSplashScreen->trigger();  // already shown: not loaded again
    EXPECT_EQ(document->findChild<QBuffer*>(), loaded);

    const QString prefsPath = home.file("Library/Preferences/org.velloran.Velloran.plist");
    // Clicking Done with the box checked, then unchecked, hides the window each time and stores 1
    // or 0 under showOnStartupState.
    for (const bool show : {true, false}) {
        c->showSplashScreen();
        c->splashUi->showOnStartupCheck->setChecked(show);
        c->splashUi->doneGettingStartedButton->click();
        EXPECT_FALSE(c->splashScreen->isVisible());
        EXPECT_EQ(storedPrefs(prefsPath).value("showOnStartupState").toInt(), show ? 1 : 0);
    }
}

TEST_F(Menus, AboutAndUpdatesGoThroughThePlatform)
{
    ui().doAbout->trigger();
    ASSERT_EQ(platform.abouts.size(), 1);
    EXPECT_EQ(platform.abouts[0].first, "About Velloran");
    EXPECT_TRUE(platform.abouts[0].second.contains("Velloran"));

    ui().checkVersion->trigger();
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, "Check for Updates");
    EXPECT_TRUE(platform.alerts[0].text.contains("system's packages"));
    EXPECT_EQ(platform.alerts[0].style, AlertStyle::Informational);

    ui().doPrefPanel->trigger();
    EXPECT_TRUE(c->settingsPanel->isVisible());
    EXPECT_EQ(c->settingsPanel->windowTitle(), "General");
}

// The settings panel as the user opens, edits, switches and closes it.
#include "shell/AccessKeys.h"
#include "shell/Matrix.h"
#include "shell/VelloranController.h"
#include "store/PropertyList.h"

#include "PlatformDouble.h"
#include "StartingFixture.h"
#include "TestHelpers.h"
#include "TestHome.h"
#include "ui_createDbFilePanel.h"
#include "ui_settingsPanel.h"
#include "ui_splashScreen.h"
#include "ui_tagRulesSheet.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QFontDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolBar>

#include <functional>

namespace {

// Reads the stored property list at path. A file that cannot be read and a top level that is not a
// dictionary both come back as an empty map, so callers cannot tell them apart from a file with no
// keys.
QVariantMap storedPrefs(const QString& path)
{
    bool ok = false;
    const QVariant v = PropertyList::readFile(path, &ok);
    return ok ? v.toMap() : QVariantMap();
}

// Collects the settings table as column name to text. Each value is taken as UTF-8 text, so
// numbers compare as strings such as "1" or "3". If the table held more than one row, a later row
// would overwrite the columns of an earlier one.
QVariantMap settingsRow(Database& db)
{
    QVariantMap row;
    db.exec(QStringLiteral("SELECT * FROM settings"), [&](const Row& r) {
        for (int i = 0; i < r.count; ++i) row[QString::fromUtf8(r.names[i])] = QString::fromUtf8(r.bytes(i));
        return 0;
    });
    return row;
}

// Every field, pop-up, stepper, date field and table of a window must have a name a screen reader can read.
QStringList unnamedControls(QWidget* window)
{
    // Holds the object names of the controls that have neither an accessible name nor a label
    // whose buddy they are. A control with an empty object name still adds an entry, as an empty
    // string.
    QStringList unnamed;
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    // A label names a control only through its buddy. A label that merely sits beside the control
    // does not count.
    auto hasLabel = [&](QWidget* w) {
        return std::any_of(labels.begin(), labels.end(), [w](QLabel* l) { return l->buddy() == w; });
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Only these four kinds are checked. Buttons and check boxes are left out, since they
        // carry their own text.
        const bool control = qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractItemView*>(w);
        // QHeaderView is itself a QAbstractItemView, so without this skip every table header would
        // be reported. Children of a line edit are skipped as parts of that field.
        if (!control || qobject_cast<QLineEdit*>(w->parentWidget()) || qobject_cast<QHeaderView*>(w)) continue;
        if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget()))
            continue;  // the editor inside a spin box or pop-up is named through it
        if (w->accessibleName().isEmpty() && !hasLabel(w)) unnamed << w->objectName();
    }
    // An empty list means every checked control can be read out. The callers compare against
    // QStringList() so that the names of any failures show in the message.
    return unnamed;
}

// The access key of every control of the panel that shows while the page is shown, the page buttons included.
QList<QChar> accessKeysWithPage(QWidget* panel, QStackedWidget* pages, int page)
{
    // Widgets outside the stacked pages, such as the toolbar page buttons and the panel's own
    // buttons, are always kept. Widgets inside the stack count only when they sit on the given
    // page.
    QList<QChar> keys;
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        // Controls on the other pages are hidden while this page shows. Their keys may therefore
        // repeat keys of this page without a clash.
        if (pages->isAncestorOf(w) && !pages->widget(page)->isAncestorOf(w)) continue;
        QString text;
        // Only three sources carry an access key: a button's text, a label that has a buddy (its
        // key moves focus to the buddy), and the title of a checkable group box.
        if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(w); label && label->buddy()) text = label->text();
        else if (auto* box = qobject_cast<QGroupBox*>(w); box && box->isCheckable()) text = box->title();
        // accessKeyOf gives a null QChar for text without a key, and such text adds nothing.
        // Duplicates are kept on purpose, so the caller can count each key.
        if (const QChar key = accessKeyOf(text); !key.isNull()) keys << key;
    }
    return keys;
}

// Each test gets its own temporary home, a platform double that records panels and alerts, and a
// fresh controller on archive.db in that home.
class SettingsPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The second argument is given as the command line, with the program path first.
        c = std::make_unique<VelloranController>(platform, QStringList{"/usr/bin/velloran"});
        // The path goes into the settings field before openDatabase. This makes the controller
        // open the archive inside the test home.
        c->settingsUi->dbPath->setText(dbPath);
        c->openDatabase();
        // Loading and then saving the preferences writes the prefs file and settings row once.
        // Tests that compare against the stored state therefore start from a baseline that exists.
        c->getPrefs();
        c->savePreferences();
        // Any alerts raised while opening are dropped, so each test sees only the alerts its own
        // steps raise.
        platform.alerts.clear();
    }

    Ui::settingsPanel& ui() { return *c->settingsUi; }

    // Members are built in the order declared, so home exists before dbPath and prefsPath call
    // home.file. They are destroyed in reverse order, so the controller goes before the platform
    // and home it was built with.
    TestHome home;
    PlatformDouble platform;
    std::unique_ptr<VelloranController> c;
    QString dbPath = home.file("archive.db");
    QString prefsPath = home.file("Library/Preferences/org.velloran.Velloran.plist");
};

}  // namespace

TEST_F(SettingsPanel, OpeningTicksExactlyTheSavedAccounts)
{
    // Five accounts in the version 10 layout, each with one message file. mailStoreVersion is set
    // to 10 to match the V10 folder.
    for (const char* account : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"})
        home.write(QStringLiteral("Library/Mail/V10/%1/INBOX.mbox/1/Data/Messages/1.emlx").arg(account), "x");
    c->mailStoreVersion = 10;
    c->getAccounts();
    ASSERT_EQ(c->sourceRows.size(), 5u);
    // Only the second and fourth rows are saved as selected, so the ticks must come from
    // selectedAccounts and not from every row found.
    c->selectedAccounts = {c->sourceRows[1].acctDesc, c->sourceRows[3].acctDesc};

    // Page 1 is Sources, as the window title checked below confirms.
    c->doPrefPanel(1);
    std::vector<int> checks;
    for (const AcctsRow& row : c->sourceRows) checks.push_back(row.acctCheck);
    EXPECT_EQ(checks, (std::vector<int>{0, 1, 0, 1, 0}));
    const QAbstractItemModel* model = ui().selectAcctsTableView->model();
    // The table shows the ticks through column 0's check state. A row that is ticked in sourceRows
    // must read Qt::Checked there, and an unticked one Qt::Unchecked.
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(model->index(r, 0).data(Qt::CheckStateRole).toInt(), checks[size_t(r)] ? Qt::Checked : Qt::Unchecked);
    EXPECT_TRUE(c->settingsPanel->isVisible());
    EXPECT_EQ(c->settingsPanel->windowTitle(), "Sources");
}

TEST_F(SettingsPanel, ReopeningWhileOpenKeepsEditsAndTabsSizeThemselves)
{
    // Page 0, General, has a fixed size: equal minimum and maximum and no size grip. Sources is
    // resizable.
    c->doPrefPanel(0);
    EXPECT_EQ(c->settingsPanel->windowTitle(), "General");
    EXPECT_EQ(c->settingsPanel->minimumSize(), c->settingsPanel->maximumSize());  // fixed
    EXPECT_FALSE(c->settingsPanel->isSizeGripEnabled());
    // The top edge is recorded once. Every later page switch must keep it, while the height of the
    // panel changes.
    c->settingsPanel->move(100, 150);
    const int top = c->settingsPanel->geometry().top();

    ui().attachSizeTextField->setText("7.5");
    ui().indexToCheck->setChecked(true);
    // Asking for the panel while it is already open must not reload it. The edits made just before
    // (7.5 and the ticked box) are checked at the end.
    c->doPrefPanel(0);  // the Settings command again
    c->settingsToolbar->actions()[1]->trigger();  // the Sources tab
    EXPECT_EQ(c->settingsPanel->windowTitle(), "Sources");
    EXPECT_EQ(ui().settingsPages->currentWidget(), ui().accountsView);
    // Sources has a fixed least size of 496 by 421 but no practical maximum, so it can be widened.
    EXPECT_EQ(c->settingsPanel->minimumSize(), QSize(496, 421));
    EXPECT_GT(c->settingsPanel->maximumWidth(), 10000);
    EXPECT_TRUE(c->settingsPanel->isSizeGripEnabled());
    EXPECT_GE(c->settingsPanel->width(), 496);
    EXPECT_EQ(c->settingsPanel->geometry().top(), top);

    // Tab 0 comes last, so the loop also goes back to General from a taller page. Tab 0 is left
    // out of the height check because its fixed size is its own.
    for (int tab : {2, 3, 4, 0}) {
        c->settingsToolbar->actions()[tab]->trigger();
        EXPECT_EQ(c->settingsPanel->windowTitle(), c->settingsToolbar->actions()[tab]->text());
        EXPECT_EQ(c->settingsPanel->minimumSize(), c->settingsPanel->maximumSize()) << tab;
        if (tab != 0) {
            EXPECT_GE(c->settingsPanel->height(), 421) << tab;
        }
        EXPECT_FALSE(c->settingsPanel->isSizeGripEnabled());
        EXPECT_EQ(c->settingsPanel->geometry().top(), top) << tab;
    }
    // Only one tab is chosen at a time.
    int checked = 0;
    // isChecked converts to 0 or 1, so this sum counts the checked toolbar actions.
    for (QAction* a : c->settingsToolbar->actions()) checked += a->isChecked();
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(ui().attachSizeTextField->text(), "7.5");
    EXPECT_TRUE(ui().indexToCheck->isChecked());
}

TEST_F(SettingsPanel, ChosenImportFolderIsStoredBeforeSave)
{
    c->doPrefPanel(0);
    ui().attachSizeTextField->setText("3");
    // One answer is queued for the open panel. The chooser returns the Import folder in the home.
    platform.openAnswers.enqueue({home.file("Import")});
    c->openImportFolderPath();
    // The chooser must be a folder chooser, not a file chooser, with this title and prompt.
    ASSERT_EQ(platform.openPanels.size(), 1);
    EXPECT_EQ(platform.openPanels[0].title, "Choose an import email folder");
    EXPECT_EQ(platform.openPanels[0].prompt, "Choose");
    EXPECT_TRUE(platform.openPanels[0].chooseFolders);
    EXPECT_FALSE(platform.openPanels[0].chooseFiles);
    EXPECT_EQ(ui().importFolderTextField->text(), home.file("Import"));
    EXPECT_EQ(c->importFolderPath, home.file("Import"));
    // The chosen folder is in the settings row right away, before any Save. The unsaved size field
    // that was typed, "3", is stored with it.
    const QVariantMap row = settingsRow(c->archiveDb);
    EXPECT_EQ(row.value("importFolderPath"), home.file("Import"));
    EXPECT_EQ(row.value("attachSize"), "3");  // the size fields are stored as they stand
    EXPECT_TRUE(platform.alerts.isEmpty());

    // No second answer is queued, so the double acts as if the user cancelled. The folder chosen
    // before must stay, in both the member and the row.
    c->openImportFolderPath();  // cancelled
    EXPECT_EQ(c->importFolderPath, home.file("Import"));
    EXPECT_EQ(settingsRow(c->archiveDb).value("importFolderPath"), home.file("Import"));
}

// The import folder's field can be typed into: Save stores what it shows, as it stores the size fields, and
// refuses a typed folder that the chooser would refuse.
TEST_F(SettingsPanel, SaveStoresTheTypedImportFolder)
{
    const QString typed = home.file("Typed Import");
    // The typed folder is created first. A folder that does not exist could be refused for that
    // reason alone, and that is not what this part tests.
    QDir().mkpath(typed);
    c->doPrefPanel(0);
    ui().importFolderCheck->setChecked(true);
    ui().importFolderTextField->setText(typed);
    ui().savePrefsButton->click();
    EXPECT_EQ(platform.alertTitles(), QStringList{"Settings Saved"});
    EXPECT_TRUE(ui().importFolderCheck->isChecked());
    QVariantMap row = settingsRow(c->archiveDb);
    EXPECT_EQ(row.value("importFolderState").toString().toStdString(), std::string("1"));
    EXPECT_EQ(row.value("importFolderPath").toString().toStdString(), typed.toStdString());

    // Saving again with nothing changed must keep the state "1" and the path. Both are read back
    // from the database.
    ui().savePrefsButton->click();  // a second save keeps it
    row = settingsRow(c->archiveDb);
    EXPECT_EQ(row.value("importFolderState").toString().toStdString(), std::string("1"));
    EXPECT_EQ(row.value("importFolderPath").toString().toStdString(), typed.toStdString());
    EXPECT_EQ(c->importFolderPath.toStdString(), typed.toStdString());

    // The home folder holds the archive: typed, it is refused as chosen, and nothing is saved.
    platform.alerts.clear();
    // The home folder contains archive.db. Typed into the field, it must raise the same refusal
    // the chooser gives, leave the stored path as it was, and keep the panel open.
    ui().importFolderTextField->setText(home.path());
    ui().savePrefsButton->click();
    EXPECT_EQ(platform.alertTitles(), QStringList{"Unsafe Import Folder"});
    EXPECT_EQ(settingsRow(c->archiveDb).value("importFolderPath").toString().toStdString(), typed.toStdString());
    EXPECT_TRUE(c->settingsPanel->isVisible());

    // An emptied field turns the import folder off.
    platform.alerts.clear();
    // With the field cleared, Save unticks the import box and stores state "0". It still reports
    // Settings Saved.
    ui().importFolderTextField->clear();
    ui().savePrefsButton->click();
    EXPECT_EQ(platform.alertTitles(), QStringList{"Settings Saved"});
    EXPECT_FALSE(ui().importFolderCheck->isChecked());
    EXPECT_EQ(settingsRow(c->archiveDb).value("importFolderState").toString().toStdString(), std::string("0"));
    ui().cancelPrefsButton->click();
}

// What the Settings start themselves (a new or other archive, which lists its messages in the main window;
// the mailbox search with its progress panel) leaves the Settings in front, the keyboard where it was.
TEST_F(SettingsPanel, ItsOwnWorkLeavesTheSettingsInFrontWithTheFocusWhereItWas)
{
    // Two accounts, so the Sources page has rows to show whichever mode it is in.
    for (const char* account : {"Home", "Work"})
        home.write(QStringLiteral("Library/Mail/V10/%1/INBOX.mbox/1/Data/Messages/1.emlx").arg(account), "x");
    c->mailStoreVersion = 10;
    c->storePanel->show();
    // Each case gives the page to open, the mailboxes state to start from, the button to press,
    // and an optional answer to queue for a file panel that the press opens.
    struct Case {
        const char* what;
        int page;
        int mailboxesState;
        std::function<QAbstractButton*(Ui::settingsPanel&)> button;
        std::function<void(PlatformDouble&, TestHome&)> answer;
    };
    // The case with mailboxesState 1 and the Mailboxes radio, and the cases with 0 and the
    // Accounts radio, are not listed. Each case starts from the other mode or source, so the press
    // is a real switch.
    const Case cases[] = {
        {"New...", 0, 0, [](Ui::settingsPanel& ui) { return ui.newDbPathButton; },
         [](PlatformDouble& p, TestHome& h) { p.saveAnswers.enqueue(h.file("second.db")); }},
        {"Open...", 0, 0, [](Ui::settingsPanel& ui) { return ui.openDbPathButton; },
         [](PlatformDouble& p, TestHome& h) { p.openAnswers.enqueue({h.file("archive.db")}); }},
        {"Mailboxes", 1, 0, [](Ui::settingsPanel& ui) { return ui.selectMailboxesRadio; }, {}},
        {"Postbox", 1, 1, [](Ui::settingsPanel& ui) { return ui.postboxRadio; }, {}},
        {"Apple Mail", 1, 1, [](Ui::settingsPanel& ui) { return ui.appleMailRadio; }, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c->mailboxesState = k.mailboxesState;
        // postbox is 1 only when the Apple Mail radio is pressed, and 0 otherwise. The two source
        // radio cases therefore each start from the other value.
        c->postbox = k.button(ui()) == ui().appleMailRadio ? 1 : 0;
        c->keepPrefsInForce();
        c->doPrefPanel(k.page);
        // Waiting for activation makes sure the keyboard is in the panel before focus is set and
        // the key is sent.
        ASSERT_TRUE(QTest::qWaitForWindowActive(c->settingsPanel, kHangGuardMs));
        QAbstractButton* button = k.button(ui());
        button->setFocus();
        if (k.answer) k.answer(platform, home);
        // Space presses the focused button, as a keyboard user would. It is sent to the button
        // itself.
        QTest::keyClick(button, Qt::Key_Space);
        // Events are processed twice, so work queued by the press, and anything that work queues
        // in turn, has run before focus and activation are checked.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(c->settingsPanel->isVisible());
        EXPECT_EQ(QApplication::activeWindow(), c->settingsPanel);
        EXPECT_EQ(QApplication::focusWidget(), button);
        // Cancel closes the panel, so the next case opens it afresh on its own page.
        ui().cancelPrefsButton->click();
    }

    // Work started in another window leaves the keyboard there: Create on the sheet of a first start, while
    // the Settings show behind it.
    c->doPrefPanel(0);
    // open() shows the first-start sheet while the Settings are up. Create on it then runs through
    // the platform's save answer.
    c->createDbFilePanel->open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->createDbFilePanel, kHangGuardMs));
    platform.saveAnswers.enqueue(home.file("third.db"));
    c->createDbUi->newDbButton->click();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The new path reaches the Settings field. The active window must still not be the Settings,
    // because the work started on the sheet.
    EXPECT_EQ(c->settingsUi->dbPath->text(), home.file("third.db"));
    EXPECT_NE(QApplication::activeWindow(), c->settingsPanel);
    ui().cancelPrefsButton->click();
}

// After New... or Open... the Sources page shows the sources of the archive now open, as the Settings show
// them when opened again, and Save stores what it shows.
TEST_F(SettingsPanel, NewAndOpenShowTheSourcesOfTheArchiveNowOpen)
{
    for (const char* account : {"Home", "Work"})
        home.write(QStringLiteral("Library/Mail/V10/%1/INBOX.mbox/1/Data/Messages/1.emlx").arg(account), "x");
    c->mailStoreVersion = 10;
    // Renders the table as "[x] name" or "[ ] name" rows, after the mode. The name comes from
    // column 1 and the tick from column 0.
    auto shown = [this] {
        QStringList rows;
        const QAbstractItemModel* m = ui().selectAcctsTableView->model();
        for (int r = 0; r < m->rowCount(); ++r)
            rows << (m->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked ? "[x] " : "[ ] ") +
                        m->index(r, 1).data().toString();
        return (ui().selectMailboxesRadio->isChecked() ? "Mailboxes: " : "Accounts: ") + rows.join(", ");
    };
    // Lists the first column of every row of the given table. Here that is the stored accounts or
    // mailboxes.
    auto stored = [this](const char* table) {
        QStringList out;
        c->archiveDb.exec(QStringLiteral("SELECT * FROM %1").arg(table), [&](const Row& r) {
            out << QString::fromUtf8(r.bytes(0));
            return 0;
        });
        return out;
    };
    // The sources shown, once more after the Settings are closed and opened again; then what Save stores.
    auto checkShownAsReopened = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const QString before = shown();
        ui().cancelPrefsButton->click();
        c->doPrefPanel(1);
        EXPECT_EQ(shown().toStdString(), before.toStdString());
        ui().savePrefsButton->click();
        const bool mailboxes = ui().selectMailboxesRadio->isChecked();
        QStringList checked;
        for (const AcctsRow& row : c->sourceRows)
            if (row.acctCheck) checked << row.acctDesc;
        // An empty tick list would make the stored-table comparison pass trivially, so at least
        // one source must be ticked.
        EXPECT_FALSE(checked.isEmpty());
        EXPECT_EQ(stored(mailboxes ? "mailboxes" : "accounts"), checked);
        EXPECT_EQ(shown().toStdString(), before.toStdString());
    };

    // archive.db: in mailboxes mode, one mailbox of two.
    c->doPrefPanel(1);
    // The click switches archive.db to mailboxes mode. Both mailboxes are listed, and the first is
    // then unticked directly through the model.
    ui().selectMailboxesRadio->click();
    ASSERT_EQ(c->sourceRows.size(), 2u);
    ui().selectAcctsTableView->model()->setData(ui().selectAcctsTableView->model()->index(0, 0), Qt::Unchecked,
                                                Qt::CheckStateRole);
    ui().savePrefsButton->click();
    ASSERT_EQ(stored("mailboxes").size(), 1);

    c->doPrefPanel(0);
    platform.saveAnswers.enqueue(home.file("second.db"));
    // The new second.db has no saved sources. It must show both accounts ticked in accounts mode,
    // not the mailboxes of archive.db.
    ui().newDbPathButton->click();
    c->doPrefPanel(1);
    EXPECT_TRUE(shown().startsWith("Accounts: [x] Home, [x] Work")) << shown().toStdString();
    checkShownAsReopened("after New...");

    c->doPrefPanel(0);
    // Opening archive.db again must bring back its own mailboxes mode with the first row unticked,
    // as saved above.
    platform.openAnswers.enqueue({dbPath});
    ui().openDbPathButton->click();
    c->doPrefPanel(1);
    EXPECT_TRUE(shown().startsWith("Mailboxes: [ ] ")) << shown().toStdString();
    checkShownAsReopened("after Open...");
    ui().cancelPrefsButton->click();
}

TEST_F(SettingsPanel, CancelAndCloseDropEveryEditSoLaterSavesStoreNothingNew)
{
    struct Edit {
        const char* what;
        std::function<void(Ui::settingsPanel&)> change;
    };
    // Each entry changes a different group of controls. The matrix arguments pick cells by row and
    // column.
    const Edit edits[] = {
        {"index boxes", [](Ui::settingsPanel& ui) { ui.indexFromCheck->setChecked(true); ui.indexDateCheck->setChecked(false); }},
        {"date order", [](Ui::settingsPanel& ui) { matrixSelectCell(ui.dateFormats, 2, 0); }},
        {"separator", [](Ui::settingsPanel& ui) { matrixSelectCell(ui.separators, 1, 0); }},
        {"sort", [](Ui::settingsPanel& ui) { matrixSelectCell(ui.sortFieldMatrix, 1, 2); matrixSelectCell(ui.sortOrderMatrix, 0, 1); }},
        {"schedule", [](Ui::settingsPanel& ui) { ui.schedTime->setTime(QTime(3, 33)); ui.schedTue->setChecked(true); }},
        {"every hour", [](Ui::settingsPanel& ui) { ui.everyHourCheck->setChecked(true); ui.hoursStepper->setValue(9); }},
        {"leave log", [](Ui::settingsPanel& ui) { ui.leaveLogCheck->setChecked(false); }},
        {"launch attachments", [](Ui::settingsPanel& ui) { ui.launchAttachCheck->setChecked(true); }},
        {"size fields", [](Ui::settingsPanel& ui) { ui.attachSizeTextField->setText("99"); ui.limitSearchTextField->setText("5"); }},
        {"skip duplicates and trash", [](Ui::settingsPanel& ui) { ui.skipDupsCheck->setChecked(true); ui.trashCheck->setChecked(true); }},
        {"appearance", [](Ui::settingsPanel& ui) { matrixSelectCell(ui.selectAppearanceMatrix, 0, 2); }},
        {"sources mode", [](Ui::settingsPanel& ui) { ui.selectMailboxesRadio->click(); }},
    };
    const QVariantMap prefsBefore = storedPrefs(prefsPath);
    const QVariantMap rowBefore = settingsRow(c->archiveDb);
    // An empty baseline would also be what storedPrefs returns for a missing file, so the
    // comparisons below would prove nothing without this check.
    ASSERT_FALSE(prefsBefore.isEmpty());
    for (const Edit& edit : edits) {
        // Each edit is tried twice: dropped by the Cancel button, and dropped by closing the
        // window.
        for (const bool byCloseButton : {false, true}) {
            SCOPED_TRACE(std::string(edit.what) + (byCloseButton ? " (closed)" : " (cancelled)"));
            c->doPrefPanel(0);
            edit.change(ui());
            if (byCloseButton)
                c->settingsPanel->close();
            else
                ui().cancelPrefsButton->click();
            EXPECT_FALSE(c->settingsPanel->isVisible());
            // Even after a drop, saving the preferences must write back the state from before the
            // edit. The font change, run with no font chosen, must not store anything either.
            c->savePreferences();  // as the end of a run does
            c->changeDefaultFont();  // a font pick with no font chosen yet
            EXPECT_EQ(storedPrefs(prefsPath), prefsBefore);
            EXPECT_EQ(settingsRow(c->archiveDb), rowBefore);
        }
    }
}

TEST_F(SettingsPanel, EveryFieldIsNamedAndThePathsTakeTheFreeWidth)
{
    // The three windows are checked while closed. findChildren reaches every control whether it
    // shows or not.
    EXPECT_EQ(unnamedControls(c->settingsPanel), QStringList());
    EXPECT_EQ(unnamedControls(c->tagRulesSheet), QStringList());
    EXPECT_EQ(unnamedControls(c->splashScreen), QStringList());

    c->doPrefPanel(0);
    // The two path fields must be at least 240 wide and wider than the short size field. This
    // holds only if the extra width goes to them.
    EXPECT_GE(ui().dbPath->width(), 240);
    EXPECT_GE(ui().importFolderTextField->width(), 240);
    EXPECT_GT(ui().dbPath->width(), ui().attachSizeTextField->width());
}

// There is no update check here: no box offers one, the page says how updates come, and the stored setting
// stays whatever it was.
TEST_F(SettingsPanel, UpdatesComeWithTheSystemsPackagesAndTheStoredSettingStays)
{
    c->doPrefPanel(0);
    // Searches only the General page's check boxes. The word is matched without regard to case.
    for (QCheckBox* box : ui().generalView->findChildren<QCheckBox*>())
        EXPECT_FALSE(box->text().contains("update", Qt::CaseInsensitive)) << box->text().toStdString();
    QStringList said;
    // Only labels that show count. A hidden label with the sentence would not tell the user
    // anything.
    for (QLabel* label : ui().generalView->findChildren<QLabel*>())
        if (label->isVisible()) said << label->text();
    EXPECT_TRUE(said.contains("Updates come with the system's packages.")) << said.join(" | ").toStdString();

    // The value goes to 0, then 1, then 0 again, so it is kept both when set and when cleared. The
    // cycle runs through a reload, a reopening of the panel and a Save.
    for (const int stored : {0, 1, 0}) {
        SCOPED_TRACE(stored);
        // Written straight into the database, then loaded with getPrefs. The panel has no control
        // to change it.
        ASSERT_EQ(c->archiveDb.exec(QStringLiteral("UPDATE settings SET updatesState=%1").arg(stored)), SQLITE_OK);
        c->getPrefs();
        // The panel is closed first, so the next opening shows the state just loaded.
        ui().cancelPrefsButton->click();
        c->doPrefPanel(0);
        ui().savePrefsButton->click();
        EXPECT_EQ(settingsRow(c->archiveDb).value("updatesState"), QString::number(stored));
        EXPECT_EQ(c->updatesState, stored);
    }
}

// Beside the choice of accounts the page says what that choice archives and where the other mailboxes are
// chosen, in full at the page's least size.
TEST_F(SettingsPanel, TheSourcesPageSaysWhatAccountsArchive)
{
    c->doPrefPanel(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->settingsPanel, kHangGuardMs));
    // At the least size the text wraps the most. The note must still be whole there.
    c->settingsPanel->resize(c->settingsPanel->minimumSize());
    QCoreApplication::processEvents();
    QLabel* note = nullptr;
    for (QLabel* label : ui().accountsView->findChildren<QLabel*>())
        if (label->text().contains("INBOX")) note = label;
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text().toStdString(),
              "Accounts archives each ticked account's INBOX and Sent mailboxes. To archive other mailboxes, choose "
              "Mailboxes and tick them.");
    EXPECT_TRUE(note->isVisible());
    // Whole: as high as its wrapped lines need, and inside the page.
    EXPECT_GE(note->height(), note->heightForWidth(note->width()));
    EXPECT_TRUE(ui().accountsView->rect().contains(QRect(note->mapTo(ui().accountsView, QPoint(0, 0)), note->size())));
    // Right below the two choices it speaks of, above the table.
    const int noteTop = note->mapTo(ui().accountsView, QPoint(0, 0)).y();
    EXPECT_GT(noteTop, ui().selectAccountsRadio->mapTo(ui().accountsView, QPoint(0, 0)).y());
    EXPECT_LT(noteTop, ui().selectAcctsTableView->mapTo(ui().accountsView, QPoint(0, 0)).y());
    ui().cancelPrefsButton->click();
}

// The number of hours between runs is typed, or stepped, in one control; Save stores it and the Settings show
// it when opened again.
TEST_F(SettingsPanel, TheHoursBetweenRunsAreOneControlThatKeepsWhatIsTyped)
{
    c->doPrefPanel(3);
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->settingsPanel, kHangGuardMs));
    QStringList numberFields;
    // Collects every number or text field on the Schedule page. The time editor is left out, and
    // so is the line edit inside each spin box, which belongs to its box.
    for (QWidget* w : ui().scheduleView->findChildren<QWidget*>()) {
        if (qobject_cast<QDateTimeEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w->parentWidget())) continue;
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w)) numberFields << w->objectName();
    }
    // Exactly one field may remain, the hours spin box. A second field for the same number would
    // show up in this list.
    EXPECT_EQ(numberFields.join(", ").toStdString(), "hoursStepper");

    QSpinBox* hours = ui().hoursStepper;
    EXPECT_EQ(hours->accessibleName().toStdString(), "Hours between runs");
    // 2 is the hours value a new set of preferences starts with.
    EXPECT_EQ(hours->value(), 2);
    ui().everyHourCheck->setChecked(true);
    hours->setFocus();
    // Ctrl+A selects the whole number, so typing 5 replaces it instead of adding a digit to it.
    QTest::keyClick(hours, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(hours, "5");
    ui().savePrefsButton->click();
    // Save writes the typed number both to the prefs file under hoursStep and to the controller.
    EXPECT_EQ(storedPrefs(prefsPath).value("hoursStep").toInt(), 5);
    EXPECT_EQ(c->hoursStep, 5);

    // A change dropped by Cancel leaves the saved number on show at the next opening, and at the next start.
    QTest::keyClick(hours, Qt::Key_Up);
    EXPECT_EQ(hours->value(), 6);
    ui().cancelPrefsButton->click();
    c->doPrefPanel(3);
    EXPECT_EQ(ui().hoursStepper->value(), 5);
    ui().cancelPrefsButton->click();
    // The old controller is destroyed before the new one is made. The new one gets no openDatabase
    // and reads the hours only from the prefs file.
    c.reset();
    c = std::make_unique<VelloranController>(platform, QStringList{"/usr/bin/velloran"});
    c->getPrefs();
    c->doPrefPanel(3);
    EXPECT_EQ(ui().hoursStepper->value(), 5);
    EXPECT_TRUE(ui().everyHourCheck->isChecked());
    ui().cancelPrefsButton->click();
}

TEST_F(SettingsPanel, ChoosingATabWhileClosedOnlyPicksTheTabTheNextOpeningShows)
{
    // Ticking a toolbar item while the panel is closed only records the page. The panel must stay
    // hidden.
    c->settingsToolbar->actions()[3]->setChecked(true);  // as start-up checks the first item
    EXPECT_FALSE(c->settingsPanel->isVisible());
    // selectedPrefTab gives the recorded page, 3, so this opening shows Schedule.
    c->doPrefPanel(c->selectedPrefTab());
    EXPECT_EQ(c->settingsPanel->windowTitle(), "Schedule");
    EXPECT_EQ(ui().settingsPages->currentWidget(), ui().scheduleView);
}

TEST_F(SettingsPanel, ThePageShownStaysMarkedAndEveryPageOpensAtItsOwnSize)
{
    QToolBar* bar = c->settingsToolbar;
    // Tab 0 has a fixed size and tab 3 shows the schedule, so two differently laid out pages are
    // covered.
    for (int tab : {0, 3}) {
        SCOPED_TRACE(tab);
        c->doPrefPanel(tab);
        QAction* item = bar->actions()[tab];
        // Clicked again, or switched off by an assistive tool: the page stays marked.
        item->setChecked(false);
        EXPECT_TRUE(item->isChecked());
        EXPECT_EQ(c->selectedPrefTab(), tab);
        // The toolbar button is toggled too if there is one, as a click would do. It must not
        // unmark the page either.
        if (auto* button = qobject_cast<QAbstractButton*>(bar->widgetForAction(item))) {
            button->toggle();
            EXPECT_TRUE(item->isChecked());
        }
        int checked = 0;
        for (QAction* a : bar->actions()) checked += a->isChecked();
        EXPECT_EQ(checked, 1);

        ui().cancelPrefsButton->click();
        // Reopening at the recorded page must show that page at no less than its least size hint,
        // both the page itself and the panel around it.
        c->doPrefPanel(c->selectedPrefTab());
        QWidget* page = ui().settingsPages->currentWidget();
        EXPECT_EQ(page, ui().settingsPages->widget(tab));
        EXPECT_GE(page->width(), page->minimumSizeHint().width());
        EXPECT_GE(page->height(), page->minimumSizeHint().height());
        EXPECT_GE(c->settingsPanel->width(), c->settingsPanel->minimumSizeHint().width());
        EXPECT_GE(c->settingsPanel->height(), c->settingsPanel->minimumSizeHint().height());
        ui().cancelPrefsButton->click();
    }
}

TEST_F(SettingsPanel, SourceCheckBoxesAreNamedByTheirSource)
{
    for (const char* account : {"Home", "Work"})
        home.write(QStringLiteral("Library/Mail/V10/%1/INBOX.mbox/1/Data/Messages/1.emlx").arg(account), "x");
    c->mailStoreVersion = 10;
    c->doPrefPanel(1);
    ASSERT_EQ(c->sourceRows.size(), 2u);
    // Reads the table as an assistive tool does, through its accessible table interface.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(ui().selectAcctsTableView);
    ASSERT_NE(table, nullptr);
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    for (int row = 0; row < 2; ++row) {
        // Column 0 holds the check boxes. Each must be named by its row's account description, not
        // by a generic check box name.
        QAccessibleInterface* box = cells->cellAt(row, 0);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(QAccessible::Name), c->accountRows[size_t(row)].acctDesc) << row;
    }
}

// Space on a source flips its box every time it is pressed, and on the next row after the arrow key.
TEST_F(SettingsPanel, SpaceFlipsTheSourceBoxEveryTime)
{
    for (const char* account : {"Home", "Work"})
        home.write(QStringLiteral("Library/Mail/V10/%1/INBOX.mbox/1/Data/Messages/1.emlx").arg(account), "x");
    c->mailStoreVersion = 10;
    // The saved selection is emptied. Even so, both rows must start ticked, as the first check
    // requires.
    c->selectedAccounts.clear();
    c->doPrefPanel(1);
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->settingsPanel, kHangGuardMs));
    QTableView* table = ui().selectAcctsTableView;
    table->setFocus();
    table->setCurrentIndex(table->model()->index(0, 0));
    auto checks = [this] {
        QString out;
        for (const AcctsRow& row : c->sourceRows) out += row.acctCheck ? 'x' : '-';
        return out.toStdString();
    };
    ASSERT_EQ(checks(), "xx");
    // Each step gives a key and the ticks expected after it. Space flips the current row. Down
    // moves to row 1 without flipping anything, and the last two Spaces flip row 1.
    const std::pair<Qt::Key, const char*> steps[] = {
        {Qt::Key_Space, "-x"}, {Qt::Key_Space, "xx"}, {Qt::Key_Space, "-x"},
        {Qt::Key_Down, "-x"},  {Qt::Key_Space, "--"}, {Qt::Key_Space, "-x"},
    };
    for (const auto& [key, want] : steps) {
        QTest::keyClick(table, key);
        EXPECT_EQ(checks(), want);
    }
    // The ticks left are "-x", so the selection already holds only the second source, before any
    // Save.
    EXPECT_EQ(c->selectedAccounts, QStringList{c->sourceRows[1].acctDesc});
    ui().cancelPrefsButton->click();
}

TEST_F(SettingsPanel, CtrlWCancelsThePanelLikeEscape)
{
    c->doPrefPanel(0);
    ui().attachSizeTextField->setText("9.5");
    c->settingsPanel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->settingsPanel, kHangGuardMs));
    // Ctrl+W is sent while the focus is in a text field, where it could otherwise be taken as
    // typing. It must still close the panel.
    QTest::keyClick(ui().attachSizeTextField, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(c->settingsPanel->isVisible());
    c->doPrefPanel(0);
    // Reopening shows the value from before the edit, so the typed 9.5 was dropped.
    EXPECT_NE(ui().attachSizeTextField->text(), "9.5");  // dropped as Cancel drops it
    ui().cancelPrefsButton->click();
}

TEST_F(SettingsPanel, PagesChangeByTheKeysOfTabbedWindows)
{
    c->doPrefPanel(0);
    c->settingsPanel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->settingsPanel, kHangGuardMs));
    struct Case {
        int from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int to;
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // Five pages, 0 to 4. Next and previous wrap round at both ends, for both Ctrl+Tab and
    // Ctrl+PageUp/PageDown.
    const Case cases[] = {
        {0, Qt::Key_Tab, ctrl, 1},           {4, Qt::Key_Tab, ctrl, 0},  // the last page goes round to the first
        {1, Qt::Key_Backtab, ctrlShift, 0},  {0, Qt::Key_Backtab, ctrlShift, 4},
        {3, Qt::Key_Tab, ctrlShift, 2},  // as the X server reports Ctrl+Shift+Tab to shortcuts
        {2, Qt::Key_PageDown, ctrl, 3},      {4, Qt::Key_PageDown, ctrl, 0},
        {3, Qt::Key_PageUp, ctrl, 2},        {0, Qt::Key_PageUp, ctrl, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(QKeySequence(k.key | k.modifiers).toString().toStdString() + " from " + std::to_string(k.from));
        // Each case opens its own starting page first, so the cases do not depend on each other.
        c->doPrefPanel(k.from);
        // The key goes to the focused widget when there is one, where a real key press would land.
        QWidget* target = c->settingsPanel->focusWidget() ? c->settingsPanel->focusWidget() : c->settingsPanel;
        QTest::keyClick(target, k.key, k.modifiers);
        EXPECT_EQ(ui().settingsPages->currentIndex(), k.to);
        // The key must move the stacked page, the recorded tab and the window title together.
        EXPECT_EQ(c->selectedPrefTab(), k.to);
        EXPECT_EQ(c->settingsPanel->windowTitle().toStdString(),
                  c->settingsToolbar->actions()[k.to]->text().toStdString());
    }
}

TEST_F(SettingsPanel, EveryPageButtonHasAnAccessKeyNoControlOfItsPageShares)
{
    c->doPrefPanel(0);
    c->settingsPanel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->settingsPanel, kHangGuardMs));
    const QList<QAction*> items = c->settingsToolbar->actions();
    // items.size() is converted to int so it can be compared with page.
    for (int page = 0; page < int(items.size()); ++page) {
        SCOPED_TRACE(page);
        auto* button = qobject_cast<QAbstractButton*>(c->settingsToolbar->widgetForAction(items[page]));
        ASSERT_NE(button, nullptr);
        // The button shows the item's text with an access key marker. Taking the marker away must
        // give back the item's text.
        const QChar key = accessKeyOf(button->text());
        ASSERT_FALSE(key.isNull()) << button->text().toStdString();
        EXPECT_EQ(withoutAccessKey(button->text()).toStdString(), items[page]->text().toStdString());

        // The panel starts on the next page, with page 4 wrapping round to 0, so the Alt key press
        // has a real page to switch away from.
        c->doPrefPanel((page + 1) % int(items.size()));
        QTest::keyClick(c->settingsPanel, key.toLatin1(), Qt::AltModifier);
        // waitUntil gives the page switch time to happen, up to the hang guard.
        EXPECT_TRUE(waitUntil([&] { return ui().settingsPages->currentIndex() == page; }, kHangGuardMs));
        EXPECT_EQ(c->settingsPanel->windowTitle().toStdString(), items[page]->text().toStdString());

        // Within the keys that show with this page, each key must occur once. A count above 1 is a
        // clash.
        const QList<QChar> keys = accessKeysWithPage(c->settingsPanel, ui().settingsPages, page);
        for (const QChar k : keys) EXPECT_EQ(keys.count(k), 1) << QString(k).toStdString();
    }
}

// Every text of every page shows whole when the panel opens, also at the first opening after the desktop's
// font changed (the pages were measured before at the old one), and with no archive named.
TEST_F(SettingsPanel, EveryTextOfEveryPageShowsWhole)
{
    const QFont before = QApplication::font();
    // The smaller size comes first, then the original size. The panel's pages are thereby measured
    // at one font and then shown at another.
    for (const int points : {before.pointSize() - 2, before.pointSize()}) {
        QFont font = before;
        font.setPointSize(points);
        QApplication::setFont(font);
        // Each size is tried with the archive path set and with it empty.
        for (const QString& path : {dbPath, QString()}) {
            c->prefs.setValue("dbPath", path);
            for (int page = 0; page < 5; ++page) {
                SCOPED_TRACE(std::to_string(points) + " pt, page " + std::to_string(page) +
                             (path.isEmpty() ? ", no archive" : ""));
                c->doPrefPanel(page);
                QCoreApplication::processEvents();
                for (QWidget* w : ui().settingsPages->widget(page)->findChildren<QWidget*>()) {
                    const bool text = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w);
                    // Only visible buttons and labels are checked. Anything narrower than its size
                    // hint would cut off its text.
                    if (!text || !w->isVisible()) continue;
                    EXPECT_GE(w->width(), w->sizeHint().width()) << w->objectName().toStdString() << " panel " << c->settingsPanel->width() << " hint " << c->settingsPanel->sizeHint().width() << " min " << c->settingsPanel->minimumSizeHint().width() << " page " << ui().settingsPages->widget(page)->width() << "/" << ui().settingsPages->widget(page)->sizeHint().width();
                }
                ui().cancelPrefsButton->click();
            }
        }
    }
    // The font is set back, since QApplication::setFont changes it for the whole application and
    // not just for this test.
    QApplication::setFont(before);
}

// The labels of the attachment-type legend on the Viewing page are drawn in the panel's own text colour, which
// reads on its background in every appearance.
class SettingsLegend : public StartingFixture {};

TEST_F(SettingsLegend, TheAttachmentTypeLabelsTakeThePanelsTextColour)
{
    // make builds a controller from the StartingFixture. awakeFromNib must not end it.
    VelloranController& c = make();
    c.awakeFromNib();
    ASSERT_FALSE(c.isTerminated());
    QLabel* legend = c.settingsUi->attchTypesTextField;
    // Appearances 1 and 2 are tried, then 0, so the loop ends on appearance 0.
    for (const int appearance : {1, 2, 0}) {
        SCOPED_TRACE(appearance);
        c.appearanceState = appearance;
        c.applyAppearance();
        c.doPrefPanel(2);
        const QColor panelText = c.settingsPanel->palette().color(QPalette::WindowText);
        EXPECT_EQ(legend->palette().color(QPalette::WindowText), panelText);
        // The panel's text colour must differ from its background. A colour equal to the
        // background would not read.
        EXPECT_NE(panelText, c.settingsPanel->palette().color(QPalette::Window));

        QTextDocument shown;
        // The legend text is parsed as HTML. The first fragment of each non-empty block is that
        // line's label.
        shown.setHtml(legend->text());
        QStringList labels;
        for (QTextBlock block = shown.begin(); block.isValid(); block = block.next()) {
            if (block.text().isEmpty()) continue;
            const QTextFragment label = block.begin().fragment();
            labels << label.text();
            const QTextCharFormat format = label.charFormat();
            // No colour of its own draws it in the label's text colour.
            if (format.hasProperty(QTextFormat::ForegroundBrush)) {
                EXPECT_EQ(format.foreground().color().name().toStdString(), panelText.name().toStdString())
                    << label.text().toStdString();
            }
        }
        // The five labels, in order, each with its trailing space.
        EXPECT_EQ(labels, QStringList({"Graphic Types ", "Document Types ", "Sound Types ", "Video Types ",
                                       "Compressed Types "}));
        // The panel is closed, so the next appearance opens it afresh.
        c.settingsPanel->close();
    }
}

// A switch between Accounts and Mailboxes keeps what the General page shows ticked or typed, saved or not; and
// the Mailboxes list shows ticked only what a run takes: while a box leaves Trash and Deleted, or Junk and Spam,
// mailboxes out, theirs show unticked and cannot be ticked, and show their own tick again once it takes them.
TEST_F(SettingsPanel, SwitchingSourcesKeepsTheGeneralTicksAndTheListShowsWhatARunTakes)
{
    for (const char* mailbox : {"INBOX", "Junk", "Deleted Messages", "Spam", "Trash"})
        home.write(QStringLiteral("Library/Mail/V10/Home/%1.mbox/1/Data/Messages/1.emlx").arg(mailbox), "x");
    c->mailStoreVersion = 10;
    // Deleted Messages and Junk are saved as selected along with INBOX. Spam and Trash are not.
    c->selectedMailboxes = {"V10/Home/INBOX.mbox", "V10/Home/Junk.mbox", "V10/Home/Deleted Messages.mbox"};
    const QString import = home.file("Import");
    QDir().mkpath(import);

    c->doPrefPanel(0);
    ui().importFolderCheck->setChecked(true);
    ui().importFolderTextField->setText(import);
    // One entry per mailbox: "x" or "-" for the tick, "!" when the box is disabled or cannot be
    // checked, then the last part of the path.
    auto shown = [this] {
        QStringList rows;
        const QAbstractItemModel* m = ui().selectAcctsTableView->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            const QModelIndex box = m->index(r, 0);
            const bool ticked = box.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            const bool tickable = box.flags().testFlag(Qt::ItemIsEnabled) && box.flags().testFlag(Qt::ItemIsUserCheckable);
            rows << QString(ticked ? "x" : "-") + (tickable ? "" : "!") + " " +
                        m->index(r, 1).data().toString().section('/', -1);
        }
        return rows.join(", ").toStdString();
    };
    struct Case {
        bool trash;
        bool junk;
        const char* want;  // "!": cannot be ticked
    };
    // With a box off, both of its mailboxes show unticked and with "!", even a saved one. With the
    // box on, a saved mailbox shows "x" again and an unsaved one shows as tickable "-".
    const Case cases[] = {
        {false, false, "-! Deleted Messages.mbox, x INBOX.mbox, -! Junk.mbox, -! Spam.mbox, -! Trash.mbox"},
        {true, false, "x Deleted Messages.mbox, x INBOX.mbox, -! Junk.mbox, -! Spam.mbox, - Trash.mbox"},
        {false, true, "-! Deleted Messages.mbox, x INBOX.mbox, x Junk.mbox, - Spam.mbox, -! Trash.mbox"},
        {true, true, "x Deleted Messages.mbox, x INBOX.mbox, x Junk.mbox, - Spam.mbox, - Trash.mbox"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("trash ") + (k.trash ? "on" : "off") + ", junk " + (k.junk ? "on" : "off"));
        c->doPrefPanel(0);
        ui().trashCheck->setChecked(k.trash);
        ui().junkCheck->setChecked(k.junk);
        // The boxes are set on General, then Sources is shown. Switching to Mailboxes must reflect
        // boxes that are ticked but not yet saved.
        c->doPrefPanel(1);
        ui().selectMailboxesRadio->click();
        EXPECT_EQ(shown(), k.want);
        const QAbstractItemModel* m = ui().selectAcctsTableView->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            // Only the mailboxes that cannot be ticked are tried. For those, setting the check
            // state through the model must leave the selection as it was.
            if (m->flags(m->index(r, 0)).testFlag(Qt::ItemIsEnabled)) continue;
            // An assistive tool cannot tick it either.
            const QStringList before = c->selectedMailboxes;
            ui().selectAcctsTableView->model()->setData(m->index(r, 0), Qt::Checked, Qt::CheckStateRole);
            EXPECT_EQ(c->selectedMailboxes.join(", "), before.join(", "));
        }
        // Both the Accounts and Mailboxes choice and the Postbox and Apple Mail choice are
        // switched away and back. Then the General ticks and the typed import folder must still
        // stand.
        ui().selectAccountsRadio->click();
        ui().selectMailboxesRadio->click();
        ui().postboxRadio->click();
        ui().appleMailRadio->click();
        EXPECT_EQ(ui().trashCheck->isChecked(), k.trash);
        EXPECT_EQ(ui().junkCheck->isChecked(), k.junk);
        EXPECT_TRUE(ui().importFolderCheck->isChecked());
        EXPECT_EQ(ui().importFolderTextField->text().toStdString(), import.toStdString());
        // Ending on Accounts makes the next case's Mailboxes click a real switch.
        ui().selectAccountsRadio->click();
    }
    ui().cancelPrefsButton->click();
}

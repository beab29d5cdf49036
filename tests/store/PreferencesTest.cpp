/*
 * Tests of how preferences and database settings are saved and read back, with no real process
 * restart. A fresh VelloranController is built over the same TestHome and PlatformDouble each
 * time: the home keeps the preferences file and the database files, and the double keeps queued
 * panel answers and a log of alerts and panels. The fixture's start() rebuilds the controller in
 * the order the application uses: open the named database, then load preferences. Tests change
 * controls, then call a save path and start() again, and check three things: the controller, the
 * property list read back with storedPrefs, and the database row read back with settingsRow.
 */
#include "shell/Matrix.h"
#include "shell/VelloranController.h"
#include "store/PropertyList.h"

#include "PlatformDouble.h"
#include "TestHelpers.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"
#include "ui_splashScreen.h"
#include "ui_storePanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QSpinBox>
#include <QLineEdit>
#include <QPalette>
#include <QStyle>

#include <functional>

namespace {

QVariantMap storedPrefs(const QString& path)
{
    bool ok = false;
    const QVariant v = PropertyList::readFile(path, &ok);
    // A file that is missing or cannot be parsed gives an empty map instead of failing here, so a
    // caller that asserts a non-empty map catches an absent preferences file.
    return ok ? v.toMap() : QVariantMap();
}

// Replaces the preferences file with an XML property list of the given values. It then reads the
// file back and compares the key sets, so a value the writer drops shows up here. The ASSERT in
// this void helper ends only the helper, not the calling test.
void writePrefs(const TestHome& home, const QVariantMap& values)
{
    // Same relative path as the fixture's prefsPath and as the write on the next line.
    const QString path = home.file(QStringLiteral("Library/Preferences/org.velloran.Velloran.plist"));
    home.write(QStringLiteral("Library/Preferences/org.velloran.Velloran.plist"), PropertyList::toXml(values));
    ASSERT_EQ(storedPrefs(path).keys(), values.keys());
}

// The settings row of a database file, column name to text.
QVariantMap settingsRow(const QString& path)
{
    // Read-only, so checking a row can neither create the file nor change it.
    Database db;
    db.open(path, SQLITE_OPEN_READONLY);
    QVariantMap row;
    // Every column is turned into text through its bytes, so integer columns compare as strings
    // such as "1". If the table held several rows, later rows would overwrite earlier ones in the
    // map.
    db.exec(QStringLiteral("SELECT * FROM settings"), [&](const Row& r) {
        for (int i = 0; i < r.count; ++i) row[QString::fromUtf8(r.names[i])] = QString::fromUtf8(r.bytes(i));
        return 0;
    });
    return row;
}

// QColor lightness runs from 0 to 255; a window colour below the middle, 128, counts as a dark
// palette.
bool darkPaletteInUse() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

class Preferences : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The controller is destroyed before the palette is reset. The application palette is
        // process-wide, so the standard palette of the current style must replace any dark palette
        // an appearance test installed.
        c.reset();
        QApplication::setPalette(QApplication::style()->standardPalette());  // later tests start light
    }

    // A start as the application does it: a new controller reads the preferences file; the database the
    // preferences name is open before they are loaded.
    void start()
    {
        // The old controller is destroyed before the new one is built. Assigning make_unique
        // straight away would construct the new controller while the old one still held the same
        // files.
        c.reset();
        c = std::make_unique<VelloranController>(platform, QStringList{});
        // On the first start the stored path is empty, so no database is opened and only the
        // preferences are loaded.
        const QString path = c->prefs.string(QStringLiteral("dbPath"));
        if (!path.isEmpty()) {
            // The path goes into the settings field before openDatabase is called, in the same
            // order a real start uses.
            c->settingsUi->dbPath->setText(path);
            c->openDatabase();
        }
        // Loaded only after the database is open, matching the order described above.
        c->getPrefs();
    }

    // The first start, then a database file chosen with the Open command.
    void startWithDatabase()
    {
        // A controller must exist before the Open command can run.
        start();
        // SQLite does not create missing directories, so the "mail" folder is made before the file
        // is chosen.
        QDir().mkpath(QFileInfo(dbPath).absolutePath());
        // The double returns this queued answer to the next Open panel, and openDbPath takes it.
        platform.openAnswers.enqueue({dbPath});
        c->openDbPath();
        ASSERT_EQ(c->settingsUi->dbPath->text(), dbPath);
        ASSERT_TRUE(QFile::exists(dbPath));
        // Alerts from the first start and the open are dropped, so each test sees only the alerts
        // its own steps raise.
        platform.alerts.clear();
    }

    void save()
    {
        // The save button must raise exactly one alert, the confirmation; any other alert fails
        // the caller's step at once.
        c->savePrefButton();
        ASSERT_EQ(platform.alertTitles(), QStringList{QStringLiteral("Settings Saved")});
        platform.alerts.clear();
    }

    TestHome home;
    PlatformDouble platform;
    std::unique_ptr<VelloranController> c;
    // Initialised from home, which is declared earlier; members are initialised in declaration
    // order, so home must stay above these two.
    QString dbPath = home.file(QStringLiteral("mail/archive.db"));
    // The same file that writePrefs replaces.
    QString prefsPath = home.file(QStringLiteral("Library/Preferences/org.velloran.Velloran.plist"));
};

}  // namespace

TEST_F(Preferences, FirstStartWritesTheDefaultsWithTheirTypes)
{
    start();
    // A first start with no database named must raise no alert.
    EXPECT_TRUE(platform.alerts.isEmpty());
    const QVariantMap stored = storedPrefs(prefsPath);
    ASSERT_FALSE(stored.isEmpty());

    // No database is named yet, so dbPath is stored as an empty string.
    EXPECT_EQ(stored.value(QStringLiteral("dbPath")), QString());
    EXPECT_EQ(stored.value(QStringLiteral("showOnStartupState")).toInt(), 1);
    // Property list integers read back as 64-bit values, so each of these keys must be stored as
    // an integer and not as text or a real.
    const QStringList integerKeys = {"hoursStep",    "hoursState",   "leaveLogState",     "showOnStartupState",
                                     "diskAccessState", "dateFormat", "separator",       "sortOrder",
                                     "sortFieldRow", "sortFieldCol", "launchAttachments", "setByDay",
                                     "schedMonth",   "schedMday"};
    for (const QString& key : integerKeys)
        EXPECT_EQ(stored.value(key).typeId(), QMetaType::LongLong) << key.toStdString();
    // Eight entries: index 0 is the "all days" box and indexes 1 to 7 run Sunday to Saturday. The
    // schedule step below stores {0,0,1,0,0,0,0,1} for Monday and Saturday.
    const QVariantList days = stored.value(QStringLiteral("scheddays")).toList();
    ASSERT_EQ(days.size(), 8);
    for (const QVariant& d : days) EXPECT_EQ(d.typeId(), QMetaType::LongLong);
    // The schedule time is stored as text in this fixed format, not as a property-list date.
    EXPECT_EQ(QDateTime::fromString(stored.value(QStringLiteral("schedDateValue")).toString(),
                                    QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                  .isValid(),
              true);
    // No font is stored yet: both are the desktop's general font, which this system has.
    const QFont desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Each font is stored as a dictionary with a family name and a point size, the same keys the
    // font round-trip test writes.
    for (const char* key : {"listFont", "bodyFont"}) {
        const QVariantMap font = stored.value(QLatin1String(key)).toMap();
        EXPECT_EQ(font.value(QStringLiteral("NSFontNameAttribute")), desktop.family()) << key;
        EXPECT_EQ(font.value(QStringLiteral("NSFontSizeAttribute")).toDouble(), desktop.pointSizeF()) << key;
    }
    // The two checks above compare with the desktop font. They prove nothing if the stored family
    // were fixed and the desktop happened to use that same family, so this family is ruled out.
    EXPECT_NE(desktop.family(), QStringLiteral("Lucida Grande"));
    EXPECT_EQ(stored.value(QStringLiteral("SUPublicDSAKeyFile")), QStringLiteral("dsa_pub.pem"));
    EXPECT_EQ(stored.value(QStringLiteral("SUCheckAtStartup")), QVariant(true));
    EXPECT_EQ(stored.value(QStringLiteral("SUEnableAutomaticChecks")), QVariant(false));
    EXPECT_EQ(stored.value(QStringLiteral("SUAutomaticallyUpdate")), QVariant(false));
    // Only the key's presence is checked, not its value.
    EXPECT_TRUE(stored.contains(QStringLiteral("SUFeedURL")));

    // The reset's values are on show.
    EXPECT_EQ(c->updatesState, 1);
    // The reset turns the search limit on at 1000 and selects row 1 of the sort matrix.
    EXPECT_TRUE(c->settingsUi->limitSearchCheck->isChecked());
    EXPECT_EQ(c->settingsUi->limitSearchTextField->text(), QStringLiteral("1000"));
    EXPECT_TRUE(c->splashUi->showOnStartupCheck->isChecked());
    EXPECT_EQ(matrixSelectedRow(c->settingsUi->sortFieldMatrix), 1);
}

// Each step changes the controls, saves, restarts and checks what the new process shows.
TEST_F(Preferences, SavedValuesComeBackAfterARestart)
{
    using Panel = Ui::settingsPanel;
    // change acts on the settings panel of the running controller; expect then checks the
    // controller built by the restart after the save.
    struct Step {
        const char* what;
        std::function<void(Panel&)> change;
        std::function<void(VelloranController&)> expect;
    };
    // Row and column are captured by value because the returned lambda is kept in steps and
    // outlives this call.
    auto sortCell = [](int row, int col) {
        return [row, col](Panel& ui) { matrixSelectCell(ui.sortFieldMatrix, row, col); };
    };
    auto sortCellShown = [](int row, int col) {
        return [row, col](VelloranController& c) {
            EXPECT_EQ(c.sortFieldRow, row);
            EXPECT_EQ(c.sortFieldCol, col);
            EXPECT_EQ(matrixSelectedRow(c.settingsUi->sortFieldMatrix), row);
            EXPECT_EQ(matrixSelectedColumn(c.settingsUi->sortFieldMatrix), col);
        };
    };
    // The steps run in order on one home, so each one starts from what the previous one saved. For
    // example, "back to year-month-day" shows a change only because the step before it stored 2.
    const Step steps[] = {
        {"day-month-year", [](Panel& ui) { matrixSelectCell(ui.dateFormats, 2, 0); },
         [](VelloranController& c) {
             EXPECT_EQ(c.dateFormat, 2);
             EXPECT_EQ(matrixSelectedRow(c.settingsUi->dateFormats), 2);
         }},
        {"back to year-month-day", [](Panel& ui) { matrixSelectCell(ui.dateFormats, 0, 0); },
         [](VelloranController& c) {
             EXPECT_EQ(c.dateFormat, 0);
             EXPECT_EQ(matrixSelectedRow(c.settingsUi->dateFormats), 0);
         }},
        {"sort by From, in row 0", sortCell(0, 1), sortCellShown(0, 1)},
        {"sort by ID, in row 0 and column 0", sortCell(0, 0), sortCellShown(0, 0)},
        {"back to sort by date", sortCell(1, 0), sortCellShown(1, 0)},
        {"log kept off", [](Panel& ui) { ui.leaveLogCheck->setChecked(false); },
         [](VelloranController& c) {
             EXPECT_EQ(c.leaveLogState, 0);
             EXPECT_FALSE(c.settingsUi->leaveLogCheck->isChecked());
         }},
        {"schedule", [](Panel& ui) {
             // Only hour and minute are checked after the restart; the date part is not.
             ui.schedTime->setDateTime(QDateTime(QDate(2024, 3, 5), QTime(7, 45)));
             ui.schedMon->setChecked(true);
             ui.schedSat->setChecked(true);
             ui.everyHourCheck->setChecked(true);
             ui.hoursStepper->setValue(6);
         },
         [](VelloranController& c) {
             EXPECT_EQ(c.schedHour, 7);
             EXPECT_EQ(c.schedMinute, 45);
             EXPECT_EQ(c.settingsUi->schedTime->time(), QTime(7, 45));
             // Index 2 is Monday and index 7 is Saturday, with 0, the "all" entry, and Sunday left
             // clear.
             EXPECT_EQ(c.scheddays, (QVariantList{0, 0, 1, 0, 0, 0, 0, 1}));
             EXPECT_TRUE(c.settingsUi->schedMon->isChecked());
             EXPECT_FALSE(c.settingsUi->schedSun->isChecked());
             // Ticking the every-hour box is stored as hoursState 1.
             EXPECT_EQ(c.hoursState, 1);
             EXPECT_EQ(c.hoursStep, 6);
             EXPECT_EQ(c.settingsUi->hoursStepper->value(), 6);
         }},
        {"every-hour step 0 is saved as the least step, 1", [](Panel& ui) { ui.hoursStepper->setValue(0); },
         [](VelloranController& c) {
             // The stored step is kept within 1 to 24: 0 comes back as 1 here and 30 as 24 in the
             // next step.
             EXPECT_EQ(c.hoursStep, 1);
             EXPECT_EQ(c.settingsUi->hoursStepper->value(), 1);
         }},
        {"every-hour step 30 is saved as a day", [](Panel& ui) { ui.hoursStepper->setValue(30); },
         [](VelloranController& c) {
             EXPECT_EQ(c.hoursStep, 24);
             EXPECT_EQ(c.settingsUi->hoursStepper->value(), 24);
         }},
        {"separator, order and attachments", [](Panel& ui) {
             matrixSelectCell(ui.separators, 2, 0);
             matrixSelectCell(ui.sortOrderMatrix, 0, 1);
             ui.launchAttachCheck->setChecked(true);
             // A step of 3 lies inside the range, so it must come back unchanged.
             ui.hoursStepper->setValue(3);
         },
         [](VelloranController& c) {
             EXPECT_EQ(matrixSelectedRow(c.settingsUi->separators), 2);
             EXPECT_EQ(matrixSelectedColumn(c.settingsUi->sortOrderMatrix), 1);
             EXPECT_TRUE(c.settingsUi->launchAttachCheck->isChecked());
             EXPECT_EQ(c.hoursStep, 3);
         }},
    };

    startWithDatabase();
    for (const Step& step : steps) {
        // Names the step in any failure, since all steps share one loop body.
        SCOPED_TRACE(step.what);
        step.change(*c->settingsUi);
        save();
        start();
        // A restart over saved values must read them without any alert.
        EXPECT_TRUE(platform.alerts.isEmpty());
        step.expect(*c);
    }
}

TEST_F(Preferences, FontsRoundTripAsAttributeDictionaries)
{
    startWithDatabase();
    c->listFont = QFont(QStringLiteral("DejaVu Sans"), 14);
    // The size is set separately so that a fractional size, 9.5, must survive the round trip.
    c->bodyFont = QFont(QStringLiteral("DejaVu Serif"));
    c->bodyFont.setPointSizeF(9.5);
    c->savePreferences();
    // The whole dictionary is compared, so the stored font must carry exactly these two keys. The
    // size is stored as a real, 14.0.
    EXPECT_EQ(storedPrefs(prefsPath).value(QStringLiteral("listFont")).toMap(),
              (QVariantMap{{QStringLiteral("NSFontNameAttribute"), QStringLiteral("DejaVu Sans")},
                           {QStringLiteral("NSFontSizeAttribute"), 14.0}}));

    start();
    EXPECT_EQ(c->listFont.family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(c->listFont.pointSizeF(), 14.0);
    EXPECT_EQ(c->bodyFont.family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(c->bodyFont.pointSizeF(), 9.5);
}

TEST_F(Preferences, LegacyKeysMoveIntoTheSettingsTableOnce)
{
    startWithDatabase();
    // The controller is gone before the file is rewritten, and start() then builds a new one that
    // reads the rewritten file.
    c.reset();
    QVariantMap legacy = storedPrefs(prefsPath);
    // Keys that belong in the database's settings table. Quotes in the list values check that text
    // containing quotes moves across unchanged.
    const QVariantMap oldKeys = {
        {QStringLiteral("attachSize"), QStringLiteral("2.5")},
        {QStringLiteral("trashState"), 1},
        {QStringLiteral("junkState"), 1},
        {QStringLiteral("indexFromState"), 1},
        {QStringLiteral("skipDupsState"), 1},
        {QStringLiteral("categories"), QStringList{QStringLiteral("Work"), QStringLiteral(R"(Home "H")")}},
        {QStringLiteral("accounts"), QStringList{QStringLiteral(R"(me "at" home)")}},
        {QStringLiteral("mailboxes"), QStringList{QStringLiteral("INBOX")}},
        {QStringLiteral("limitSearchSize"), QStringLiteral("500")},
        {QStringLiteral("backupPath"), QStringLiteral("/backups")},
        {QStringLiteral("browseNameString"), QStringLiteral("Recent")},
        {QStringLiteral("attachState"), 0},
        {QStringLiteral("htmlState"), 1},
        {QStringLiteral("origState"), 1},
        {QStringLiteral("postbox"), 0},
    };
    // Inserting over the current map keeps every key the first start wrote and adds the old ones.
    for (auto it = oldKeys.begin(); it != oldKeys.end(); ++it) legacy.insert(it.key(), it.value());
    writePrefs(home, legacy);

    start();
    EXPECT_TRUE(platform.alerts.isEmpty());
    const QVariantMap row = settingsRow(dbPath);
    // The row shows 1 where the file held 0, so this key's file value does not reach the row, yet
    // the key is still removed from the file below.
    EXPECT_EQ(row.value(QStringLiteral("attachState")), QStringLiteral("1"));
    EXPECT_EQ(row.value(QStringLiteral("attachSize")), QStringLiteral("2.5"));
    EXPECT_EQ(row.value(QStringLiteral("trashState")), QStringLiteral("1"));
    EXPECT_EQ(row.value(QStringLiteral("junkState")), QStringLiteral("1"));
    EXPECT_EQ(row.value(QStringLiteral("indexFromState")), QStringLiteral("1"));
    EXPECT_EQ(row.value(QStringLiteral("skipDupsState")), QStringLiteral("1"));
    EXPECT_EQ(row.value(QStringLiteral("limitSearchSize")), QStringLiteral("500"));
    EXPECT_EQ(row.value(QStringLiteral("backupPath")), QStringLiteral("/backups"));
    EXPECT_EQ(row.value(QStringLiteral("browseNameString")), QStringLiteral("Recent"));
    // The list keys go to the controller's lists rather than to columns checked here.
    EXPECT_EQ(c->categoryList, oldKeys.value(QStringLiteral("categories")).toStringList());
    EXPECT_EQ(c->selectedAccounts, oldKeys.value(QStringLiteral("accounts")).toStringList());
    EXPECT_EQ(c->selectedMailboxes, QStringList{QStringLiteral("INBOX")});
    EXPECT_TRUE(c->settingsUi->trashCheck->isChecked());
    EXPECT_EQ(c->settingsUi->attachSizeTextField->text(), QStringLiteral("2.5"));

    // After the move none of the old keys stays in the file, while dbPath does.
    const QVariantMap after = storedPrefs(prefsPath);
    for (auto it = oldKeys.begin(); it != oldKeys.end(); ++it)
        EXPECT_FALSE(after.contains(it.key())) << it.key().toStdString();
    EXPECT_EQ(after.value(QStringLiteral("dbPath")), dbPath);

    // Once moved, the table is the only source: a change there is what the next start shows.
    {
        // The table is changed behind the controller's back, with only the file in common.
        Database db;
        db.open(dbPath);
        ASSERT_EQ(db.exec(QStringLiteral("UPDATE settings SET trashState=0")), SQLITE_OK);
    }
    start();
    // The restart shows 0 from the table; the file no longer holds trashState, so it cannot supply
    // the 1 moved earlier.
    EXPECT_EQ(c->trashState, 0);
}

TEST_F(Preferences, NewDatabaseInheritsTheOpenOnesChoicesAndTheResetValues)
{
    startWithDatabase();
    // A reference, so the changes below act on the running controller's panel.
    auto& ui = *c->settingsUi;
    ui.trashCheck->setChecked(true);
    ui.junkCheck->setChecked(true);
    ui.largeAttachCheck->setChecked(true);
    ui.attachSizeTextField->setText(QStringLiteral("3.5"));
    c->importFolderPath = home.file(QStringLiteral("Import"));
    ui.importFolderTextField->setText(c->importFolderPath);
    ui.importFolderCheck->setChecked(true);
    ui.deleteFolderCheck->setChecked(true);
    ui.indexFromCheck->setChecked(true);
    ui.indexBodyCheck->setChecked(true);
    // These the reset puts back.
    c->updatesState = 0;
    ui.skipDupsCheck->setChecked(true);
    ui.limitSearchCheck->setChecked(false);
    ui.limitSearchTextField->setText(QStringLiteral("50"));
    ui.launchAttachCheck->setChecked(true);
    matrixSelectCell(ui.selectEmailAppMatrix, 0, 1);
    matrixSelectCell(ui.selectAppearanceMatrix, 0, 2);
    save();

    const QString newPath = home.file(QStringLiteral("other/new.db"));
    QDir().mkpath(home.file(QStringLiteral("other")));
    platform.saveAnswers.enqueue(newPath);
    // Shown first so that the check further down proves newDbPath hides it.
    c->createDbFilePanel->show();
    c->newDbPath();

    // Exactly one save panel, with these texts and proposed file name.
    ASSERT_EQ(platform.savePanels.size(), 1);
    EXPECT_EQ(platform.savePanels[0].prompt, QStringLiteral("Create"));
    EXPECT_EQ(platform.savePanels[0].message, QStringLiteral("Create New Database File"));
    EXPECT_EQ(platform.savePanels[0].proposedName, QStringLiteral("mymaildb"));
    EXPECT_TRUE(platform.alerts.isEmpty());
    EXPECT_FALSE(c->createDbFilePanel->isVisible());
    EXPECT_EQ(ui.dbPath->text(), newPath);
    // The new file becomes the stored path at once, with no save button pressed.
    EXPECT_EQ(storedPrefs(prefsPath).value(QStringLiteral("dbPath")), newPath);

    const QVariantMap row = settingsRow(newPath);
    // Worked example of the split: trashState 1 and attachSize 3.5 carry over from the open file.
    // updatesState set to 0 comes back as 1, limitSearchSize 50 as 1000, and appearance 2 as 0.
    const std::pair<const char*, QString> expected[] = {
        {"trashState", "1"},        {"junkState", "1"},         {"largeAttachState", "1"},
        {"attachSize", "3.5"},      {"importFolderState", "1"}, {"importFolderPath", c->importFolderPath},
        {"deleteFolderState", "1"}, {"indexFromState", "1"},    {"indexBodyState", "1"},
        {"updatesState", "1"},      {"skipDupsState", "0"},     {"limitSearchState", "1"},
        {"limitSearchSize", "1000"}, {"postbox", "0"},          {"appearanceState", "0"},
        {"mailboxesState", "0"},    {"attachState", "1"},
    };
    for (const auto& [column, value] : expected)
        EXPECT_EQ(row.value(QLatin1String(column)).toString(), value) << column;
    // The launch box is unticked on the panel as well as absent from the row.
    EXPECT_FALSE(ui.launchAttachCheck->isChecked());
    // The old file keeps its own row.
    EXPECT_EQ(settingsRow(dbPath).value(QStringLiteral("limitSearchSize")), QStringLiteral("50"));
}

TEST_F(Preferences, OpenCommandOpensTheChosenFileAndCancelChangesNothing)
{
    startWithDatabase();
    // startWithDatabase raised one Open panel, for a single file and no folders.
    ASSERT_EQ(platform.openPanels.size(), 1);
    EXPECT_EQ(platform.openPanels[0].prompt, QStringLiteral("Open"));
    EXPECT_EQ(platform.openPanels[0].message, QStringLiteral("Open Database File"));
    EXPECT_FALSE(platform.openPanels[0].multiple);
    EXPECT_FALSE(platform.openPanels[0].chooseFolders);
    c->settingsUi->trashCheck->setChecked(true);
    save();

    // startWithDatabase used the only queued answer, so this Open gets no file; the path must stay
    // as it was.
    c->openDbPath();  // cancelled
    EXPECT_EQ(c->settingsUi->dbPath->text(), dbPath);

    // Another file with its own settings: opening it shows them and makes it the stored path.
    const QString otherPath = home.file(QStringLiteral("other.db"));
    {
        Database db;
        db.open(otherPath);
        // A table with only part of the columns and one row, so opening the file must show this
        // row's values: trashState 0 and size 7.
        ASSERT_EQ(db.exec(QStringLiteral("CREATE TABLE settings (attachState INT DEFAULT 1,htmlState INT DEFAULT 1,"
                                         "origState INT DEFAULT 1,trashState INT DEFAULT 0,allmbState INT DEFAULT 0,"
                                         "largeAttachState INT DEFAULT 0,attachSize VARCHAR(16) DEFAULT '1.6',"
                                         "updatesState INT DEFAULT 1,backupPath VARCHAR(127) DEFAULT '',"
                                         "browseNameString VARCHAR(127) DEFAULT '',indexDateState INT DEFAULT 1,"
                                         "indexFromState INT DEFAULT 0,indexToState INT DEFAULT 0,"
                                         "indexSubjectState INT DEFAULT 0,indexBodyState INT DEFAULT 0,"
                                         "indexAttachNameState INT DEFAULT 0,indexAttachConState INT DEFAULT 0,"
                                         "mailboxesState INT DEFAULT 0,postbox INT DEFAULT 0);"
                                         "INSERT INTO settings (trashState,attachSize) VALUES(0,'7')")),
                  SQLITE_OK);
    }
    // Set to 1 beforehand, so the check below shows that a successful open clears it.
    c->readOnlyDatabase = 1;
    platform.openAnswers.enqueue({otherPath});
    c->openDbPath();
    EXPECT_EQ(c->readOnlyDatabase, 0);
    EXPECT_EQ(c->settingsUi->dbPath->text(), otherPath);
    EXPECT_FALSE(c->settingsUi->trashCheck->isChecked());
    EXPECT_EQ(c->settingsUi->attachSizeTextField->text(), QStringLiteral("7"));
    EXPECT_EQ(storedPrefs(prefsPath).value(QStringLiteral("dbPath")), otherPath);
    // The first file keeps trashState 1 from the save above; opening another file writes nothing
    // into it.
    EXPECT_EQ(settingsRow(dbPath).value(QStringLiteral("trashState")), QStringLiteral("1"));
}

TEST_F(Preferences, OpenAndNewRefuseAFileThatCannotBeTheArchiveOnceAndKeepTheArchiveInUse)
{
    const QString preFormatText = QStringLiteral(
        "This appears to be a pre-version 7.4.1 database format. The database format has been revised.  You can "
        "convert your old database files to the new format by selecting 'Convert Database to New Format' from the "
        "File menu.");
    struct Case {
        const char* name;
        bool viaNew;
        std::function<QString(TestHome&)> make;
        QString text;  // "%1" stands for the path
    };
    // Three refusals come through Open and one through New. The New case aims at an existing text
    // file, which must not be overwritten.
    const Case cases[] = {
        {"Open, a text file", false,
         [](TestHome& h) { return h.write(QStringLiteral("notes.txt"), "Shopping: bread, milk.\n"); },
         QStringLiteral("%1 is not a Velloran archive.")},
        {"Open, another program's database", false,
         [](TestHome& h) {
             const QString path = h.file(QStringLiteral("contacts.sqlite"));
             Database db;
             db.open(path);
             db.exec(QStringLiteral("CREATE TABLE people (name TEXT); INSERT INTO people VALUES ('Ann')"));
             return path;
         },
         QStringLiteral("%1 is not a Velloran archive.")},
        {"Open, an archive older than 7.4.1", false,
         [](TestHome& h) {
             const QString path = h.file(QStringLiteral("ancient.db"));
             Database db;
             db.open(path);
             db.exec(QStringLiteral("CREATE TABLE email (id INTEGER PRIMARY KEY NOT NULL,from_fld VARCHAR(256) NOT "
                                    "NULL,to_fld VARCHAR(256) NOT NULL,subj_fld VARCHAR(256) NOT NULL,date_fld "
                                    "datetime NOT NULL,mailbox VARCHAR(255) NOT NULL,mailto VARCHAR(127) NOT NULL,"
                                    "body_fld mediumtext NOT NULL)"));
             return path;
         },
         preFormatText},
        {"New, over a text file", true,
         [](TestHome& h) { return h.write(QStringLiteral("notes.txt"), "Shopping: bread, milk.\n"); },
         QStringLiteral("%1 is not a Velloran archive.")},
    };
    // Each case starts a fresh controller over the same home and reopens the same archive.
    // notes.txt is written again for the New case.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        startWithDatabase();
        // A known window title, so the check below shows that a refused file leaves it untouched.
        c->storePanel->setWindowTitle(QStringLiteral("done retrieving email from ") + dbPath);
        const QString refused = k.make(home);
        // The refused file's bytes before the attempt, or empty if it cannot be read. Comparing
        // afterwards shows the attempt wrote nothing to it.
        const QByteArray before = [&] {
            QFile f(refused);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        if (k.viaNew) {
            platform.saveAnswers.enqueue(refused);
            c->newDbPath();
        } else {
            platform.openAnswers.enqueue({refused});
            c->openDbPath();
        }

        // One alert only, titled "Open Failed", with the refused path put in place of %1.
        ASSERT_EQ(platform.alerts.size(), 1);
        EXPECT_EQ(platform.alerts[0].title, QStringLiteral("Open Failed"));
        EXPECT_EQ(platform.alerts[0].text, QString(k.text).replace(QStringLiteral("%1"), refused));
        // The path is unchanged in three places: the field, the controller's in-memory preferences
        // and the file on disk.
        EXPECT_EQ(c->settingsUi->dbPath->text(), dbPath);
        EXPECT_EQ(c->prefs.string(QStringLiteral("dbPath")), dbPath);
        EXPECT_EQ(storedPrefs(prefsPath).value(QStringLiteral("dbPath")), dbPath);
        QString openFile;
        c->archiveDb.exec(QStringLiteral("SELECT file FROM pragma_database_list WHERE name='main'"), [&](const Row& r) {
            openFile = QString::fromUtf8(r.bytes(0));
            return 0;
        });
        EXPECT_EQ(openFile, dbPath);
        EXPECT_EQ(c->storePanel->windowTitle(), QStringLiteral("done retrieving email from ") + dbPath);
        QFile after(refused);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), before);

        // The next start opens the archive that was in use, with nothing to tell.
        platform.alerts.clear();
        // A restart after a refusal reopens the archive that was kept and raises nothing.
        start();
        EXPECT_EQ(c->settingsUi->dbPath->text(), dbPath);
        EXPECT_TRUE(platform.alerts.isEmpty());
        // The controller and the double's logs are cleared, so the next case's startWithDatabase
        // starts from the same state.
        c.reset();
        platform.alerts.clear();
        platform.openPanels.clear();
        platform.savePanels.clear();
    }
}

TEST_F(Preferences, SaveButtonTakesTheTickedSourcesOfTheCurrentMode)
{
    struct Case {
        const char* what;
        int mailboxesState;
        int postbox;
        QStringList accounts;
        QStringList mailboxes;
    };
    // One name with quotes and one with a backslash, so the stored lists must keep both
    // characters.
    const QStringList ticked = {QStringLiteral(R"(Work "main")"), QStringLiteral(R"(C:\box)")};
    // Only the matching list changes. With mailboxesState 0 and postbox 0 the accounts take the
    // ticked names; with postbox 1 neither list changes; with mailboxesState 1 the mailboxes take
    // them.
    const Case cases[] = {
        {"accounts of Apple Mail", 0, 0, ticked, {QStringLiteral("old mailbox")}},
        {"accounts of the other mail program", 0, 1, {QStringLiteral("old account")}, {QStringLiteral("old mailbox")}},
        {"mailboxes", 1, 0, {QStringLiteral("old account")}, ticked},
    };
    startWithDatabase();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Both the matrices and the controller fields are set, so the save sees the same mode
        // either way.
        matrixSelectCell(c->settingsUi->selectAcctsMboxMatrix, 0, k.mailboxesState);
        matrixSelectCell(c->settingsUi->selectEmailAppMatrix, 0, k.postbox);
        c->mailboxesState = k.mailboxesState;
        c->postbox = k.postbox;
        c->selectedAccounts = {QStringLiteral("old account")};
        c->selectedMailboxes = {QStringLiteral("old mailbox")};
        // Each pair is a tick flag and a name; the unticked middle row must be left out of
        // whatever list is saved.
        c->sourceRows = {{1, ticked[0]}, {0, QStringLiteral("unticked")}, {1, ticked[1]}};
        save();
        EXPECT_EQ(c->selectedAccounts, k.accounts);
        EXPECT_EQ(c->selectedMailboxes, k.mailboxes);

        // The lists are cleared and read back from the database, which shows they were stored and
        // not only kept in memory.
        c->selectedAccounts.clear();
        c->selectedMailboxes.clear();
        c->getSettings();
        EXPECT_EQ(c->selectedAccounts, k.accounts);
        EXPECT_EQ(c->selectedMailboxes, k.mailboxes);
    }

    // An unattended run saves without the confirmation.
    c->scheduledRun = 1;
    c->savePrefButton();
    EXPECT_TRUE(platform.alerts.isEmpty());
}

TEST_F(Preferences, SaveWithoutImportFolderTurnsItOff)
{
    startWithDatabase();
    // The box is ticked with no folder path, and the save must turn the box off both on the panel
    // and in the row.
    c->importFolderPath.clear();
    c->settingsUi->importFolderCheck->setChecked(true);
    save();
    EXPECT_FALSE(c->settingsUi->importFolderCheck->isChecked());
    EXPECT_EQ(settingsRow(dbPath).value(QStringLiteral("importFolderState")), QStringLiteral("0"));
}

TEST_F(Preferences, ReadOnlyFileSavesSilentlyThenRefusesTheNextSave)
{
    startWithDatabase();
    // Read-only for everyone, so SQLite cannot write the file.
    ASSERT_TRUE(QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    WithoutPermissionOverride readOnly;  // root too meets the file's mode
    c->settingsUi->trashCheck->setChecked(true);
    save();  // still confirmed
    // The save marks the database read-only, and the row still holds trashState 0, the value
    // before the change.
    EXPECT_EQ(c->readOnlyDatabase, 1);
    EXPECT_EQ(settingsRow(dbPath).value(QStringLiteral("trashState")), QStringLiteral("0"));

    // The second save is refused with an informational alert, not the confirmation.
    c->savePrefButton();
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, QStringLiteral("Read-Only Database"));
    EXPECT_EQ(platform.alerts[0].text,
              QStringLiteral("This is a read-only database.  The Settings cannot be changed."));
    EXPECT_EQ(platform.alerts[0].style, AlertStyle::Informational);
}

// With the limit on, a size is saved as typed when it starts with a number; one without a number would leave
// out every attachment, so the save is refused and the stored settings stay as they were.
TEST_F(Preferences, AttachmentSizeLimitWithoutANumberIsNotSaved)
{
    startWithDatabase();
    struct Case { const char* text; bool limitOn; bool saved; };
    // A text counts as a number when it starts with a digit: "2 MB" and "1,6" are saved as typed,
    // while "abc" and "" are refused. "MB" is saved because the limit is off.
    const Case cases[] = {
        {"2 MB", true, true}, {"1,6", true, true}, {"abc", true, false}, {"", true, false},
        {"MB", false, true},  // not in force: kept as typed
        {"0.5", true, true},
    };
    // The value each case must leave in the row. It moves only when a save succeeds.
    QString stored = settingsRow(dbPath).value(QStringLiteral("attachSize")).toString();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        platform.alerts.clear();
        c->settingsUi->largeAttachCheck->setChecked(k.limitOn);
        c->settingsUi->attachSizeTextField->setText(QString::fromUtf8(k.text));
        c->savePrefButton();
        // Each attempt raises exactly one alert: the confirmation or the refusal.
        ASSERT_EQ(platform.alerts.size(), 1);
        if (k.saved) {
            EXPECT_EQ(platform.alerts[0].title, QStringLiteral("Settings Saved"));
            stored = QString::fromUtf8(k.text);
        } else {
            EXPECT_EQ(platform.alerts[0].title, QStringLiteral("Attachment Size Limit"));
            EXPECT_EQ(platform.alerts[0].text,
                      QStringLiteral("The size limit for attachments must start with a number of megabytes, "
                                     "such as 1.6.  The Settings have not been saved."));
        }
        const QVariantMap row = settingsRow(dbPath);
        EXPECT_EQ(row.value(QStringLiteral("attachSize")).toString(), stored);
        // After a refusal the state stays at 1. Each refused case follows a saved case with the
        // limit on: "abc" follows "1,6", and "" follows "abc".
        EXPECT_EQ(row.value(QStringLiteral("largeAttachState")).toString(),
                  QString::number(k.saved ? int(k.limitOn) : 1));
    }
}

TEST_F(Preferences, ShortScheduleDayListsAreReadOnlyAsFarAsTheyGo)
{
    startWithDatabase();
    c.reset();
    QVariantMap values = storedPrefs(prefsPath);
    // A list of three entries instead of eight; only the all box, Sunday and Monday are given.
    values.insert(QStringLiteral("scheddays"), QVariantList{1, 0, 1});
    // The time carries a zone suffix; the restart must still show 21 and 5, the clock digits of
    // the text.
    values.insert(QStringLiteral("schedDateValue"), QStringLiteral("2023-11-02 21:05:00 +0000"));
    writePrefs(home, values);

    start();
    // The short list is kept as read, three entries, until it is saved.
    EXPECT_EQ(c->scheddays.size(), 3);
    // Entry 0 = 1 ticks "all", entry 1 = 0 leaves Sunday clear, entry 2 = 1 ticks Monday, and
    // Saturday, absent, stays clear.
    EXPECT_TRUE(c->settingsUi->schedAll->isChecked());
    EXPECT_FALSE(c->settingsUi->schedSun->isChecked());
    EXPECT_TRUE(c->settingsUi->schedMon->isChecked());
    EXPECT_FALSE(c->settingsUi->schedSat->isChecked());
    EXPECT_EQ(c->schedHour, 21);
    EXPECT_EQ(c->schedMinute, 5);

    // Saving pads the list with zeros up to eight entries.
    c->savePreferences();
    EXPECT_EQ(storedPrefs(prefsPath).value(QStringLiteral("scheddays")).toList(),
              (QVariantList{1, 0, 1, 0, 0, 0, 0, 0}));
}

TEST_F(Preferences, TagRulesAndSavedSearchesAreLoaded)
{
    // No database is opened here; rules and searches come from the preferences file alone.
    start();
    c.reset();
    QVariantMap values = storedPrefs(prefsPath);
    // A rule dictionary with just the active flag and description.
    const auto rule = [](int active, const char* description) {
        return QVariantMap{{QStringLiteral("ruleActive"), active}, {QStringLiteral("ruleDescription"), description}};
    };
    values.insert(QStringLiteral("tagRules"), QVariantList{rule(1, "Bills"), rule(0, "Old")});
    // A search name with quotes, which must come back unchanged.
    values.insert(QStringLiteral("savedSearches"),
                  QVariantList{QVariantMap{{QStringLiteral("searchName"), R"(From "me")"},
                                           {QStringLiteral("savedSearch"), "SELECT 1"}}});
    writePrefs(home, values);

    start();
    // Rows keep the file's order, each with its own active flag.
    ASSERT_EQ(c->tagRuleRows.size(), 2u);
    EXPECT_EQ(c->tagRuleRows[0].tagRuleCheck, 1);
    EXPECT_EQ(c->tagRuleRows[0].tagRuleDesc, QStringLiteral("Bills"));
    EXPECT_EQ(c->tagRuleRows[1].tagRuleCheck, 0);
    EXPECT_EQ(c->tagRules.size(), 2);
    EXPECT_EQ(c->savedSearchNames, QStringList{QStringLiteral(R"(From "me")")});
    // Loading names the searches but selects none of them.
    EXPECT_EQ(c->savedSearchIndex, -1);
}

TEST_F(Preferences, AppearanceFollowsTheSettingAndTheStoredSystemStyle)
{
    struct Case {
        int appearance;
        bool systemDark;
        bool dark;
    };
    // Appearance 0 follows the stored system style, 1 is always light and 2 is always dark,
    // whatever the system style says.
    const Case cases[] = {{0, false, false}, {0, true, true}, {1, true, false}, {2, false, true}};
    startWithDatabase();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "appearance " << k.appearance << " system dark " << k.systemDark);
        // The stored AppleInterfaceStyle key, set to Dark or removed, is what counts as the system
        // style here.
        if (k.systemDark)
            c->prefs.setValue(QStringLiteral("AppleInterfaceStyle"), QStringLiteral("Dark"));
        else
            c->prefs.remove(QStringLiteral("AppleInterfaceStyle"));
        matrixSelectCell(c->settingsUi->selectAppearanceMatrix, 0, k.appearance);
        // Applies the appearance without the save button, and so without the confirmation alert.
        c->savePreferences();
        EXPECT_EQ(darkPaletteInUse(), k.dark);
        // Every case keeps the Fusion style; only the palette changes.
        EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    }
}

// The boxes of the window files start clear; the first save must store the built-in values, not those.
TEST_F(Preferences, FirstStartKeepsEveryBuiltInDefault)
{
    start();
    const QVariantMap stored = storedPrefs(prefsPath);
    // The built-in values the first save must write, for example hoursStep 2 and leaveLogState 1,
    // rather than the clear boxes of the window files.
    const std::pair<const char*, int> defaults[] = {
        {"hoursStep", 2}, {"hoursState", 0},       {"leaveLogState", 1}, {"showOnStartupState", 1},
        {"dateFormat", 0}, {"separator", 0},       {"sortOrder", 0},     {"sortFieldRow", 1},
        {"sortFieldCol", 0}, {"launchAttachments", 0}, {"setByDay", 0},
    };
    for (const auto& [key, value] : defaults)
        EXPECT_EQ(stored.value(QLatin1String(key)).toInt(), value) << key;
    // The panel shows the built-in values too, not only the file.
    EXPECT_TRUE(c->settingsUi->leaveLogCheck->isChecked());
    EXPECT_EQ(c->settingsUi->hoursStepper->value(), 2);

    // And the next start shows them as well.
    start();
    EXPECT_TRUE(c->settingsUi->leaveLogCheck->isChecked());
    EXPECT_EQ(c->leaveLogState, 1);
    EXPECT_EQ(c->hoursStep, 2);
    EXPECT_EQ(matrixSelectedRow(c->settingsUi->sortFieldMatrix), 1);
}

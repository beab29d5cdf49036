/*
 * Tests how the controller saves its settings to the archive database's settings, accounts,
 * mailboxes and categories tables and loads them back. It also tests the SettingsValues helpers
 * that read a leading integer or number and unquote names. Each fixture test opens a fresh
 * archive.db in a TestHome through the dbPath field. saveSettings writes one settings row and one
 * row per list entry, and getSettings reads them back into the controller's members and fields.
 * What reached the file is read through a second, read-only connection. Errors show as "SQL Error"
 * alerts on the PlatformDouble, while a file that refuses writes only sets readOnlyDatabase.
 */
#include "shell/VelloranController.h"
#include "store/SettingsValues.h"

#include "PlatformDouble.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QLocale>

#include <climits>
#include <functional>
#include <map>
#include <optional>

namespace {

using C = VelloranController;

// Every stored row of a table, column name to text (nullopt for NULL), read through a second connection.
std::vector<std::map<QString, std::optional<QString>>> storedRows(const QString& path, const QString& table)
{
    // A separate connection sees only committed rows, so anything left in an open transaction of
    // the controller's connection is not counted.
    Database db;
    db.open(path, SQLITE_OPEN_READONLY);
    std::vector<std::map<QString, std::optional<QString>>> rows;
    // SELECT * keys each value by its column name, so tests can pick out single columns.
    db.exec(QStringLiteral("SELECT * FROM ") + table, [&](const Row& r) {
        auto& row = rows.emplace_back();
        // A NULL column becomes nullopt rather than an empty string, so the two stay
        // distinguishable.
        for (int i = 0; i < r.count; ++i)
            row[QString::fromUtf8(r.names[i])] =
                r.isNull(i) ? std::nullopt : std::optional<QString>(QString::fromUtf8(r.bytes(i)));
        return 0;
    });
    return rows;
}

QStringList storedList(const QString& path, const QString& table)
{
    QStringList out;
    // The list tables have one column each, so the map's first entry is that column. A NULL shows
    // as "<NULL>" so it stays visible in a failed comparison.
    for (const auto& row : storedRows(path, table)) out << row.begin()->second.value_or(QStringLiteral("<NULL>"));
    return out;
}

// Pairs each integer member with a label, so loops can set and check every one through its member
// pointer; the label is only printed on failure.
const std::pair<const char*, int C::*> integerSettings[] = {
    {"attachState", &C::attachState},
    {"trashState", &C::trashState},
    {"largeAttachState", &C::largeAttachState},
    {"updatesState", &C::updatesState},
    {"indexDateState", &C::indexDateState},
    {"indexFromState", &C::indexFromState},
    {"indexToState", &C::indexToState},
    {"indexSubjectState", &C::indexSubjectState},
    {"indexBodyState", &C::indexBodyState},
    {"indexAttachNameState", &C::indexAttachNameState},
    {"indexAttachConState", &C::indexAttachConState},
    {"mailboxesState", &C::mailboxesState},
    {"postbox", &C::postbox},
    {"importFolderState", &C::importFolderState},
    {"skipDupsState", &C::skipDupsState},
    {"indexHeadingsState", &C::indexHeadingsState},
    {"deleteFolderState", &C::deleteFolderState},
    {"limitSearchState", &C::limitSearchState},
    {"junkState", &C::junkState},
    {"appearanceState", &C::appearanceState},
};

class SettingsTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = std::make_unique<VelloranController>(platform, QStringList{});
        dbPath = home.file(QStringLiteral("archive.db"));
        c->settingsUi->dbPath->setText(dbPath);
        // Opens the database at the path placed in the field just before.
        c->openDatabase();
        ASSERT_TRUE(c->archiveDb.isOpen());
        // The open must leave parseCancelled at 0 for the tests to start from a clean state.
        ASSERT_EQ(c->parseCancelled, 0);
    }

    TestHome home;
    PlatformDouble platform;
    std::unique_ptr<VelloranController> c;
    QString dbPath;
};

}  // namespace

TEST(SettingsValues, LeadingIntegerAndQuoting)
{
    // Leading spaces are skipped, one sign is read, and digits run up to the first non-digit. For
    // example, "2.9" gives 2 and "- 1" gives 0, because a space follows the sign. Text with no
    // digits gives 0, and values past the int range clamp to INT_MAX or INT_MIN.
    const std::pair<const char*, int> numbers[] = {
        {"12", 12}, {"  7 days", 7}, {"-3", -3}, {"+4", 4}, {"2.9", 2}, {"abc", 0}, {"", 0}, {"- 1", 0},
        {"99999999999999999999", INT_MAX}, {"-99999999999999999999", INT_MIN},
    };
    for (const auto& [text, want] : numbers) EXPECT_EQ(leadingInteger(text), want) << text;
    // A null pointer also reads as 0.
    EXPECT_EQ(leadingInteger(static_cast<const char*>(nullptr)), 0);

    // Only a backslash directly before a double quote is dropped, so a\"b becomes a"b. Other
    // backslashes, including a trailing one, and single quotes stay as they are.
    const std::pair<QString, QString> names[] = {
        {R"(My "best" search)", R"(My "best" search)"},
        {R"(a\"b)", R"(a"b)"},
        {R"(C:\mail\box)", R"(C:\mail\box)"},
        {R"(end\)", R"(end\)"},
        {R"(it's 'quoted')", R"(it's 'quoted')"},
    };
    for (const auto& [in, want] : names) EXPECT_EQ(settingsQuoted(in), want) << in.toStdString();
}

// A size typed with its unit or in the user's own way of writing a fraction still counts by its number; a text
// that does not start with one has none.
TEST(SettingsValues, LeadingNumberReadsTheNumberATextStartsWith)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    struct Case { const char* text; QLocale locale; std::optional<double> want; };
    // A point is read as the decimal separator in either locale, but a comma only where the locale
    // uses it. So "1,6" gives 1.6 in German and 1 in English. Reading stops at the second
    // separator ("1.6.2" gives 1.6). A leading sign, a lone separator or text that does not start
    // with a number give no value.
    const Case cases[] = {
        {"1.6", english, 1.6},  {"1.6", german, 1.6},   {"2 MB", english, 2},   {" 2MB", german, 2},
        {"1,6", german, 1.6},   {"1,6", english, 1},    {"1,6 MB", german, 1.6}, {"10", english, 10},
        {".5", english, 0.5},   {",5", german, 0.5},    {"3.", english, 3},     {"1.6.2", english, 1.6},
        {"0", english, 0},      {"abc", english, {}},   {"", english, {}},      {"MB 2", english, {}},
        {".", english, {}},     {"-1", english, {}},    {"  ", german, {}},
    };
    for (const Case& c : cases) {
        const std::optional<double> got = leadingNumber(QString::fromUtf8(c.text), c.locale);
        // Checking presence first means the values are dereferenced only when both exist.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text << " in " << c.locale.name().toStdString();
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.want) << c.text << " in " << c.locale.name().toStdString();
        }
    }
}

TEST_F(SettingsTables, SaveThenLoadRoundTripsEveryColumn)
{
    int n = 2;
    // Each integer setting gets its own value (2, 3, 4, ...), so two columns swapped in the save
    // or load would show.
    for (const auto& [name, member] : integerSettings) c.get()->*member = n++;
    c->htmlState = 0;  // stored as held, but always 1 after a load
    c->origState = 0;
    // Quotes and backslashes check that paths are stored and read back unchanged.
    c->backupPath = QStringLiteral(R"(/backup "x" \ y)");
    c->browseNameString = QStringLiteral(R"(My "best" \ search)");
    // The three text settings shown in fields are saved from the fields, not the variables.
    c->attachSize = QStringLiteral("ignored");
    c->settingsUi->attachSizeTextField->setText(QStringLiteral(R"(2"5)"));
    c->settingsUi->limitSearchTextField->setText(QStringLiteral(R"(10\0)"));
    c->settingsUi->importFolderTextField->setText(QStringLiteral(R"(/imports/"quoted" \ folder)"));
    c->saveSettings();
    // The streamed message is only built when the assertion fails, that is, when there is at least
    // one alert, so first() is not called on an empty list.
    ASSERT_TRUE(platform.alerts.isEmpty()) << platform.alerts.first().text.toStdString();
    EXPECT_EQ(c->readOnlyDatabase, 0);

    const auto rows = storedRows(dbPath, QStringLiteral("settings"));
    ASSERT_EQ(rows.size(), 1u);
    // The stored row holds 0 for htmlState even though a load will turn it into 1.
    EXPECT_EQ(rows[0].at(QStringLiteral("htmlState")), QStringLiteral("0"));
    EXPECT_EQ(rows[0].at(QStringLiteral("attachSize")), QStringLiteral(R"(2"5)"));
    EXPECT_EQ(rows[0].at(QStringLiteral("allmbState")), QStringLiteral("0"));

    // Every member is set to -1 before the load, so a value that was not loaded cannot pass as a
    // round trip.
    for (const auto& [name, member] : integerSettings) c.get()->*member = -1;
    c->backupPath.clear();
    c->browseNameString.clear();
    c->settingsUi->attachSizeTextField->clear();
    c->settingsUi->limitSearchTextField->clear();
    c->settingsUi->importFolderTextField->clear();
    c->getSettings();
    ASSERT_TRUE(platform.alerts.isEmpty());

    n = 2;
    for (const auto& [name, member] : integerSettings) EXPECT_EQ(c.get()->*member, n++) << name;
    EXPECT_EQ(c->htmlState, 1);
    EXPECT_EQ(c->origState, 1);
    EXPECT_EQ(c->attachSize, QStringLiteral(R"(2"5)"));
    EXPECT_EQ(c->limitSearchSize, QStringLiteral(R"(10\0)"));
    EXPECT_EQ(c->importFolderPath, QStringLiteral(R"(/imports/"quoted" \ folder)"));
    EXPECT_EQ(c->backupPath, QStringLiteral(R"(/backup "x" \ y)"));
    EXPECT_EQ(c->browseNameString, QStringLiteral(R"(My "best" \ search)"));
    // The load also puts the three text settings back into their fields.
    EXPECT_EQ(c->settingsUi->attachSizeTextField->text(), c->attachSize);
    EXPECT_EQ(c->settingsUi->limitSearchTextField->text(), c->limitSearchSize);
    EXPECT_EQ(c->settingsUi->importFolderTextField->text(), c->importFolderPath);
}

TEST_F(SettingsTables, LoadReadsIntegersFromTextAndTurnsOffAnEmptyImportFolder)
{
    // Text is stored in integer columns and read as its leading integer. '3 apples' gives 3, 'yes'
    // gives 0 and ' 1' gives 1. importFolderState is 1 with an empty import folder path.
    ASSERT_EQ(c->archiveDb.exec(QStringLiteral(
                  "INSERT INTO settings (attachState,htmlState,origState,trashState,junkState,postbox,"
                  "importFolderState,importFolderPath,limitSearchSize) "
                  "VALUES('3 apples',0,0,'yes',' 1',-2,1,'','77')")),
              SQLITE_OK);
    // Set to 0 so that the load's forcing of both to 1 can be seen.
    c->htmlState = c->origState = 0;
    c->settingsUi->importFolderCheck->setChecked(true);
    c->getSettings();

    EXPECT_TRUE(platform.alerts.isEmpty());
    EXPECT_EQ(c->attachState, 3);
    EXPECT_EQ(c->htmlState, 1);
    EXPECT_EQ(c->origState, 1);
    EXPECT_EQ(c->trashState, 0);
    EXPECT_EQ(c->junkState, 1);
    EXPECT_EQ(c->postbox, -2);
    // An empty import folder path turns the import folder setting off, and unchecks its box as
    // well.
    EXPECT_EQ(c->importFolderState, 0);
    EXPECT_FALSE(c->settingsUi->importFolderCheck->isChecked());
    EXPECT_EQ(c->settingsUi->limitSearchTextField->text(), QStringLiteral("77"));
}

TEST_F(SettingsTables, NullColumnsAndRowsDoNotStopTheLoad)
{
    ASSERT_EQ(c->archiveDb.exec(QStringLiteral(
                  "INSERT INTO settings (attachState,trashState,attachSize,browseNameString,junkState) "
                  "VALUES(NULL,NULL,NULL,NULL,1);"
                  "INSERT INTO accounts VALUES(NULL);INSERT INTO accounts VALUES('Work');"
                  "INSERT INTO mailboxes VALUES('INBOX');INSERT INTO mailboxes VALUES(NULL);"
                  "INSERT INTO categories VALUES(NULL);INSERT INTO categories VALUES('Bills')")),
              SQLITE_OK);
    // These preset values must survive, because the NULL columns in the row leave their members
    // untouched.
    c->attachState = 1;
    c->trashState = 1;
    c->attachSize = QStringLiteral("1.6");
    c->browseNameString = QStringLiteral("kept");
    c->getSettings();

    EXPECT_TRUE(platform.alerts.isEmpty());
    EXPECT_EQ(c->attachState, 1);
    EXPECT_EQ(c->trashState, 1);
    EXPECT_EQ(c->attachSize, QStringLiteral("1.6"));
    EXPECT_EQ(c->browseNameString, QStringLiteral("kept"));
    EXPECT_EQ(c->junkState, 1);
    // The NULL entries in each list table are skipped; the other rows are still loaded.
    EXPECT_EQ(c->selectedAccounts, QStringList{QStringLiteral("Work")});
    EXPECT_EQ(c->selectedMailboxes, QStringList{QStringLiteral("INBOX")});
    EXPECT_EQ(c->categoryList, QStringList{QStringLiteral("Bills")});
}

TEST_F(SettingsTables, NamesWithQuotesAndBackslashesRoundTripOnEverySave)
{
    // The accounts include a double quote, a backslash, a single quote and an empty name, and the
    // categories include non-ASCII text.
    const QStringList accounts = {QStringLiteral(R"(Work "main")"), QStringLiteral(R"(back\slash)"),
                                  QStringLiteral("it's"), QStringLiteral("")};
    const QStringList mailboxes = {QStringLiteral(R"(INBOX/"Receipts" 2024)"), QStringLiteral(R"(a\"b)")};
    const QStringList categories = {QStringLiteral(R"(Family "F")"), QStringLiteral("Ünïcode ✓")};
    const QString browseName = QStringLiteral(R"(Search "quoted")");
    c->selectedAccounts = accounts;
    c->selectedMailboxes = mailboxes;
    c->categoryList = categories;
    c->browseNameString = browseName;

    // Saving twice must give the same stored lists, so a second save replaces the rows instead of
    // adding to them.
    for (int save = 1; save <= 2; ++save) {
        c->saveSettings();
        ASSERT_TRUE(platform.alerts.isEmpty()) << "save " << save;
        // The unquoting is applied to what is stored, not to the controller's member.
        EXPECT_EQ(c->browseNameString, browseName) << "the held name is left unchanged";
        EXPECT_EQ(storedList(dbPath, QStringLiteral("accounts")), accounts);
        // A backslash-quote pair is stored as the quote it stands for.
        EXPECT_EQ(storedList(dbPath, QStringLiteral("mailboxes")),
                  (QStringList{mailboxes[0], QStringLiteral(R"(a"b)")}));
        EXPECT_EQ(storedList(dbPath, QStringLiteral("categories")), categories);
        EXPECT_EQ(storedRows(dbPath, QStringLiteral("settings")).at(0).at(QStringLiteral("browseNameString")),
                  browseName);
    }

    c->selectedAccounts.clear();
    c->categoryList.clear();
    c->browseNameString.clear();
    c->getSettings();
    // The empty account name survives the load.
    EXPECT_EQ(c->selectedAccounts, accounts);
    EXPECT_EQ(c->categoryList, categories);  // the empty category is never a category
    EXPECT_EQ(c->browseNameString, browseName);
}

TEST_F(SettingsTables, ReadOnlyFileSetsTheFlagSilentlyAndStopsLoading)
{
    c->trashState = 1;
    c->saveSettings();
    // This makes every write on the controller's connection fail, as it would on a file that
    // refuses writes.
    ASSERT_EQ(c->archiveDb.exec(QStringLiteral("PRAGMA query_only = ON")), SQLITE_OK);

    c->trashState = 0;
    c->saveSettings();
    // The failed save only sets the flag: no alert is shown and the stored trashState stays 1.
    EXPECT_EQ(c->readOnlyDatabase, 1);
    EXPECT_TRUE(platform.alerts.isEmpty());
    EXPECT_EQ(storedRows(dbPath, QStringLiteral("settings")).at(0).at(QStringLiteral("trashState")),
              QStringLiteral("1"));

    c->getSettings();  // refused while the flag is set
    // The load being refused leaves trashState at the 0 held in memory instead of the stored 1.
    EXPECT_EQ(c->trashState, 0);

    // The next save tries again and clears the flag once the file takes writes.
    ASSERT_EQ(c->archiveDb.exec(QStringLiteral("PRAGMA query_only = OFF")), SQLITE_OK);
    c->saveSettings();
    // The successful save clears the flag and stores trashState 0.
    EXPECT_EQ(c->readOnlyDatabase, 0);
    EXPECT_EQ(storedRows(dbPath, QStringLiteral("settings")).at(0).at(QStringLiteral("trashState")),
              QStringLiteral("0"));
}

TEST_F(SettingsTables, FailuresShowTheSqlErrorAndStop)
{
    c->selectedAccounts = {QStringLiteral("old")};
    c->saveSettings();
    ASSERT_TRUE(platform.alerts.isEmpty());

    // A missing list table stops the load at that list.
    ASSERT_EQ(c->archiveDb.exec(QStringLiteral("DROP TABLE mailboxes")), SQLITE_OK);
    c->selectedAccounts.clear();
    c->selectedMailboxes = {QStringLiteral("before")};
    c->categoryList = {QStringLiteral("untouched")};
    // The lists load in the order accounts, mailboxes, categories. So accounts is loaded ("old"),
    // mailboxes is emptied before the failure, and categories keeps its value.
    c->getSettings();
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, QStringLiteral("SQL Error"));
    // The alert text is "SQL Error: " followed by SQLite's own message.
    EXPECT_EQ(platform.alerts[0].text, QStringLiteral("SQL Error: no such table: mailboxes"));
    EXPECT_EQ(platform.alerts[0].style, AlertStyle::Critical);
    EXPECT_EQ(c->selectedAccounts, QStringList{QStringLiteral("old")});
    EXPECT_TRUE(c->selectedMailboxes.isEmpty());
    EXPECT_EQ(c->categoryList, QStringList{QStringLiteral("untouched")});

    // A settings table that lacks the columns: the row cannot be written and the lists stay as they were.
    ASSERT_EQ(c->archiveDb.exec(QStringLiteral("DROP TABLE settings;CREATE TABLE settings (attachState INT)")),
              SQLITE_OK);
    c->selectedAccounts = {QStringLiteral("new")};
    // The settings table now lacks htmlState, so the row write fails.
    c->saveSettings();
    ASSERT_EQ(platform.alerts.size(), 2);
    EXPECT_EQ(platform.alerts[1].title, QStringLiteral("SQL Error"));
    EXPECT_TRUE(platform.alerts[1].text.startsWith(QStringLiteral("SQL Error: ")));
    EXPECT_TRUE(platform.alerts[1].text.contains(QStringLiteral("htmlState")))
        << platform.alerts[1].text.toStdString();
    // A missing column is an SQL error, not a read-only file.
    EXPECT_EQ(c->readOnlyDatabase, 0);
    // The stored accounts are still "old", so the failed save did not replace the list rows.
    EXPECT_EQ(storedList(dbPath, QStringLiteral("accounts")), QStringList{QStringLiteral("old")});
}

TEST_F(SettingsTables, NothingIsLoadedWithoutAFileAtThePath)
{
    c->trashState = 1;
    c->saveSettings();
    c->trashState = 0;
    // archiveDb is not reopened. The load still refuses because no file exists at the path now in
    // the field, and it shows no alert.
    c->settingsUi->dbPath->setText(home.file(QStringLiteral("missing.db")));
    c->getSettings();
    EXPECT_EQ(c->trashState, 0);
    EXPECT_TRUE(platform.alerts.isEmpty());
}

// Only a file that refuses writes is read-only: a missing table or a file cut short is no such file, and saying
// so would send the user after the wrong cause.
TEST_F(SettingsTables, OnlyAFileThatRefusesWritesIsCalledReadOnly)
{
    struct Case {
        const char* name;
        std::function<void()> breakIt;
    };
    // One case removes a table and the other truncates the file to 1000 bytes. Neither is a
    // refusal of writes.
    const Case cases[] = {
        {"settings table missing", [&] { c->archiveDb.exec(QStringLiteral("DROP TABLE settings")); }},
        {"file cut short", [&] { QFile::resize(dbPath, 1000); }},
    };
    for (const Case& k : cases) {
        // Each case starts from a new controller and a new database, because the previous case
        // closed and removed the file.
        SetUp();
        c->saveSettings();
        k.breakIt();
        c->saveSettings();
        // Neither the read-only flag nor the busy flag may be set by these failures.
        EXPECT_EQ(c->readOnlyDatabase, 0) << k.name;
        EXPECT_EQ(c->busyDatabase, 0) << k.name;
        c->archiveDb.close();
        QFile::remove(dbPath);
    }
}

// A save that fails part-way (another program's lock taken between two of its statements, here a refusal of the
// accounts) leaves every stored setting as it was: the selection is never left deleted and not written again.
TEST_F(SettingsTables, ASaveThatFailsPartWayLeavesTheStoredSettingsAsTheyWere)
{
    c->selectedAccounts = {QStringLiteral("IMAP-work@example.com")};
    c->trashState = 1;
    c->saveSettings();
    ASSERT_TRUE(platform.alerts.isEmpty());
    // Every insert into accounts aborts. The failure comes after the save has begun, so any
    // earlier statement of the same save must be undone.
    ASSERT_EQ(c->archiveDb.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON accounts "
                                               "BEGIN SELECT RAISE(ABORT, 'refused'); END")),
              SQLITE_OK);

    c->selectedAccounts = {QStringLiteral("IMAP-home@example.com")};
    c->trashState = 0;
    c->saveSettings();
    ASSERT_EQ(platform.alerts.size(), 1);
    // The alert carries the trigger's RAISE message.
    EXPECT_EQ(platform.alerts[0].text, QStringLiteral("SQL Error: refused"));
    // The failed save must not leave a transaction open on the connection.
    EXPECT_FALSE(c->archiveDb.inTransaction());
    // The old account and trashState 1 are still stored, so the whole save was rolled back, not
    // just the failed insert.
    EXPECT_EQ(storedList(dbPath, QStringLiteral("accounts")), QStringList{QStringLiteral("IMAP-work@example.com")});
    EXPECT_EQ(storedRows(dbPath, QStringLiteral("settings")).at(0).at(QStringLiteral("trashState")),
              QStringLiteral("1"));
}

/*
 * Tests how the controller saves a copy of its preferences file and replaces the preferences from
 * a chosen copy. Each test builds a fresh controller inside a TestHome, over a PlatformDouble that
 * records alerts, open panels and log lines and answers open panels from a queue. writePrefs puts
 * the preferences file in the state a save leaves it, and saveSettingsCopy then copies that file
 * into the Settings folder, named after the database file in the dbPath field plus ".plist".
 * replaceSettingsCopy takes a file from the open panel and writes its dictionary over the
 * preferences, then alerts and terminates. A chosen file that is not a dictionary is only logged.
 */
#include "shell/VelloranController.h"
#include "store/PropertyList.h"

#include "PlatformDouble.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>

namespace {

// A missing or unreadable file reads as an empty array, so a comparison against it fails instead
// of stopping the test.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SettingsCopies : public ::testing::Test {
protected:
    // Each test gets a new controller with no arguments, so no state carries over between tests.
    void SetUp() override { c = std::make_unique<VelloranController>(platform, QStringList{}); }

    // The preferences file as a save leaves it.
    void writePrefs(const QVariantMap& values)
    {
        // Cleared first so that keys from an earlier call are not left in the file.
        c->prefs.clear();
        for (auto it = values.begin(); it != values.end(); ++it) c->prefs.setValue(it.key(), it.value());
        // The copy tests compare against the bytes at prefsPlistPath, so the file must be on disk
        // before saveSettingsCopy runs.
        ASSERT_TRUE(c->prefs.synchronize());
    }

    TestHome home;
    PlatformDouble platform;
    // Declared after home and platform, so it is destroyed before the objects it was built with.
    std::unique_ptr<VelloranController> c;
    // The path ends in a slash, so a file name can be appended to it directly.
    QString copies = home.file(QStringLiteral("Library/Application Support/Velloran/Settings/"));
};

}  // namespace

TEST_F(SettingsCopies, SavingTwiceKeepsOneCopyWithTheNewerContent)
{
    c->settingsUi->dbPath->setText(QStringLiteral("/data/mail/archive.db"));
    const QString copy = copies + QStringLiteral("archive.db.plist");
    // Two saves with different hoursStep values: the copy matching the preferences after each save
    // shows that the second save overwrote the first.
    for (int hours : {3, 5}) {
        writePrefs({{QStringLiteral("hoursStep"), hours}, {QStringLiteral("dbPath"), c->settingsUi->dbPath->text()}});
        c->saveSettingsCopy();
        EXPECT_EQ(fileBytes(copy), fileBytes(c->prefsPlistPath)) << hours;
    }
    EXPECT_EQ(QDir(copies).entryList(QDir::Files), QStringList{QStringLiteral("archive.db.plist")});
    // One confirmation per save; the second one is checked.
    ASSERT_EQ(platform.alerts.size(), 2);
    EXPECT_EQ(platform.alerts[1].title, QStringLiteral("Copy of Settings Saved"));
    EXPECT_EQ(platform.alerts[1].text, QStringLiteral("A copy of the Settings have been saved at ") + copy);
    EXPECT_EQ(platform.alerts[1].style, AlertStyle::Informational);
}

// Only the last path component of dbPath names the copy, so /one/mail.db and /two/mail.db both map
// to mail.db.plist and the later save wins.
TEST_F(SettingsCopies, DatabasesOfTheSameNameShareOneCopy)
{
    c->settingsUi->dbPath->setText(QStringLiteral("/one/mail.db"));
    writePrefs({{QStringLiteral("dbPath"), QStringLiteral("/one/mail.db")}});
    c->saveSettingsCopy();
    c->settingsUi->dbPath->setText(QStringLiteral("/two/mail.db"));
    writePrefs({{QStringLiteral("dbPath"), QStringLiteral("/two/mail.db")}});
    c->saveSettingsCopy();

    EXPECT_EQ(QDir(copies).entryList(QDir::Files), QStringList{QStringLiteral("mail.db.plist")});
    EXPECT_EQ(PropertyList::readFile(copies + QStringLiteral("mail.db.plist")).toMap().value(QStringLiteral("dbPath")),
              QStringLiteral("/two/mail.db"));
}

TEST_F(SettingsCopies, ACopyThatCannotBeWrittenIsStillConfirmed)
{
    // writePrefs is never called here, so no preferences file exists to copy.
    c->settingsUi->dbPath->setText(QStringLiteral("/data/archive.db"));
    // No preferences file exists yet, so there is nothing to copy.
    c->saveSettingsCopy();
    EXPECT_FALSE(QFile::exists(copies + QStringLiteral("archive.db.plist")));
    // The Settings folder is still created and the confirmation still shown, although no copy was
    // written.
    EXPECT_TRUE(QDir(copies).exists());
    EXPECT_EQ(platform.alertTitles(), QStringList{QStringLiteral("Copy of Settings Saved")});
}

TEST_F(SettingsCopies, ReplacingKeepsPlatformKeysTheCopyDoesNotHoldAndRelaunches)
{
    // The current preferences mix app settings with window, appearance and navigation keys.
    writePrefs({
        {QStringLiteral("dbPath"), QStringLiteral("/current.db")},
        {QStringLiteral("hoursStep"), 5},
        {QStringLiteral("NSWindow Frame settingsPanel"), QStringLiteral("10 10 500 400")},
        {QStringLiteral("AppleInterfaceStyle"), QStringLiteral("Dark")},
        {QStringLiteral("NSNavLastRootDirectory"), QStringLiteral("/current")},
    });
    // The copy lacks hoursStep and the window and appearance keys, and gives
    // NSNavLastRootDirectory a different value. Its dbPath holds quotes.
    const QVariantMap saved = {
        {QStringLiteral("dbPath"), QStringLiteral(R"(/saved "copy".db)")},
        {QStringLiteral("dateFormat"), 2},
        {QStringLiteral("NSNavLastRootDirectory"), QStringLiteral("/saved")},
    };
    const QString copy = home.write(QStringLiteral("Library/Application Support/Velloran/Settings/saved.db.plist"),
                                    PropertyList::toXml(saved));
    // The queued answer is what the open panel returns to replaceSettingsCopy.
    platform.openAnswers.enqueue({copy});
    c->replaceSettingsCopy();

    ASSERT_EQ(platform.openPanels.size(), 1);
    EXPECT_EQ(platform.openPanels[0].title, QStringLiteral("Open Saved Settings"));
    EXPECT_EQ(platform.openPanels[0].prompt, QStringLiteral("Open"));
    // Canonical paths are compared so that a trailing slash or a symbolic link in either path does
    // not matter.
    EXPECT_EQ(QDir(platform.openPanels[0].directory).canonicalPath(), QDir(copies).canonicalPath());
    EXPECT_TRUE(platform.openPanels[0].chooseFiles);
    EXPECT_FALSE(platform.openPanels[0].chooseFolders);
    EXPECT_FALSE(platform.openPanels[0].multiple);

    // After the replace, hoursStep is gone and NSNavLastRootDirectory takes the copy's value,
    // while the window frame and appearance keys, which the copy lacks, are kept.
    const QVariantMap want = {
        {QStringLiteral("dbPath"), QStringLiteral(R"(/saved "copy".db)")},
        {QStringLiteral("dateFormat"), qint64(2)},
        {QStringLiteral("NSNavLastRootDirectory"), QStringLiteral("/saved")},
        {QStringLiteral("NSWindow Frame settingsPanel"), QStringLiteral("10 10 500 400")},
        {QStringLiteral("AppleInterfaceStyle"), QStringLiteral("Dark")},
    };
    EXPECT_EQ(PropertyList::readFile(c->prefsPlistPath).toMap(), want);
    // Both the file on disk and the controller's in-memory store must hold the result.
    EXPECT_EQ(c->prefs.stored(), want);

    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, QStringLiteral("Replace Settings"));
    // The alert names the chosen file by its file name only, not its full path.
    EXPECT_EQ(platform.alerts[0].text,
              QStringLiteral("The settings have been replaced by the saved settings file saved.db.plist. Velloran will "
                             "now quit and must be relaunched to activate the new settings."));
    EXPECT_TRUE(c->isTerminated());
}

TEST_F(SettingsCopies, AChosenFileThatIsNoDictionaryLeavesThePreferences)
{
    writePrefs({{QStringLiteral("dbPath"), QStringLiteral("/current.db")}});
    const QByteArray before = fileBytes(c->prefsPlistPath);
    // One file cannot be parsed at all; the other is a valid property list whose root is an array
    // instead of a dictionary.
    const std::pair<const char*, QByteArray> files[] = {
        {"not a plist", "this is not a property list"},
        {"an array", PropertyList::toXml(QVariantList{1, 2})},
    };
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        // Cleared so each case sees only its own log line.
        platform.logLines.clear();
        const QString path = home.write(QStringLiteral("bad.plist"), bytes);
        platform.openAnswers.enqueue({path});
        c->replaceSettingsCopy();
        // The failure is logged once with the chosen path, and no alert is shown.
        EXPECT_EQ(platform.logLines, QStringList{QStringLiteral("ERROR: Could not load saved plist: ") + path});
        EXPECT_EQ(fileBytes(c->prefsPlistPath), before);
        EXPECT_EQ(c->prefs.string(QStringLiteral("dbPath")), QStringLiteral("/current.db"));
        EXPECT_TRUE(platform.alerts.isEmpty());
        EXPECT_FALSE(c->isTerminated());
    }

    // No answer is queued now, so the open panel returns nothing and the preferences must stay as
    // they were.
    c->replaceSettingsCopy();  // cancelled
    EXPECT_EQ(fileBytes(c->prefsPlistPath), before);
    EXPECT_FALSE(c->isTerminated());
}

// Controls that an assistive tool toggles (a state change without a click) act as a click would: the
// schedule's every-day box and days, the search sheet's tag boxes, the source and mail-program choices.
#include "shell/VelloranController.h"

#include "PlatformDouble.h"
#include "TestHome.h"
#include "ui_retrievePanel.h"
#include "ui_settingsPanel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QRadioButton>

#include <array>

namespace {

// Each test gets its own test home and platform double, and the controller is built on that
// double, so its alerts are recorded in platform.alerts.
class AssistiveToggles : public ::testing::Test {
protected:
    // Opens archive.db in the test home and reads the preferences first. Alerts recorded during
    // start-up are then cleared, so each test sees only its own.
    void SetUp() override
    {
        c = std::make_unique<VelloranController>(platform, QStringList{"/usr/bin/velloran"});
        c->settingsUi->dbPath->setText(home.file("archive.db"));
        c->openDatabase();
        c->getPrefs();
        platform.alerts.clear();
    }

    // Returns the seven day boxes with Sunday first, so a loop can clear or check every day at
    // once.
    std::array<QCheckBox*, 7> days()
    {
        Ui::settingsPanel& ui = *c->settingsUi;
        return {ui.schedSun, ui.schedMon, ui.schedTue, ui.schedWed, ui.schedThu, ui.schedFri, ui.schedSat};
    }

    TestHome home;
    PlatformDouble platform;
    std::unique_ptr<VelloranController> c;
};

}  // namespace

TEST_F(AssistiveToggles, EveryDayAndTheDaysStayInStep)
{
    Ui::settingsPanel& ui = *c->settingsUi;
    // Starts from a known state where every day and the every-day box are cleared, whatever the
    // preferences held.
    for (QCheckBox* day : days()) day->setChecked(false);
    ui.schedAll->setChecked(false);

    // toggle() changes the state without emitting clicked. This toggle and the later ones check
    // that the controller follows the state change itself.
    ui.schedAll->toggle();
    for (QCheckBox* day : days()) EXPECT_TRUE(day->isChecked()) << day->text().toStdString();
    // Clearing one day must clear the every-day box and nothing else, so Monday stays on.
    ui.schedWed->toggle();
    EXPECT_FALSE(ui.schedAll->isChecked());
    EXPECT_FALSE(ui.schedWed->isChecked());
    EXPECT_TRUE(ui.schedMon->isChecked());  // clearing the every-day box leaves the other days
    // Turning the every-day box on and then off again clears all seven days, unlike clearing it
    // through a single day above.
    ui.schedAll->toggle();
    ui.schedAll->toggle();
    for (QCheckBox* day : days()) EXPECT_FALSE(day->isChecked()) << day->text().toStdString();
    ui.schedFri->toggle();
    EXPECT_TRUE(ui.schedFri->isChecked());
    EXPECT_FALSE(ui.schedAll->isChecked());
}

// withTagsFilter and withoutTagsFilter follow the two boxes as 1 or 0. Turning either box on
// clears the other box and its filter, whether it is toggled or set with setChecked.
TEST_F(AssistiveToggles, WithTagsAndWithoutTagsAreNeverBothOn)
{
    Ui::retrievePanel& ui = *c->retrieveUi;
    ui.withTagsCheck->toggle();
    EXPECT_EQ(c->withTagsFilter, 1);
    ui.withoutTagsCheck->toggle();
    EXPECT_TRUE(ui.withoutTagsCheck->isChecked());
    EXPECT_FALSE(ui.withTagsCheck->isChecked());
    EXPECT_EQ(c->withoutTagsFilter, 1);
    EXPECT_EQ(c->withTagsFilter, 0);
    ui.withTagsCheck->setChecked(true);
    EXPECT_FALSE(ui.withoutTagsCheck->isChecked());
    EXPECT_EQ(c->withTagsFilter, 1);
    EXPECT_EQ(c->withoutTagsFilter, 0);
    ui.withTagsCheck->setChecked(false);
    EXPECT_EQ(c->withTagsFilter, 0);
}

TEST_F(AssistiveToggles, SourceAndMailProgramChoicesActWhenSelected)
{
    Ui::settingsPanel& ui = *c->settingsUi;
    // One message file under a V10 mail store, with mailStoreVersion set to match, gives the
    // mailbox listing exactly one mailbox to find.
    home.write(QStringLiteral("Library/Mail/V10/acct/Archive.mbox/1/Data/Messages/1.emlx"), "x");
    c->mailStoreVersion = 10;
    ASSERT_EQ(c->mailboxesState, 0);

    ui.selectMailboxesRadio->toggle();
    EXPECT_EQ(c->mailboxesState, 1);
    EXPECT_EQ(c->mailboxListCurrent, 1);  // the mailboxes were listed
    ASSERT_EQ(c->sourceRows.size(), 1u);
    EXPECT_TRUE(c->sourceRows[0].acctDesc.contains(QStringLiteral("Archive.mbox")));

    // Switching mail program lists the mailboxes again: none for the other program here, and the
    // one mailbox again after switching back.
    ui.postboxRadio->toggle();
    EXPECT_EQ(c->postbox, 1);
    EXPECT_TRUE(c->sourceRows.empty());  // the other mail program has no mailboxes here
    ui.appleMailRadio->toggle();
    EXPECT_EQ(c->postbox, 0);
    EXPECT_EQ(c->sourceRows.size(), 1u);

    ui.selectAccountsRadio->toggle();
    EXPECT_EQ(c->mailboxesState, 0);
}

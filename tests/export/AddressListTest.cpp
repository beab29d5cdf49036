// The address list.
#include "export/AddressCollector.h"

#include "ExportFixture.h"

#include <QCheckBox>
#include <QPushButton>

TEST(AddressCollector, EntriesAreCutKeptOnceAndSortedWithoutCase)
{
    AddressCollector collector;
    collector.add("Ann <ann@example.com>", "bob@example.com, carol@example.com", true, true);
    collector.add("ann@example.com\t", "Bob@example.com\ndave@example.com", true, true);
    collector.add("Ann <ann@example.com>", "bob@example.com", true, false);  // a repeat
    // A sender with no address part adds nothing: "No Address" is absent from the expected list.
    collector.add("No Address", "", true, true);
    // The expected list below has no entry for this sender.
    collector.add(QString::fromUtf8("Zoë <zoe@example.com>"), "", true, true);
    // "Ann <" sorts before "ann@" because '<' comes before '@'.
    EXPECT_EQ(collector.entries(), QStringList({"Ann <ann@example.com>", "ann@example.com", "bob@example.com",
                                                "Bob@example.com", "carol@example.com", "dave@example.com"}));
}

TEST(AddressCollector, QuotedNamesAndGroupsAreReadAsAddresses)
{
    AddressCollector collector;
    // The group name "Team:" and the empty group "undisclosed-recipients:;" give no entries. The
    // group's members and the quoted name with its comma are kept whole.
    collector.add("\"Doe, Jane\" <jane@example.org>",
                  "Team: \"Roe, Rick\" <rick@example.org>, ann@example.com;, undisclosed-recipients:;", true, true);
    collector.add("Doe, Jane <jane@example.org>", "", true, true);  // unquoted: still one mailbox
    // The quoted entries lead because '"' sorts before every letter. Among them, "Doe" comes
    // before "Roe".
    EXPECT_EQ(collector.entries(), QStringList({"\"Doe, Jane\" <jane@example.org>",
                                                "\"Roe, Rick\" <rick@example.org>", "ann@example.com"}));
}

TEST(AddressCollector, OnlyTheChosenTextsAreTaken)
{
    // The third argument of add chooses the first text, and the fourth chooses the second.
    AddressCollector from, to;
    from.add("a@x", "b@x", true, false);
    to.add("a@x", "b@x", false, true);
    EXPECT_EQ(from.entries(), QStringList({"a@x"}));
    EXPECT_EQ(to.entries(), QStringList({"b@x"}));
}

class AddressListTest : public ExportFixture {};

TEST_F(AddressListTest, PanelChoiceGivesTheListFile)
{
    StoredMessage a, b;
    a.id = 1;
    a.to = "bob@example.com, carol@example.com";
    b.id = 2;
    b.from = "Bob@example.com";
    b.to = "ann@example.com";
    list({a, b});
    c().exportAddresses();
    EXPECT_TRUE(c().addressesPanel->isVisible());

    // With both boxes unchecked, saving only raises the "Choose address" alert. The panel stays
    // open and no save panel is asked for.
    auto& ui = c().exportUi->addresses;
    ui.fromAddsCheck->setChecked(false);
    ui.toAddsCheck->setChecked(false);
    ui.saveAddressesButton->click();
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, "Choose address");
    EXPECT_TRUE(c().addressesPanel->isVisible());
    EXPECT_TRUE(platform.savePanels.isEmpty());

    platform.alerts.clear();
    ui.fromAddsCheck->setChecked(true);
    ui.toAddsCheck->setChecked(true);
    // The save panel's answer is queued before the click because the click is what shows the
    // panel.
    const QString path = answerSavePanel("list.txt");
    ui.saveAddressesButton->click();
    EXPECT_FALSE(c().addressesPanel->isVisible());
    expectDone("Done exporting");
    EXPECT_EQ(platform.notifications[0].first, "Done Exporting Addresses");
    EXPECT_EQ(platform.notifications[0].second,
              "The email addresses have been exported to the email list text file " + path + ".");
    EXPECT_EQ(platform.savePanels[0].allowedType, "txt");
    EXPECT_EQ(readFile(path), "Ann Smith <ann@example.com>\nann@example.com\nbob@example.com\nBob@example.com\n"
                              "carol@example.com\n");
}

TEST_F(AddressListTest, QuotedNamesOfArchivedMailStayWhole)
{
    const QByteArray mail = "From x@example.com Mon Jul  1 10:00:00 2024\n"
                            "From: \"Doe, Jane\" <jane@example.org>\n"
                            "To: \"Roe, Rick\" <rick@example.org>, Team: ann@example.com, \"Lee, Bo\" <bo@example.com>;\n"
                            "Subject: Names\nDate: Mon, 01 Jul 2024 10:00:00 +0000\n\nBody.\n\n";
    runArchive("in.mbox", mail);
    ASSERT_EQ(c().resultRows.size(), 1u);
    // Notifications from archiving are cleared, so only the export's own ones are checked.
    platform.notifications.clear();

    const QString path = answerSavePanel("names.txt");
    c().exportUi->addresses.fromAddsCheck->setChecked(true);
    c().exportUi->addresses.toAddsCheck->setChecked(true);
    // saveAddresses is called directly, without showing the panel first.
    c().saveAddresses();
    expectDone("Done exporting");
    EXPECT_EQ(readFile(path), "\"Doe, Jane\" <jane@example.org>\n\"Lee, Bo\" <bo@example.com>\n"
                              "\"Roe, Rick\" <rick@example.org>\nann@example.com\n");
}

// Access keys of menu titles: read without their marker, and given so that no two in a menu share one.
#include "shell/AccessKeys.h"

#include <gtest/gtest.h>

TEST(AccessKeys, TitlesReadWithoutTheirMarker)
{
    struct Case {
        const char* title;
        const char* plain;
        char16_t key;
    };
    const Case cases[] = {
        {"&Save", "Save", u's'},
        {"S&ave", "Save", u'a'},
        {"this &original email", "this original email", u'o'},
        {"Save && Quit", "Save & Quit", 0},
        {"&&Co &Tools", "&Co Tools", u't'},
        {"View Raw Source", "View Raw Source", 0},
        {"Trailing&", "Trailing&", 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(withoutAccessKey(QString::fromUtf8(k.title)), QString::fromUtf8(k.plain)) << k.title;
        EXPECT_EQ(accessKeyOf(QString::fromUtf8(k.title)), QChar(k.key)) << k.title;
    }
}

TEST(AccessKeys, EveryTitleGetsAFreeKeyWordStartsFirst)
{
    struct Case {
        QStringList in;
        QStringList want;
    };
    const Case cases[] = {
        // Keys given by hand are kept; the others take a free word start, else any free letter.
        {{"&Velloran", "Edit", "Search", "Message", "Export", "Save"},
         {"&Velloran", "&Edit", "&Search", "&Message", "E&xport", "S&ave"}},
        {{"Save List...", "Save Selected Email as Text...", "Save All Email in List as Text..."},
         {"&Save List...", "Save Selected &Email as Text...", "Save &All Email in List as Text..."}},
        // A key two titles claim goes to the first; the second is given another.
        {{"&Print", "&Paste"}, {"&Print", "P&aste"}},
        // An ampersand of the text stays one, doubled; a title with no free letter stays without a key.
        {{"Rock && Roll", "R", "r"}, {"&Rock && Roll", "R", "r"}},
        {{"Tab-Delimited Text File...", "Comma-Delimited Text File..."},
         {"&Tab-Delimited Text File...", "&Comma-Delimited Text File..."}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(withAccessKeys(k.in), k.want) << k.in.join(QLatin1Char('|')).toStdString();
}

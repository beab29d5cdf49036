// Mail dates read as RFC 5322 reads them, obsolete forms included. Each value is Python's email.utils reading
// but where it departs from RFC 5322: it drops "am"/"pm" with the zone after it, reads "55" as 2055 and a
// three-digit year as written, and reads no comment inside the time.
#include "archiving/DateText.h"

#include "LocalZone.h"

#include <gtest/gtest.h>

TEST(MailDates, EachFormReadsAsRfc5322Says)
{
    struct Case {
        const char* text;
        std::optional<qint64> want;
    };
    const Case cases[] = {
        // A leap second is the second after 23:59:59 as POSIX time counts it.
        {"Sat, 31 Dec 2016 23:59:60 +0000", 1483228800},
        {"Mon, 1 Jul 2024 06:50:21 PM -0400", 1719874221},  // 22:50:21 UTC
        {"Mon, 1 Jul 2024 06:50:21 AM -0400", 1719831021},
        {"Mon, 1 Jul 2024 12:50:21 AM -0400", 1719809421},  // 00:50:21
        {"Mon, 1 Jul 2024 12:50:21 PM -0400", 1719852621},
        {"Mon, 1 Jul 2024 06:50:21pm -0400", 1719874221},
        // Two digits: 50 to 99 are 1950 to 1999, with the day name's comma or without it.
        {"Sat 1 Jan 55 10:00:00 +0000", -473349600},
        {"Sat, 1 Jan 55 10:00:00 +0000", -473349600},
        {"01-Jan-55 10:00:00 +0000", -473349600},
        {"1 Jan 49 10:00:00 +0000", 2493108000},
        // A comment and white space inside the time (RFC 5322 appendix A.6.3).
        {"Fri, 21 Nov 1997 09(comment):   55  :  06 -0600", 880127706},
        {"Fri, 21 Nov 1997 09:55:06 -0600 (Central (nested) \\) time)", 880127706},
        // Military zones and unknown names carry no offset that can be trusted: -0000.
        {"Fri, 21 Nov 1997 09:55:06 A", 880106106},
        {"Fri, 21 Nov 1997 09:55:06 M", 880106106},
        {"Fri, 21 Nov 1997 09:55:06 Y", 880106106},
        {"Fri, 21 Nov 1997 09:55:06 z", 880106106},
        {"Fri, 21 Nov 1997 09:55:06 XYZ", 880106106},
        {"Fri, 21 Nov 1997 09:55:06 EST", 880124106},
        {"Fri, 21 Nov 1997 09:55:06 PDT", 880131306},
        {"Fri, 21 Nov 1997 09:55:06 0530", 880086306},  // a zone without its sign is east of UTC
        {"Mon, 21 Nov 1960 10:52:37 GMT", -287500043},
        {"Mon, 21 Nov 1960 10:52:37 +0000", -287500043},
        // Four digits are the year as written; three digits are 1900 later.
        {"Sun, 21 Nov 0999 10:52:37 +0000", -30613727243},
        {"Sun, 21 Nov 999 10:52:37 +0000", 29344503157},  // 2899
        {"1 Jan 1000 10:00:00 +0000", -30610188000},
        {"31 Dec 9999 10:00:00 +0000", 253402250400},
        {"Friday, 21 November 1997 09:55 +0100", 880102500},
        {"Fri Nov 21 09:55:06 1997", 880106106},  // asctime: UTC
        {"Fri Nov 21 09:55:06 1997 -0600", 880127706},
        {"Fri, 30 Feb 1997 09:55:06 +0000", std::nullopt},
        {"Fri, 21 Nov 1997 24:00:00 +0000", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseMailDate(c.text), c.want) << c.text;
}

// What archiving stores for such a date: local time, and a year the stored form cannot hold is no date at all,
// so that the message takes the next date it has (its Received field, its separator line, its file).
TEST(MailDates, StoredTextIsTheLocalTimeOfTheDateRead)
{
    LocalZone zone("<+0530>-5:30");
    const double now = 1735689600;  // 2025-01-01
    struct Case {
        const char* text;
        const char* stored;
    };
    const Case cases[] = {
        {"Mon, 1 Jul 2024 06:50:21 PM -0400", "2024-07-02 04:20:21"},
        {"Sat 1 Jan 55 10:00:00 +0000", "1955-01-01 15:30:00"},
        {"Fri, 21 Nov 1997 09:55:06 0530", "1997-11-21 09:55:06"},
        {"Fri, 21 Nov 1997 09:55:06 M", "1997-11-21 15:25:06"},
        {"Sat, 31 Dec 2016 23:59:60 +0000", "2017-01-01 05:30:00"},
        {"Sun, 21 Nov 0999 10:52:37 +0000", ""},
    };
    for (const Case& c : cases) {
        const MessageDate date{true, parseMailDate(c.text), QString::fromLatin1(c.text)};
        EXPECT_EQ(messageDateText(date, true, now), QString::fromLatin1(c.stored)) << c.text;
    }
}

// A separator line's date without a zone is the local time the mbox export writes there; a zone, when the line
// has one, says otherwise.
TEST(MailDates, ASeparatorDateWithoutAZoneIsLocalTime)
{
    LocalZone zone("EST5EDT,M3.2.0,M11.1.0");
    struct Case {
        const char* line;
        std::optional<qint64> want;
    };
    const Case cases[] = {
        {"From ann@example.org Fri Jan  5 08:00:00 2024", 1704459600},  // 13:00 UTC
        {"From ann@example.org  Fri Jul 05 08:00:00 2024", 1720180800},  // 12:00 UTC
        {"ann@example.org Fri Jan  5 08:00:00 2024", 1704459600},
        {"MAILER-DAEMON Fri Jan 5 09:00:00 2024 +0100", 1704441600},
        {"From ann@example.org Fri Jan  5 08:00:00 2024 -0000", 1704441600},
        {"From ann@example.org", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(dateFromSeparatorLine(c.line), c.want) << c.line;
}

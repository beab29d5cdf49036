// The Message-ID of a stored header block, as the duplicate test reads it.
#include "store/SameMessage.h"

#include <gtest/gtest.h>

TEST(SameMessageTest, MessageIdIsReadFromItsOwnFieldOnlyWithinTheHeaderBlock)
{
    struct Case {
        QByteArray headers, want;
    };
    const Case cases[] = {
        {"From: a@x.org\nMessage-ID: <1001@billing.example>\nSubject: s\n", "1001@billing.example"},
        {"message-id:<low@x>\r\nSubject: s\r\n", "low@x"},
        {"MESSAGE-ID:   <up@x>   (a comment)\n", "up@x"},
        {"Message-Id:\n <folded@x>\nSubject: s\n", "folded@x"},
        {"Message-ID: <split\n\t@x>\n", "split@x"},
        {"Message-ID: bare@x trailing\n", "bare@x"},
        {"Message-ID: <>\n", ""},
        {"Message-ID:\n", ""},
        {"X-Message-ID: <other@x>\nResent-Message-ID: <resent@x>\n", ""},
        {"References:\n Message-ID: <inside@x>\n", ""},
        {"Subject: s\n\nMessage-ID: <in-body@x>\n", ""},
        {"Message-ID: <first@x>\nMessage-ID: <second@x>\n", "first@x"},
        // Mail's framing line before the fields, and no line end at the end.
        {"1234      \nMessage-ID: <framed@x>", "framed@x"},
        {"Message-ID: <unclosed@x", "unclosed@x"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(messageIdOf(c.headers), c.want) << c.headers.toStdString();
}

TEST(SameMessageTest, MessageIdsDisagreeOnlyWhenBothAreThereAndDiffer)
{
    EXPECT_TRUE(messageIdsAgree(QByteArrayView("Message-ID: <a@x>\n"), QByteArray("a@x")));
    EXPECT_FALSE(messageIdsAgree(QByteArrayView("Message-ID: <a@x>\n"), QByteArray("b@x")));
    EXPECT_FALSE(messageIdsAgree(QByteArrayView("Message-ID: <a@x>\n"), QByteArray("A@x")));
    EXPECT_TRUE(messageIdsAgree(QByteArrayView("Subject: none\n"), QByteArray("b@x")));
    EXPECT_TRUE(messageIdsAgree(QByteArrayView("Message-ID: <a@x>\n"), QByteArray()));
}

// What the duplicate tests read of a message: its header block, its Message-ID and its subject as compared.
#include "store/SameMessage.h"
#include "store/Sqlite.h"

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

// A message of header fields alone (every such message of an mbox file, whose separator's empty line is taken
// off) has them all as its header block.
TEST(SameMessageTest, HeaderBlockEndsAtTheFirstEmptyLineOrAtTheEndOfTheMessage)
{
    struct Case {
        QByteArray message, want;
    };
    const Case cases[] = {
        {"From: a@x\nSubject: s\n\nbody\n\nmore\n", "From: a@x\nSubject: s"},
        {"From: a@x\nMessage-ID: <h@x>\n", "From: a@x\nMessage-ID: <h@x>"},
        {"From: a@x\nMessage-ID: <h@x>", "From: a@x\nMessage-ID: <h@x>"},
        {"From: a@x\nSubject: s\n\n", "From: a@x\nSubject: s"},
        {"From: a@x\r\nSubject: s\r\n\r\nbody\r\n", "From: a@x\r\nSubject: s"},
        {"From: a@x\r\nSubject: s\r\n", "From: a@x\r\nSubject: s"},
        {"Subject: folded\n\tline\n", "Subject: folded\n\tline"},
        {"\nFrom: a@x\n\nbody\n", ""},
        {"\r\nFrom: a@x\n", ""},
        {"\n\nbody", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(headerBlockOf(c.message), c.want) << c.message.toStdString();
    // The Message-ID of a message of header fields alone is found the same way.
    EXPECT_EQ(messageIdOf("From: a@x\nSubject: s\nMessage-ID: <last@x>\n"), "last@x");
    EXPECT_EQ(messageIdOf("From: a@x\nSubject: s\nMessage-ID:\n <last-folded@x>"), "last-folded@x");
}

// A copy whose Subject field was folded keeps the folding white space in its subject (a tab, or two spaces);
// the duplicate tests compare subjects with each run of it as one space, and nothing else.
TEST(SameMessageTest, SubjectsCompareWithEachRunOfFoldingWhiteSpaceAsOneSpace)
{
    Database db;
    ASSERT_EQ(db.open(QStringLiteral(":memory:")), SQLITE_OK);
    struct Case {
        QByteArray a, b;
        bool same;
    };
    const Case cases[] = {
        {"Hi\tthere", "Hi there", true},
        {"Hi\n\tthere", "Hi there", true},
        {"Hi\r\n there", "Hi there", true},
        {"Hi  there", "Hi there", true},
        {"Hi \t \t there  again", "Hi there again", true},
        {"Hi" + QByteArray(3000, ' ') + "there", "Hi\tthere", true},
        {"Re:\tHi", "Re: Hi", true},
        {"Hi there", "Hi there", true},
        {"", "", true},
        {"Hithere", "Hi there", false},
        {"Hi there", "hi there", false},
        {"Hi there ", "Hi there", false},
        {" Hi there", "Hi there", false},
        {"Hi_there", "Hi there", false},
        {"Hi%", "Hi there", false},
    };
    // The condition, and the subjects as compared, which the duplicates finder groups by.
    const QString sql = QStringLiteral("SELECT (%1)||(%2=%3)")
                            .arg(sameSubjectCondition("?1", "?2"), subjectForComparison("?1"),
                                 subjectForComparison("?2"));
    for (const Case& c : cases) {
        // As text, or as a blob that another program wrote.
        for (const bool blob : {false, true}) {
            QByteArray answer = "<none>";
            const SqlParams params{blob ? SqlValue::blob(c.a) : SqlValue::text(c.a), SqlValue::text(c.b)};
            ASSERT_EQ(db.exec(sql,
                              [&](const Row& r) {
                                  answer = r.bytes(0);
                                  return 0;
                              },
                              params),
                      SQLITE_OK)
                << db.errorText().toStdString();
            EXPECT_EQ(answer, c.same ? "11" : "00")
                << c.a.toStdString() << " | " << c.b.toStdString() << (blob ? " (blob)" : "");
        }
    }
}

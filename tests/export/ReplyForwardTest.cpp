// Reply and forward through the mail program, and the mailto link that carries them.
#include "export/MailtoUri.h"
#include "HangGuard.h"
#include "export/ReplyText.h"
#include "platform/LinuxPlatform.h"

#include "ExportFixture.h"
#include "ui_storePanel.h"

#include <QStandardItemModel>

TEST(MailtoUri, EncodesEverythingButUnreservedCharactersAndAt)
{
    struct Case { QString in; QByteArray want; };
    const Case cases[] = {
        {"C:\\cdrive", "C%3A%5Ccdrive"},
        {"say \"hi\"", "say%20%22hi%22"},
        {"a&b?c%d#e+f=g", "a%26b%3Fc%25d%23e%2Bf%3Dg"},
        {"a@b.c-d_e~f", "a@b.c-d_e~f"},
        {QString::fromUtf8("Zoë €"), "Zo%C3%AB%20%E2%82%AC"},
        {"one\ntwo\r\nthree\rfour", "one%0D%0Atwo%0D%0Athree%0D%0Afour"},
        {"`$(rm -rf ~)`", "%60%24%28rm%20-rf%20~%29%60"},
    };
    // Line ends of every kind ("\n", "\r\n" or a lone "\r") come out as %0D%0A. Everything outside
    // the unreserved characters and "@" is percent-encoded as UTF-8 bytes.
    for (const Case& k : cases) EXPECT_EQ(mailtoEncoded(k.in), k.want) << k.in.toStdString();
    EXPECT_EQ(mailtoUri("ann@example.com", "Re: x", "b"), "mailto:ann@example.com?subject=Re%3A%20x&body=b");
    EXPECT_EQ(mailtoUri("Ann Smith", "s", "b"), "mailto:?subject=s&body=b");  // no "@": no address
}

TEST(MailtoUri, LongBodiesAreCutBetweenCharactersBelowTheLimit)
{
    // Each euro sign is three UTF-8 bytes and nine encoded characters, so the 30000 of them alone
    // would run far past the default limit and force a cut.
    const QString body = QString(40000, u'a') + QString::fromUtf8("€").repeated(30000);
    const QByteArray uri = mailtoUri("a@b", "s", body);
    EXPECT_LT(uri.size(), 100000);
    // The cut is made only at a whole character. The next euro would need nine more characters, so
    // the result falls within nine of the limit.
    EXPECT_GT(uri.size(), 100000 - 9);  // cut only as far as one more character would not fit
    EXPECT_TRUE(uri.endsWith("%E2%82%AC"));
    // The six characters of "&body=" are skipped. What remains must decode to the start of the
    // body, with no broken character at the end.
    const QString sent = QString::fromUtf8(QByteArray::fromPercentEncoding(uri.mid(uri.indexOf("&body=") + 6)));
    EXPECT_TRUE(body.startsWith(sent));
    // A line end is never cut in half, and a short body is left whole.
    const QByteArray lines = mailtoUri("a@b", "s", QString(99960, u'x') + QString("\n").repeated(10), 100000);
    EXPECT_TRUE(lines.endsWith("%0D%0A"));
    EXPECT_LT(lines.size(), 100000);
    EXPECT_EQ(mailtoUri("a@b", "s", "short", 100000), "mailto:a@b?subject=s&body=short");
}

TEST(ReplyText, SubjectsSendersBodiesAndForwards)
{
    struct SubjectCase { QString in, want; };
    const SubjectCase subjects[] = {
        {"RE: x", "RE: x"}, {"re:x", "re:x"}, {"Re:", "Re: Re:"}, {"Hello", "Re: Hello"}, {"", "Re: "}};
    for (const auto& k : subjects) EXPECT_EQ(replySubject(k.in), k.want) << k.in.toStdString();
    struct SenderCase { QString in, want; };
    // The first address before a comma or semicolon is taken, with spaces trimmed and backslashes
    // dropped.
    const SenderCase senders[] = {{"  me@x, you@y", "me@x"}, {"me@x; you@y", "me@x"}, {"", ""}, {"a\\b@x", "ab@x"}};
    for (const auto& k : senders) EXPECT_EQ(replySender(k.in), k.want) << k.in.toStdString();
    EXPECT_EQ(replyBody("2024-03-05 10:00:00", "A\nB"), "\n\n\nMessage received 2024-03-05 10:00:00:\n\n> A\n> B");
    // The backslash is removed and the space on each side of it stays, which leaves two spaces.
    EXPECT_EQ(replyBody("d", "a \"q\" \\ z"), "\n\n\nMessage received d:\n\n> a \"q\"  z");
    // The ID line and everything from "ATTACHMENTS:" on are left out of the forwarded text.
    EXPECT_EQ(forwardContent("ID: 7\nDATE: d\n\nbody\nATTACHMENTS: x", 7),
              "\n\n\nBegin forwarded message:\n\nDATE: d\n\nbody\n");
}

class ReplyForwardTest : public ExportFixture {
protected:
    void SetUp() override
    {
        ExportFixture::SetUp();
        // The table gets a three-row model, so select() has rows to pick no matter what list()
        // shows.
        model = new QStandardItemModel(3, 1, c().storePanel);
        c().storeUi->storeTableView->setModel(model);
    }
    void select(int row)
    {
        // The selection is cleared first, so exactly one row ends up selected.
        c().storeUi->storeTableView->selectionModel()->clearSelection();
        c().storeUi->storeTableView->selectRow(row);
    }
    QStandardItemModel* model = nullptr;
};

TEST_F(ReplyForwardTest, ReplyGoesToTheSenderFromTheFirstRecipient)
{
    StoredMessage a, b, other;
    a.id = 1;
    b.id = 2;
    b.date = "2024-03-05 10:15:00";
    b.subject = "Path C:\\cdrive & \"more\"";
    b.body = "A\nB \\ end";
    b.to = " me@example.com, you@example.com";
    b.mailto = "";
    b.from = "Ann <ann@example.com>";
    other.id = 3;
    store(a);
    store(b);
    store(other);
    list({a, b, other});
    // Of three rows, the middle one is b whether the list is sorted up or down.
    c().sortDescending = 1;
    select(1);  // the middle row either way
    c().replyToEmail();
    ASSERT_EQ(platform.composedMails.size(), 1);
    const auto& mail = platform.composedMails[0];
    EXPECT_EQ(mail.to, "Ann <ann@example.com>");
    EXPECT_EQ(mail.sender, "me@example.com");
    EXPECT_EQ(mail.subject, "Re: Path C:\\cdrive & \"more\"");
    EXPECT_EQ(mail.body, "\n\n\nMessage received 2024-03-05 10:15:00:\n\n> A\n> B  end");
    EXPECT_TRUE(platform.alerts.isEmpty());
}

TEST_F(ReplyForwardTest, ForwardRendersTheSelectedMessageByItself)
{
    StoredMessage m;
    m.id = 2;
    m.subject = "Fwd: Already";
    m.body = "The body \"quoted\" C:\\dir";
    store(m);
    list({m}, true);
    select(0);
    // Leftover bodyText must not reach the forward. The mail body below is rendered from the
    // selected message alone.
    c().bodyText = "an export's leftover text";
    c().forwardEmail();
    ASSERT_EQ(platform.composedMails.size(), 1);
    const auto& mail = platform.composedMails[0];
    EXPECT_TRUE(mail.to.isEmpty());
    EXPECT_EQ(mail.subject, "Fwd: Fwd: Already");
    // "Fwd: " is added even when the subject already starts with it.
    EXPECT_EQ(mail.body, "\n\n\nBegin forwarded message:\n\nDATE: 2021-03-05 09:07:03\nFROM: Ann Smith "
                         "<ann@example.com>\nTO: bob@example.com\nSUBJECT: Fwd: Already\nMAILBOX: Inbox\n\n"
                         "The body \"quoted\" C:dir");
}

TEST_F(ReplyForwardTest, NothingHappensWithoutExactlyOneSelectedRow)
{
    StoredMessage a, b;
    a.id = 1;
    b.id = 2;
    store(a);
    store(b);
    c().replyToEmail();  // an empty list
    list({a, b});
    c().replyToEmail();  // nothing selected
    c().forwardEmail();
    c().storeUi->storeTableView->selectAll();
    c().forwardEmail();  // several selected
    EXPECT_TRUE(platform.composedMails.isEmpty());
}

// The real platform's failure report, with a stand-in program in place of the mail program.
namespace {
// Alerts are recorded as "title / text" and answered with 0 instead of being shown.
struct RecordingLinuxPlatform : LinuxPlatform {
    QStringList alerts;
    int alert(const QString& title, const QString& text, AlertStyle, const QStringList&, QWidget*, int) override
    {
        alerts.append(title + " / " + text);
        return 0;
    }
};
}  // namespace

TEST(LinuxMail, AMailProgramThatFailsIsReported)
{
    RecordingLinuxPlatform desktop;
    // /bin/false starts but exits with a failure status, so the report comes only after the
    // process finishes.
    desktop.mailProgram = "/bin/false";
    desktop.composeMail("a@b", "me@x", "s", "b");
    ASSERT_TRUE(desktop.lastMailProcess);
    QSignalSpy finished(desktop.lastMailProcess.data(), &QProcess::finished);
    ASSERT_TRUE(finished.wait(kHangGuardMs));
    ASSERT_EQ(desktop.alerts.size(), 1);
    EXPECT_TRUE(desktop.alerts[0].startsWith("Mail Failed / The mail program could not be opened: "));

    desktop.alerts.clear();
    desktop.mailProgram = "/bin/true";
    desktop.composeMail("a@b", "me@x", "s", "b");
    QSignalSpy done(desktop.lastMailProcess.data(), &QProcess::finished);
    ASSERT_TRUE(done.wait(kHangGuardMs));
    // A program that exits with success raises no alert.
    EXPECT_TRUE(desktop.alerts.isEmpty());

    // A program that cannot start may be reported inside composeMail or later through
    // errorOccurred. The wait below runs only when no alert has come yet and a process exists.
    desktop.mailProgram = "/nonexistent/mail-program";
    desktop.composeMail("a@b", "me@x", "s", "b");
    if (desktop.alerts.isEmpty() && desktop.lastMailProcess) {
        QSignalSpy failed(desktop.lastMailProcess.data(), &QProcess::errorOccurred);
        ASSERT_TRUE(failed.wait(kHangGuardMs));
    }
    ASSERT_EQ(desktop.alerts.size(), 1);
    EXPECT_TRUE(desktop.alerts[0].startsWith("Mail Failed / "));
}

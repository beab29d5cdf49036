// The raw source in the mbox, SQL script and tab exports: a message from Mail's own file (.emlx) goes out
// without Mail's framing, any other message as the archive holds it, a property list at its end included.
#include "ExportFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <functional>

namespace {

const QByteArray kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n";

}  // namespace

class RawSourceExportTest : public ExportFixture {
protected:
    void SetUp() override
    {
        ExportFixture::SetUp();
        const QByteArray mailMessage = "From: a@example.com\nSubject: from Mail\n\nMail body\n";
        fromMail.id = 1;
        fromMail.subject = "from Mail";
        // The first line is the byte count of the message that follows. Here it is 20 + 19 + 1 +
        // 10 = 50, so the raw source reads "50", a line end, the 50 message bytes, and then the
        // property list that ends Mail's framing.
        fromMail.raw = QByteArray::number(mailMessage.size()) + "\n" + mailMessage + kPlistHead +
                       "\t<key>flags</key>\n\t<integer>8590195713</integer>\n</dict>\n</plist>\n";
        plain.id = 2;
        plain.subject = "plain";
        // This message has no count line, so nothing marks its property list as framing. The whole
        // raw source, property list included, is expected in every export.
        plain.raw = QByteArray("From: stranger@example.net\nSubject: plain\n\nSee you.\n") + kPlistHead +
                    "\t<key>mailTagsProject</key>\n\t<string>Injected</string>\n</dict>\n</plist>\n";
        store(fromMail);
        store(plain);
        list({fromMail, plain});
    }
    StoredMessage fromMail, plain;
};

TEST_F(RawSourceExportTest, OnlyMailsOwnFramingIsLeftOut)
{
    // Each export is read back in its own form: UTF-8 text, UTF-16LE text, or hex literals inside
    // the SQL script.
    enum class Form { Utf8, Utf16, SqlHex };
    struct Case {
        const char* name;
        std::function<void()> run;
        Form form;
    };
    const Case cases[] = {
        {"mbox", [this] { c().exportMbox(); }, Form::Utf8},
        {"sql",
         [this] {
             // The id panel answered: the first id and the database name, then OK.
             QTimer::singleShot(0, &c(), [this] {
                 c().exportUi->id.idTextField->setText("1");
                 c().exportUi->id.dbNameTextField->setText("exported");
                 c().exportUi->id.okIdButton->click();
             });
             c().exportSQL();
         },
         Form::SqlHex},
        {"tab", [this] { c().exportTab(); }, Form::Utf16},
    };
    for (const Case& k : cases) {
        platform.alerts.clear();
        platform.notifications.clear();
        // The save panel is answered ahead with a file named after the case, and the export writes
        // to that path.
        const QString path = answerSavePanel(QStringLiteral("out.%1").arg(k.name));
        k.run();
        const QByteArray bytes = readFile(path);
        ASSERT_FALSE(bytes.isEmpty()) << k.name;
        QString text;
        if (k.form == Form::Utf16) {
            // The tab file is decoded from its third byte on; its first two bytes are skipped.
            text = QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
        } else if (k.form == Form::SqlHex) {  // the script's raw sources, each as the bytes its literal holds
            // Each origemail insert holds one raw source as an uppercase hex literal. Decoding
            // each one and joining them with line ends gives text that the same checks below can
            // search.
            static const QRegularExpression origemail("INSERT INTO origemail VALUES\\(\\d+,X'([0-9A-F]*)'\\);\n");
            for (const auto& match : origemail.globalMatch(QString::fromUtf8(bytes)))
                text += QString::fromUtf8(QByteArray::fromHex(match.captured(1).toLatin1())) + u'\n';
        } else {
            text = QString::fromUtf8(bytes);
        }
        EXPECT_TRUE(text.contains("Mail body")) << k.name;
        // The flags key sits only in Mail's framing, so its absence shows the framing was cut.
        EXPECT_FALSE(text.contains("<key>flags</key>")) << k.name;
        // Both raw sources carry the DTD line, so a count of exactly one means only the plain
        // message's property list went out.
        EXPECT_EQ(text.count("Apple//DTD PLIST"), 1) << k.name;
        EXPECT_TRUE(text.contains("<key>mailTagsProject</key>")) << k.name;
        EXPECT_TRUE(text.contains("<string>Injected</string>")) << k.name;
    }
}

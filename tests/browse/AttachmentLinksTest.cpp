// The attachment list and its links: what is listed, the files a click writes in the working folder for
// each encode_fld form, stale links, the HTML version, launching and saving.
#include "ResultsFixture.h"

#include "browse/AttachmentLinks.h"

#include "HangGuard.h"

#include <QFile>
#include <QFileInfo>
#include <QSplitter>
#include <QTest>

#include <utility>
#include <QTextBlock>
#include <QTextDocument>

namespace {

// One anchor of the attachment view: the fragment's visible text and its href exactly as the view
// holds them.
struct Link {
    QString text;
    QString href;
};

// Returns "<missing>" when the file cannot be opened, so a comparison with the wanted bytes fails
// and shows that value rather than an empty array.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Byte i is (i * 7) & 0xFF. Because 7 is odd, the first 256 bytes take every byte value once, NUL
// and 0xFF included. For example, i = 37 gives 259 & 0xFF = 3.
QByteArray byteRun(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) b[i] = char((i * 7) & 0xFF);
    return b;
}

}  // namespace

// Adds helpers that read and click the attachment list shown under the message in the store panel.
class AttachmentLinks : public ResultsFixture {
protected:
    // Walks every block and every fragment of the attachment view's document and keeps the anchor
    // fragments in document order. The tests index the returned list by that order, so index 0 is
    // the first link on display.
    QList<Link> links()
    {
        QList<Link> out;
        for (QTextBlock b = c().storeUi->attachmentView->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isAnchor())
                    out.append({it.fragment().text(), it.fragment().charFormat().anchorHref()});
        return out;
    }
    // Clicks the link whose text is `name`, as the view reports a click.
    QString click(const QString& name)
    {
        // The first link with matching text wins. The click signal is emitted as the view would
        // emit it, and the local path of the href is returned so the test can read the file the
        // click wrote.
        for (const Link& l : links())
            if (l.text == name) {
                emit c().storeUi->attachmentView->anchorClicked(QUrl(l.href));
                return QUrl(l.href).toLocalFile();
            }
        // A missing link is a non-fatal failure. The empty path then makes the test's file checks
        // fail too.
        ADD_FAILURE() << "no link " << name.toStdString();
        return QString();
    }
    // The raw source row is added only for non-empty `raw`, so the default call leaves the message
    // with no raw source.
    int messageWithAttachments(const QByteArray& raw = QByteArray())
    {
        const int id = addEmail("2024-01-03 10:15:00", "a", "s", "body", 1);
        if (!raw.isEmpty()) addRaw(id, raw);
        return id;
    }
    // Selecting row 0 after the fill puts the first message and its attachment list on display.
    void show()
    {
        fill();
        selectRow(0);
    }
};

TEST_F(AttachmentLinks, TextDisplayListsEveryAttachmentByName)
{
    const int id = messageWithAttachments();
    addAttachment(id, "report.pdf", 3, "abc");
    // A nameless attachment is listed as "attachment1.html", with its own position 1 in the name.
    addAttachment(id, "", 0, "x");
    addAttachment(id, "<b>not bold</b>", 0, "y");
    show();
    const QList<Link> l = links();
    ASSERT_EQ(l.size(), 3);
    EXPECT_EQ(l[0].text, "report.pdf");
    // The working file's name is the attachment's position, then "-VL-", then its name.
    EXPECT_EQ(QUrl(l[0].href).toLocalFile(), c().tempFolder + "/0-VL-report.pdf");
    EXPECT_EQ(l[1].text, "attachment1.html");
    // Markup in a name is shown as literal text and is not rendered.
    EXPECT_EQ(l[2].text, "<b>not bold</b>");  // text, not markup
    // The plain text starts with the heading, a blank line, then each name followed by a blank
    // line.
    EXPECT_TRUE(c().storeUi->attachmentView->toPlainText().startsWith("ATTACHMENTS:\n\nreport.pdf\n\n"));
    EXPECT_TRUE(c().storeUi->attachmentView->isVisibleTo(c().storePanel));
}

TEST_F(AttachmentLinks, HtmlDisplayLeavesOutTheHtmlVersionAndNamelessOnes)
{
    const QByteArray html = "From: a@example.com\nTo: b@example.com\nSubject: s\nDate: Wed, 03 Jan 2024 10:15:00 "
                            "+0000\nContent-Type: text/html\n\n<html><body>page</body></html>\n";
    const int one = messageWithAttachments(html);
    // This message's only attachment is its HTML version, which the HTML display leaves out, so
    // the list is empty and the pane is hidden.
    addAttachment(one, "htmlversion.html", 30, "<html><body>page</body></html>");
    const int two = addEmail("2024-01-02 10:15:00", "a", "s", "b", 3);
    addRaw(two, html);
    addAttachment(two, "htmlversion.html", 30, "<html><body>page</body></html>");
    addAttachment(two, "", 0, "x");
    addAttachment(two, "data.csv", 0, "1,2");
    // Ordering by id puts `one` at row 0 even though `two` has the earlier date.
    fill("ORDER BY id");
    selectRow(0);
    EXPECT_EQ(c().htmlShown, 1);
    EXPECT_TRUE(links().isEmpty());
    EXPECT_FALSE(c().storeUi->attachmentView->isVisibleTo(c().storePanel));
    selectRow(1);
    const QList<Link> l = links();
    ASSERT_EQ(l.size(), 1);
    EXPECT_EQ(l[0].text, "data.csv");
    // The file keeps data.csv's position 2 among the message's attachments even though the two
    // entries before it are not listed.
    EXPECT_TRUE(QUrl(l[0].href).toLocalFile().endsWith("/2-VL-data.csv"));
}

TEST_F(AttachmentLinks, ClickWritesEachStoredFormAsItsBytes)
{
    const QByteArray binary = byteRun(5000);
    const int id = messageWithAttachments();
    addAttachment(id, "text.txt", 0, QString::fromUtf8("grüße").toUtf8());
    // Stored as Base64 text with a count of 1. The expected bytes in `cases` are what the click
    // must write for it.
    addAttachment(id, "old.bin", 1, QByteArray("AAEC\n/w=="));  // Base64 text of an older version
    // A one-byte count with one stored byte is written as that byte, without decoding.
    addAttachment(id, "one.bin", 1, QByteArray("Z"));             // a one-byte attachment
    addAttachment(id, "raw.bin", int(binary.size()), binary);
    // The count of 10 is larger than the 3 stored bytes, and only the 3 bytes are written.
    addAttachment(id, "short.bin", 10, QByteArray("abc"));      // shorter than its count
    platform.alertAnswers.append({2, 2, 2, 2, 2});                    // Cancel each time
    show();
    const struct {
        const char* name;
        QByteArray want;
    } cases[] = {
        {"text.txt", QString::fromUtf8("grüße").toUtf8()},
        {"old.bin", QByteArray("\x00\x01\x02\xff", 4)},
        {"one.bin", "Z"},
        {"raw.bin", binary},
        {"short.bin", "abc"},
    };
    for (const auto& k : cases) {
        const QString path = click(k.name);
        EXPECT_EQ(fileBytes(path), k.want) << k.name;
        // Each working file must be unreadable to group and others.
        EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0) << k.name;
    }
    // Each click raises exactly one question alert.
    ASSERT_EQ(platform.alerts.size(), 5);
    EXPECT_EQ(platform.alerts[0].title, "What do you want to do with this attachment?");
    EXPECT_EQ(platform.alerts[0].buttons, QStringList({"Launch", "Save", "Cancel"}));
    // Cancelling every question launches nothing.
    EXPECT_TRUE(platform.launchedFiles.isEmpty());
}

TEST_F(AttachmentLinks, HostileNamesLandInTheWorkingFolderAndTheClickFindsThem)
{
    const int id = messageWithAttachments();
    addAttachment(id, "../escape.txt", 0, "one");
    addAttachment(id, "dir/inner.txt", 0, "two");
    addAttachment(id, "line\nfeed.txt", 0, "three");
    platform.alertAnswers.append({2, 2, 2});
    show();
    // The shown names keep the path parts as given, but the line feed is taken out of the third
    // name.
    const QStringList shown = {"../escape.txt", "dir/inner.txt", "linefeed.txt"};
    const QByteArray want[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        const QString path = click(shown[i]);
        // Whatever the name holds, the file lands directly in the working folder.
        EXPECT_EQ(QFileInfo(path).absolutePath(), c().tempFolder) << path.toStdString();
        EXPECT_EQ(fileBytes(path), want[i]);
    }
    // Neither the home folder nor the working folder's parent receives the "../" name's file.
    EXPECT_FALSE(QFile::exists(home.file("escape.txt")));
    EXPECT_FALSE(QFile::exists(QFileInfo(c().tempFolder).absolutePath() + "/escape.txt"));
}

// With the debug log on, the working folder is the archive's folder, written with its separator at the end:
// the links point into it all the same, and a click opens the attachment.
TEST_F(AttachmentLinks, WithTheDebugLogOnAClickOpensTheAttachment)
{
    const int id = messageWithAttachments();
    addAttachment(id, "doc.odt", 0, "content");
    c().setDebugLog();
    // With the debug log on, the working folder is the home folder with its trailing separator.
    ASSERT_EQ(c().tempFolder, home.file(""));
    show();
    // A value of 1 launches on click without asking. The empty alert list below confirms that no
    // question was raised.
    c().launchAttachments = 1;
    const QString path = click("doc.odt");
    // The link's path has no doubled separator despite the folder's trailing one.
    EXPECT_EQ(path, home.file("0-VL-doc.odt"));
    EXPECT_EQ(platform.launchedFiles, QStringList({path}));
    EXPECT_EQ(fileBytes(path), "content");
    EXPECT_TRUE(platform.alerts.isEmpty());
}

TEST_F(AttachmentLinks, StaleLinkAfterTheAttachmentsWentWritesNothing)
{
    const int id = messageWithAttachments();
    addAttachment(id, "a.txt", 0, "first");
    addAttachment(id, "b.txt", 0, "second");
    show();
    const QList<Link> l = links();
    ASSERT_EQ(l.size(), 2);
    // All attachment rows are deleted and a different one is added, so the old links no longer
    // match the stored attachments.
    c().archiveDb.exec("DELETE FROM attachments");
    addAttachment(id, "other.txt", 0, "someone else's");
    // A stale link reports false and writes no file, raises no alert and shows no progress panel.
    EXPECT_FALSE(c().attachmentLinkClicked(QUrl(l[0].href)));
    EXPECT_FALSE(c().attachmentLinkClicked(QUrl(l[1].href)));
    EXPECT_FALSE(QFile::exists(QUrl(l[0].href).toLocalFile()));
    EXPECT_FALSE(QFile::exists(QUrl(l[1].href).toLocalFile()));
    EXPECT_TRUE(platform.alerts.isEmpty());
    EXPECT_FALSE(c().ProgressPanel->isVisible());
}

TEST_F(AttachmentLinks, HtmlVersionShowsTheFileUpTo299CharactersElseTheParsedBody)
{
    // 299 is the largest size shown as the file itself, and 300 the smallest shown as the parsed
    // body.
    for (int length : {299, 300}) {
        SCOPED_TRACE(length);
        const QByteArray start = "<html><body><p>Size " + QByteArray::number(length) + "</p>";
        const QByteArray end = "</body></html>";
        // The 'y' padding makes the page exactly `length` bytes. For 299, the start is 27 bytes
        // and the end 14, so the padding is 258.
        const QByteArray html = start + QByteArray(length - start.size() - end.size(), 'y') + end;
        ASSERT_EQ(html.size(), length);
        const QByteArray raw = "From: a@example.com\nTo: b@example.com\nSubject: Versions\nDate: Wed, 03 Jan 2024 "
                               "10:15:00 +0000\nContent-Type: text/html\n\n" + html;
        // Clearing all three tables each round leaves the new message as the only row.
        c().archiveDb.exec("DELETE FROM email; DELETE FROM origemail; DELETE FROM attachments;");
        const int id = messageWithAttachments(raw);
        addAttachment(id, "htmlversion.html", int(html.size()), html);
        addAttachment(id, "notes.txt", 0, "n");
        fill();
        selectRow(0);
        ASSERT_FALSE(pageTextWhen("Size").isEmpty());
        // Switching to the text display sets htmlShown to 0, and that display's list includes the
        // HTML version.
        c().storeUi->textButton->click();  // the text block, so that the list offers the HTML version
        ASSERT_EQ(c().htmlShown, 0);
        // The list itself stays as the HTML display left it; build it as the text display would.
        c().displayedEmailId = id;
        c().displayAttachments();
        QSignalSpy loads(c().storeUi->myHtmlWebView, &QWebEngineView::loadFinished);
        const QString path = click("htmlversion.html");
        // The click loads the web view, and the test waits for that load to finish.
        ASSERT_TRUE(loads.wait(kHangGuardMs));
        EXPECT_EQ(c().htmlShown, 1);
        EXPECT_TRUE(webShown());
        EXPECT_EQ(fileBytes(path), html);
        const QString text = pageTextWhen("Size " + QString::number(length));
        // Only the parsed body at 300 bytes brings the header box with its Subject line.
        EXPECT_EQ(text.contains("Subject: Versions"), length == 300) << text.left(120).toStdString();
        // At 299 bytes the web view's URL is the local file the click wrote.
        EXPECT_EQ(c().storeUi->myHtmlWebView->url().isLocalFile(), length == 299);
        EXPECT_TRUE(platform.alerts.isEmpty());
    }
}

TEST_F(AttachmentLinks, LaunchPreferenceOpensAtOnceAndAFailureOffersSaving)
{
    const int id = messageWithAttachments();
    addAttachment(id, "doc.odt", 0, "content");
    show();
    // The launch preference opens the file at once and asks nothing.
    c().launchAttachments = 1;
    const QString path = click("doc.odt");
    EXPECT_EQ(platform.launchedFiles, QStringList({path}));
    EXPECT_TRUE(platform.alerts.isEmpty());

    // Once launching fails, the click offers saving instead.
    platform.launchSucceeds = false;
    const QString target = home.file("saved/doc.odt");
    QDir().mkpath(home.file("saved"));
    home.write("saved/doc.odt", "old content");
    // The first 0 picks "Save" in the failure alert, and the second 0 picks OK in the "Saved"
    // alert.
    platform.alertAnswers.append({0, 0});  // "Save", then OK
    platform.saveAnswers.append({target});
    click("doc.odt");
    ASSERT_EQ(platform.alerts.size(), 2);
    EXPECT_EQ(platform.alerts[0].title, "Unable to launch this attachment.");
    EXPECT_EQ(platform.alerts[0].buttons, QStringList({"Save", "Cancel"}));
    EXPECT_EQ(platform.savePanels.last().title, "Save Attachment");
    EXPECT_EQ(platform.savePanels.last().proposedName, "doc.odt");
    EXPECT_EQ(platform.alerts[1].title, "Saved");
    // The existing file at the target is overwritten with the attachment's bytes.
    EXPECT_EQ(fileBytes(target), "content");  // saving over a file replaces it
}

TEST_F(AttachmentLinks, AskedLaunchAndSaveFailures)
{
    const int id = messageWithAttachments();
    addAttachment(id, "doc.odt", 0, "content");
    show();
    // "Launch" chosen and failing, then "Cancel": nothing saved.
    platform.launchSucceeds = false;
    // 0 picks "Launch" in the question alert. After the launch fails, 1 picks "Cancel" of "Save,
    // Cancel".
    platform.alertAnswers.append({0, 1});
    const QString path = click("doc.odt");
    EXPECT_EQ(platform.alertTitles(),
              QStringList({"What do you want to do with this attachment?", "Unable to launch this attachment."}));
    EXPECT_TRUE(platform.savePanels.isEmpty());

    // "Save" into a place that cannot take the file: the alert, and what was there stays.
    platform.alerts.clear();
    QDir().mkpath(home.file("taken"));
    home.write("taken/keep.txt", "kept");
    // 1 picks "Save", and 0 dismisses the failure alert.
    platform.alertAnswers.append({1, 0});
    // The save target is an existing folder, so the file cannot be written there.
    platform.saveAnswers.append({home.file("taken")});
    click("doc.odt");
    EXPECT_EQ(platform.alertTitles(), QStringList({"What do you want to do with this attachment?", "Can't save"}));
    EXPECT_EQ(fileBytes(home.file("taken/keep.txt")), "kept");

    // The working folder is gone: the file cannot be written, and nothing is saved.
    platform.alerts.clear();
    platform.alertAnswers.append({1, 0});
    platform.saveAnswers.append({home.file("elsewhere.odt")});
    // Removing the earlier file and the whole working folder makes the click's own write fail
    // before any save.
    QFile::remove(path);
    QDir(c().tempFolder).removeRecursively();
    click("doc.odt");
    EXPECT_EQ(platform.alertTitles().last(), "Can't open file");
    EXPECT_FALSE(QFile::exists(home.file("elsewhere.odt")));
}

// The split between the list and the message stays where the user put it: only the attachment pane comes and
// goes, taking its room from the message and giving it back.
TEST_F(AttachmentLinks, TheListKeepsItsHeightWhileTheAttachmentPaneComesAndGoes)
{
    // A plain message with no attachments, used for the rows where the attachment pane stays
    // hidden.
    const QByteArray plain = "From: a@example.com\nTo: b@example.com\nSubject: s\n\nplain\n";
    const int first = addEmail("2024-01-01 10:00:00");
    addRaw(first, plain);
    const int second = addEmail("2024-01-02 10:00:00");
    addRaw(second, plain);
    // Third by id, so row 2 is the only row with attachments.
    const int withFiles = messageWithAttachments(plain);
    addAttachment(withFiles, "report.pdf", 3, "abc");
    addAttachment(withFiles, "data.csv", 0, "1,2");
    fill("ORDER BY id");
    // The panel is shown and exposed first so that the widget heights are laid out.
    c().storePanel->resize(1000, 700);
    c().storePanel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c().storePanel, kHangGuardMs));
    QWidget* list = c().storeUi->storeTableView;
    QWidget* body = c().storeUi->bodyStack;
    QWidget* attachments = c().storeUi->attachmentView;
    // The user drags the split below the list to a third of the room.
    auto* split = qobject_cast<QSplitter*>(list->parentWidget());
    ASSERT_NE(split, nullptr);
    QList<int> sizes = split->sizes();
    int room = 0;
    // Sums every pane's size and zeroes each one.
    for (int i = 0; i < sizes.size(); ++i) room += std::exchange(sizes[i], 0);
    // The list gets a third of the room and the next pane the rest. For room 600 that is 200 and
    // 400, and any later pane stays at 0.
    sizes[0] = room / 3;
    sizes[1] = room - room / 3;
    split->setSizes(sizes);
    QCoreApplication::processEvents();
    const int listHeight = list->height();
    // -1 means the message height without the attachment pane has not been recorded yet. The row
    // sequence starts with row 0, so it is set before row 2 compares against it.
    int bodyAlone = -1;

    // Rows are visited in mixed order, including row 2 twice in a row, to check that the pane's
    // coming and going never moves the list's split.
    for (int row : {0, 1, 0, 2, 1, 2, 0, 1, 2, 2, 0}) {
        SCOPED_TRACE(row);
        selectRow(row);
        QCoreApplication::processEvents();
        EXPECT_EQ(list->height(), listHeight);
        EXPECT_EQ(attachments->isVisible(), row == 2);
        if (row == 2) {
            // The pane takes its room from the message body, which ends up shorter than when it is
            // alone.
            EXPECT_GE(attachments->height(), 40);
            EXPECT_LT(body->height(), bodyAlone);
        } else if (bodyAlone < 0) {
            bodyAlone = body->height();
        } else {
            EXPECT_EQ(body->height(), bodyAlone);
        }
    }
    c().storePanel->hide();
}

// The message view: HTML with its header box or the text block, the stored-HTML case, the size line, the
// Text/HTML switch, the raw-source window, 8-bit mail and the web view's confinement.
#include "ResultsFixture.h"

#include "browse/MessageView.h"
#include "ui_origWindow.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QMutex>
#include <QTcpServer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Builds a UTF-8 text/html message with two To addresses. The Cc line is added only when `cc` is
// non-empty.
QByteArray htmlMail(const QByteArray& subject, const QByteArray& cc, const QByteArray& html)
{
    QByteArray m = "From: Alice <alice@example.com>\nTo: Bob <bob@example.com>, carol@example.com\n";
    if (!cc.isEmpty()) m += "Cc: " + cc + "\n";
    m += "Subject: " + subject + "\nDate: Wed, 03 Jan 2024 10:15:00 +0000\nMIME-Version: 1.0\n"
         "Content-Type: text/html; charset=utf-8\n\n" + html + "\n";
    return m;
}

// A message with no MIME headers, read as plain text. Its byte size is also used in the size line
// and in Mail's framing below.
const QByteArray plainMail = "From: Alice <alice@example.com>\nTo: bob@example.com\nSubject: Plain\n"
                             "Date: Wed, 03 Jan 2024 10:15:00 +0000\n\nThe plain body.\n";

// The message view's own page, noting what it decided about each navigation.
class RecordingPage : public MessagePage {
public:
    using MessagePage::MessagePage;
    // One main-frame navigation: its URL, its type and the page's verdict.
    struct Decision {
        QUrl url;
        NavigationType type;
        bool accepted;
    };
    // Decisions are kept in request order. The tests take the entry at the old size as the message
    // load and the next entry as the navigation away.
    std::vector<Decision> decisions;

protected:
    // Returns the message page's own verdict unchanged. Only main-frame requests are recorded, so
    // iframe loads do not shift the recorded indices.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        const bool accepted = MessagePage::acceptNavigationRequest(url, type, isMainFrame);
        if (isMainFrame) decisions.push_back({url, type, accepted});
        return accepted;
    }
};

}  // namespace

// The ResultsFixture helpers serve unchanged for the message view tests.
class MessageView : public ResultsFixture {};

TEST_F(MessageView, HtmlMessageShowsItsHeaderBoxWithCcOnlyWhenThereIsOne)
{
    const int withCc = addEmail("2024-01-03 10:15:00", "Alice", "Cc'd", "b", 0);
    addRaw(withCc, htmlMail("Cc'd", "dave@example.com", "<html><body><p>Hello HTML</p></body></html>"));
    const int without = addEmail("2024-01-02 10:15:00", "Alice", "Plain to", "b", 0);
    addRaw(without, htmlMail("Plain to", "", "<html><body><p>Second page</p></body></html>"));
    // Ordering by id puts the Cc message at row 0.
    fill("ORDER BY id");
    selectRow(0);
    QString text = pageTextWhen("Hello HTML");
    EXPECT_TRUE(webShown());
    EXPECT_EQ(c().htmlShown, 1);
    // The header box shows only the address, although the raw From header has a display name.
    EXPECT_TRUE(text.contains("From: alice@example.com")) << text.toStdString();
    EXPECT_TRUE(text.contains("To: bob@example.com, carol@example.com"));
    EXPECT_TRUE(text.contains("Cc: dave@example.com"));
    EXPECT_TRUE(text.contains("Subject: Cc'd"));
    EXPECT_TRUE(text.contains("Date: 2024-"));
    EXPECT_EQ(c().displayedEmailId, withCc);
    // Even in the HTML display, bodyText starts with the ID and DATE lines.
    EXPECT_TRUE(c().bodyText.startsWith("ID: " + QString::number(withCc) + "\nDATE: 2024-01-03 10:15:00\n"));
    EXPECT_TRUE(c().storeUi->textButton->isEnabled());
    EXPECT_TRUE(c().storeUi->replyToButton->isEnabled());

    selectRow(1);
    text = pageTextWhen("Second page");
    // The message with no Cc header gets no Cc line at all.
    EXPECT_FALSE(text.contains("Cc:")) << text.toStdString();
}

TEST_F(MessageView, MarkupInTheHeaderStaysText)
{
    const int id = addEmail("2024-01-03 10:15:00");
    addRaw(id, htmlMail("<b>bold</b> <img src=x> & more", "", "<html><body>Body here</body></html>"));
    fill();
    selectRow(0);
    const QString text = pageTextWhen("Body here");
    // Markup in the Subject reaches the page as literal text and is not rendered.
    EXPECT_TRUE(text.contains("Subject: <b>bold</b> <img src=x> & more")) << text.toStdString();
}

TEST_F(MessageView, PlainMessageShowsTheTextBlockAndItsSize)
{
    const int id = addEmail("2024-01-03 10:15:00", "Alice <alice@example.com>", "Plain", "The plain body.");
    addRaw(id, plainMail);
    // Date format 2 gives day/month/year, as in 03/01/2024.
    c().dateFormat = 2;
    c().separator = 1;
    fill();
    selectRow(0);
    EXPECT_FALSE(webShown());
    EXPECT_EQ(c().htmlShown, 0);
    EXPECT_EQ(c().storeUi->bodyTextView->toPlainText(),
              "ID: 1\nDATE: 03/01/2024 10:15:00\nFROM: Alice <alice@example.com>\nTO: b@example.com\n"
              "SUBJECT: Plain\nMAILBOX: Inbox\n\nThe plain body.");
    // sizeLine is applied to the raw source's byte count.
    EXPECT_EQ(c().storeUi->sizeTextField->text(), sizeLine(plainMail.size()));
    EXPECT_EQ(c().displayedEmailId, id);
}

TEST_F(MessageView, MissingOrShortRawSourceTakesTheTextDisplayAndStoredHtmlStillShows)
{
    const QString storedHtml = "<html><body>Stored page</body></html>";
    // No raw source is added, and the stored body is HTML, so the web view shows the stored page.
    const int missing = addEmail("2024-01-03 10:15:00", "a", "s", storedHtml);
    const int shortRaw = addEmail("2024-01-02 10:15:00", "a", "s", "just text");
    addRaw(shortRaw, "ab");
    fill("ORDER BY id");
    selectRow(0);
    EXPECT_TRUE(webShown());
    EXPECT_EQ(c().htmlShown, 1);
    EXPECT_TRUE(pageTextWhen("Stored page").contains("Stored page"));
    EXPECT_EQ(c().bodyText, storedHtml);
    // With no raw source row, the size field is empty.
    EXPECT_EQ(c().storeUi->sizeTextField->text(), "");  // no raw-source row
    EXPECT_EQ(c().displayedEmailId, missing);

    selectRow(1);
    EXPECT_FALSE(webShown());
    EXPECT_TRUE(c().storeUi->bodyTextView->toPlainText().endsWith("\n\njust text"));
    // The 2-byte raw source rounds to "0.0 KB", and its body is too short to read, so the stored
    // text is shown.
    EXPECT_EQ(c().storeUi->sizeTextField->text(), "size: 0.0 KB");
}

// Only a message from Mail's own file carries Mail's framing: a property list at the end of any other message is
// the sender's text, and its MailTags keys tag nothing.
TEST_F(MessageView, MailTagsComeOnlyFromMailsOwnFraming)
{
    const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD "
                             "PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">"
                             "\n<dict>\n<key>mailTagsProject</key>\n<string>Injected</string>\n</dict>\n</plist>\n";
    const int sent = addEmail("2024-01-03 10:15:00", "a", "From a stranger", "The plain body.");
    addRaw(sent, plainMail + plist);
    const int framed = addEmail("2024-01-02 10:15:00", "a", "From Mail", "The plain body.");
    // Mail's framing is the message's decimal byte count, a line feed, the message, and the
    // property list after it.
    addRaw(framed, QByteArray::number(plainMail.size()) + "\n" + plainMail + plist);
    fill("ORDER BY id");

    selectRow(0);
    EXPECT_EQ(c().displayedEmailId, sent);
    // The unframed message's trailing property list sets no tag.
    EXPECT_EQ(c().tagCategory, "");
    selectRow(1);
    EXPECT_EQ(c().displayedEmailId, framed);
    EXPECT_EQ(c().tagCategory, "Injected");
}

TEST_F(MessageView, NoSelectionShowsRowZeroWithTheButtonsOff)
{
    addRaw(addEmail("2024-01-03 10:15:00", "a", "first", "one"), plainMail);
    addRaw(addEmail("2024-01-02 10:15:00", "a", "second", "two"), plainMail);
    fill("ORDER BY id");
    selectRow(1);
    EXPECT_TRUE(c().storeUi->bodyTextView->toPlainText().endsWith("two"));
    // With nothing selected, row 0 is still displayed, but the per-message buttons are off.
    c().deselectAll();
    EXPECT_TRUE(c().storeUi->bodyTextView->toPlainText().endsWith("one"));
    EXPECT_FALSE(c().storeUi->replyToButton->isEnabled());
    EXPECT_FALSE(c().storeUi->forwardButton->isEnabled());
    EXPECT_FALSE(c().storeUi->textButton->isEnabled());
    EXPECT_FALSE(c().storeUi->tagButton->isEnabled());
    // With several rows selected, the text switch is off and tagging is on.
    selectRows({0, 1});
    EXPECT_FALSE(c().storeUi->textButton->isEnabled());
    EXPECT_TRUE(c().storeUi->tagButton->isEnabled());
}

TEST_F(MessageView, TextHtmlSwitchTwiceReturnsToTheFreshDisplay)
{
    const int id = addEmail("2024-01-03 10:15:00", "a", "s", "stored body");
    addRaw(id, htmlMail("s", "", "<html><body>Page text</body></html>"));
    fill();
    selectRow(0);
    ASSERT_FALSE(pageTextWhen("Page text").isEmpty());
    c().storeUi->textButton->click();
    // The switch's label names the display a further click would show.
    EXPECT_EQ(c().storeUi->textButton->text(), "HTML");
    EXPECT_FALSE(webShown());
    EXPECT_EQ(c().htmlShown, 0);
    // The text display shows the stored body after the header lines.
    EXPECT_TRUE(c().storeUi->bodyTextView->toPlainText().endsWith("\n\nstored body"));
    c().storeUi->textButton->click();
    EXPECT_EQ(c().storeUi->textButton->text(), "Text");
    EXPECT_TRUE(webShown());
    EXPECT_EQ(c().htmlShown, 1);
    EXPECT_EQ(c().displayedEmailId, id);
    EXPECT_FALSE(pageTextWhen("Page text").isEmpty());
}

TEST_F(MessageView, RawSourceWindowFollowsTheSelectionAndAlertsWithoutOne)
{
    const int with = addEmail("2024-01-03 10:15:00");
    QByteArray raw = plainMail;
    // Thirteen bytes, including a NUL, are placed before the body.
    raw.insert(raw.indexOf("The plain"), QByteArray("before\0after ", 13));
    addRaw(with, raw);
    addEmail("2024-01-02 10:15:00");  // no raw source
    fill("ORDER BY id");
    selectRow(0);
    QAction* action = c().storePanel->findChild<QAction*>("viewOrig");
    ASSERT_NE(action, nullptr);
    action->trigger();
    EXPECT_TRUE(c().origWindow->isVisible());
    EXPECT_EQ(c().origWindow->windowTitle(), "Original Raw Source");
    const QString shown = c().origUi->origTextView->toPlainText();
    EXPECT_TRUE(shown.contains("before")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("after The plain body.")) << "the text after a NUL byte is kept";

    // The open window follows the selection. A row without raw source raises the alert and leaves
    // the window open.
    selectRow(1);  // follows the selection: no raw source here
    ASSERT_EQ(platform.alerts.size(), 1);
    EXPECT_EQ(platform.alerts[0].title, "No raw source");
    EXPECT_EQ(platform.alerts[0].text, "There is no original raw source for this email in the database.");
    EXPECT_TRUE(c().origWindow->isVisible());

    // Triggering on a row without raw source alerts again, and the closed window stays closed.
    c().origWindow->close();
    action->trigger();
    EXPECT_EQ(platform.alerts.size(), 2);
    EXPECT_FALSE(c().origWindow->isVisible());

    selectRow(0);
    action->trigger();
    // Selecting several rows closes the window.
    selectRows({0, 1});  // several rows close it
    EXPECT_FALSE(c().origWindow->isVisible());
}

TEST_F(MessageView, EightBitMailIsReadFromItsBytes)
{
    // The subject and body use single 8-bit bytes, and the test expects them read as "café" and
    // "crème".
    const QByteArray raw = "From: a@example.com\nTo: b@example.com\nSubject: caf\xe9\n"
                           "Date: Wed, 03 Jan 2024 10:15:00 +0000\n\nun caf\xe9 cr\xe8me\n";
    const int id = addEmail("2024-01-03 10:15:00", "a", "s", "stored");
    addRaw(id, raw);
    // Without a text block (the row gone) the body of the raw source stays on view.
    fill();
    // The email rows are deleted after the fill, so no text block exists and the body comes from
    // the raw source alone.
    c().archiveDb.exec("DELETE FROM email");
    selectRow(0);
    EXPECT_EQ(c().storeUi->bodyTextView->toPlainText(), QString::fromUtf8("un café crème\n"));
    c().viewOrig();
    EXPECT_TRUE(c().origUi->origTextView->toPlainText().contains(QString::fromUtf8("Subject: café")));
}

TEST_F(MessageView, HtmlOverTwoMegabytesLoadsFromTheWorkingFolder)
{
    // Each run of 15 'x' becomes "word word word ", also 15 bytes, so the page stays over 3 MiB
    // while gaining word breaks.
    const QByteArray big = "<html><body><p>Big start</p>" + QByteArray(3 * 1024 * 1024, 'x').replace(QByteArray("xxxxxxxxxxxxxxx"), QByteArray("word word word ")) + "</body></html>";
    const int id = addEmail("2024-01-03 10:15:00");
    addRaw(id, htmlMail("big", "", big));
    fill();
    selectRow(0);
    EXPECT_FALSE(pageTextWhen("Big start").isEmpty());
    const QUrl url = c().storeUi->myHtmlWebView->url();
    EXPECT_TRUE(url.isLocalFile()) << url.toString().left(80).toStdString();
    // Past the size limit, the page is loaded from a file in the working folder instead of inline.
    EXPECT_TRUE(url.toLocalFile().startsWith(c().tempFolder));
    // That page file is unreadable to group and others.
    EXPECT_EQ(QFile(url.toLocalFile()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

namespace {

// The names of the files opened in one folder from now on, by any process (the web engine's own included),
// as the kernel reports them.
class FileOpens {
public:
    // A non-blocking, close-on-exec inotify descriptor watches the folder for opens. If init
    // fails, the descriptor is negative and valid() is false.
    explicit FileOpens(const QString& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0) inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_OPEN);
    }
    ~FileOpens()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool valid() const { return fd_ >= 0; }
    // Drains every pending event. The non-blocking read returns -1 once none are left, which ends
    // the loop. Names accumulate in names_, so each call returns every open since construction.
    QStringList names()
    {
        // Aligned so the bytes can be read as inotify_event records.
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Only events on entries inside the folder carry a name, so opens of the folder
                // itself are skipped.
                if (event->len > 0) names_.append(QFile::decodeName(event->name));
                // Each record is its fixed header followed by `len` name bytes, so that is the
                // step to the next one.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return names_;
    }

private:
    int fd_;
    QStringList names_;
};

// The message view's request rule, noting each request it was asked about and its answer.
class RecordingInterceptor : public MessageRequestInterceptor {
public:
    using MessageRequestInterceptor::MessageRequestInterceptor;
    // The base rule runs first and acts on the request as usual. The record notes the URL and the
    // answer allows() gives for it.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        MessageRequestInterceptor::interceptRequest(info);
        // The mutex guards the list between interceptRequest and requests().
        const QMutexLocker lock(&mutex_);
        requests_.append({info.requestUrl(), allows(info.requestUrl(), info.resourceType())});
    }
    QList<std::pair<QUrl, bool>> requests()
    {
        const QMutexLocker lock(&mutex_);
        return requests_;
    }

private:
    QMutex mutex_;
    QList<std::pair<QUrl, bool>> requests_;
};

}  // namespace

// A page shown from a file of the working folder loads that file alone: what its references name beside it
// (the files of clicked attachments land there too) stays unread. The page's own setting against file access
// is lifted here, so that the request rule alone keeps the files closed.
TEST_F(MessageView, HtmlShownFromAFileLoadsNoFileBesideIt)
{
    // Files written for the page's references to name, so any read of them would show up in the
    // open watch.
    const QStringList probes = {"probe-same.png", "probe-same.html", "probe-same.css", "probe-full.png"};
    for (const QString& name : probes) home.write("work/" + name, "probe");
    // The references name files by relative name, by full file URL, and one by data URL.
    const QByteArray references = "<link rel=stylesheet href='probe-same.css'><img src='probe-same.png'>"
                                  "<iframe src='probe-same.html'></iframe><img src='" +
                                  QUrl::fromLocalFile(c().tempFolder + "/probe-full.png").toEncoded() + "'>"
                                  "<img src='data:image/gif;base64,R0lGODlhAQABAAAAACw='>";
    const QByteArray big = "<html><head>" + references + "</head><body><p>Big start</p>" +
                           QByteArray(3 * 1024 * 1024, 'x').replace(QByteArray("xxxxxxxxxxxxxxx"),
                                                                    QByteArray("word word word ")) +
                           "</body></html>";
    const int id = addEmail("2024-01-03 10:15:00");
    addRaw(id, htmlMail("big", "", big));
    fill();
    QWebEngineView* view = c().storeUi->myHtmlWebView;
    // The interceptor is given the profile as its parent and installed on the same profile the
    // view uses.
    auto* recorder = new RecordingInterceptor(view->page()->profile());
    view->page()->profile()->setUrlRequestInterceptor(recorder);
    // With the page's own file-access setting lifted, only the request rule can keep the
    // neighbours closed.
    view->page()->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    // The watch starts before the row is selected, so the page's own open is recorded.
    FileOpens opens(c().tempFolder);
    ASSERT_TRUE(opens.valid());
    QSignalSpy loads(view, &QWebEngineView::loadFinished);
    selectRow(0);
    // The page's load ends once each of its frames and images has loaded or failed.
    ASSERT_TRUE(loads.wait(kHangGuardMs));
    EXPECT_TRUE(loads.first().first().toBool());
    EXPECT_FALSE(pageTextWhen("Big start").isEmpty());
    const QStringList opened = opens.names();
    // The only file opened in the folder is the page itself.
    EXPECT_EQ(opened, QStringList({"message-view.html"}));
    const QList<std::pair<QUrl, bool>> asked = recorder->requests();
    const QUrl page = QUrl::fromLocalFile(c().tempFolder + "/message-view.html");
    // The rule is asked about the page and allows it, and is asked about each probe and refuses
    // it.
    EXPECT_TRUE(asked.contains({page, true}));
    for (const QString& name : probes)
        EXPECT_TRUE(asked.contains({QUrl::fromLocalFile(c().tempFolder + "/" + name), false})) << name.toStdString();
    for (const auto& [url, allowed] : asked)
        EXPECT_TRUE(!allowed || url == page || url.scheme() == "data") << url.toString().left(80).toStdString();
}

namespace {

// The text of the tip on screen, read as the tip reads it: as markup when it looks like markup.
QString shownTip()
{
    // Repeats the tooltip's own check: text that might be rich text is laid out as HTML, anything
    // else as plain text.
    const QString tip = QToolTip::text();
    QTextDocument doc;
    if (Qt::mightBeRichText(tip)) doc.setHtml(tip);
    else doc.setPlainText(tip);
    return doc.toPlainText();
}

// Asks `widget` for its tip at `pos`, as the pointer resting there does.
void restPointer(QWidget* widget, QPoint pos)
{
    // Sends the same help event a resting pointer would, so the widget sets its tip at `pos`.
    QHelpEvent event(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
}

}  // namespace

// Four messages shown in the window: an inline page, a page from a file of the working folder, an HTML
// version clicked in the attachment list and a message with markup in its headers. What they name (beside
// the page, by full address, on the network, in a tip over the page or in their headers) stays unread.
TEST_F(MessageView, AShownMessageOpensNoFileItNames)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QByteArray remote = "http://127.0.0.1:" + QByteArray::number(server.serverPort()) + "/";
    for (const QString name : {"probe-same.png", "probe-same.html"}) home.write("work/" + name, "probe");
    // The working folder's file URL with a trailing slash, so the probe names can be appended to
    // it.
    const QByteArray full = QUrl::fromLocalFile(c().tempFolder + "/").toEncoded();
    // Markup naming the probes by full address. It is used as a tip, a sender and a subject.
    const QByteArray markup = "<img src='" + full + "probe-same.png'><img src='" + full + "probe-same.html'>";
    // Each page references both probes three ways: relative, by full file URL and on the local
    // server. A div covering the viewport carries the escaped markup as its title, so the pointer
    // anywhere over the page gets that tip.
    auto page = [&](const QByteArray& text) {
        QByteArray refs;
        for (const QByteArray& at : {QByteArray(), full, remote})
            refs += "<img src='" + at + "probe-same.png'><iframe src='" + at + "probe-same.html'></iframe>";
        return "<html><head>" + refs + "</head><body><div title=\"" + QString::fromUtf8(markup).toHtmlEscaped().toUtf8() +
               "\" style='position:fixed;top:0;left:0;width:100%;height:100%'>" + text + "</div></body></html>";
    };
    addRaw(addEmail("2024-01-01 10:15:00", "a@example.com", "inline"), htmlMail("inline", "", page("Inline page")));
    addRaw(addEmail("2024-01-02 10:15:00", "a@example.com", "big"),
           htmlMail("big", "", page("Big page " + QByteArray(3 * 1024 * 1024, 'x').replace("xxxxx", "word "))));
    const int version = addEmail("2024-01-03 10:15:00", "a@example.com", "version", "body", 1);
    addRaw(version, plainMail);
    // The HTML version is given the text/html type and is reached only through the attachment
    // link.
    addAttachment(version, "htmlversion.html", 0, page("Version page"), "text/html");
    // The markup is used as both the sender and the subject, which gives the list cells of row 3
    // markup tips.
    addRaw(addEmail("2024-01-04 10:15:00", markup, markup), htmlMail(markup, "", page("Header page")));
    fill("ORDER BY id");
    c().storePanel->show();
    QWebEngineView* view = c().storeUi->myHtmlWebView;
    FileOpens opens(c().tempFolder);
    ASSERT_TRUE(opens.valid());

    const struct {
        const char* what;
        QString shown;
    } cases[] = {{"inline", "Inline page"}, {"from a file", "Big page"}, {"HTML version", "Version page"},
                 {"markup in the headers", "Header page"}};
    for (int row = 0; row < int(std::size(cases)); ++row) {
        SCOPED_TRACE(cases[row].what);
        selectRow(row);
        // Row 2 shows a plain message. The last anchor found, here the HTML version, is clicked to
        // put that page on view.
        if (row == 2) {
            QString href;
            for (QTextBlock b = c().storeUi->attachmentView->document()->begin(); b.isValid(); b = b.next())
                for (auto it = b.begin(); !it.atEnd(); ++it)
                    if (it.fragment().charFormat().isAnchor()) href = it.fragment().charFormat().anchorHref();
            ASSERT_FALSE(href.isEmpty());
            emit c().storeUi->attachmentView->anchorClicked(QUrl(href));
        }
        ASSERT_FALSE(pageTextWhen(cases[row].shown).isEmpty());

        // The page's tip, once the page has one for the pointer over it.
        QWidget* surface = view->focusProxy();
        ASSERT_NE(surface, nullptr);
        // Offsetting by `row` makes each round's pointer move land on a new point.
        const QPoint middle(surface->width() / 2 + row, surface->height() / 2);
        QTest::mouseMove(surface, middle);
        // The view sets its tip only after the page reports the title under the pointer.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->toolTip().isEmpty() || !surface->toolTip().isEmpty(); },
                                    kHangGuardMs));
        restPointer(surface, middle);
        // The tip shows the markup as literal text.
        EXPECT_EQ(shownTip(), QString::fromUtf8(markup));
        QToolTip::hideText();
        // Moving the pointer to the list leaves the page so the next round starts without a tip.
        QTest::mouseMove(c().storeUi->storeTableView);

        // The tips of the message's row in the list.
        for (const int column : {1, 3}) {
            const QModelIndex cell = table()->model()->index(row, column);
            table()->scrollTo(cell);
            restPointer(table()->viewport(), table()->visualRect(cell).center());
            // Only row 3 has markup in those cells, and its tips must show it as text.
            if (row == 3) {
                EXPECT_EQ(shownTip(), QString::fromUtf8(markup)) << column;
            }
            QToolTip::hideText();
        }
        // After each message and its tips, no probe file has been opened.
        EXPECT_EQ(opens.names().filter("probe"), QStringList());
    }
    // No page reached the local server.
    EXPECT_FALSE(server.hasPendingConnections());
}

TEST_F(MessageView, WebViewRunsNoScriptAndFetchesNothingRemote)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QByteArray address = "http://127.0.0.1:" + QByteArray::number(server.serverPort());
    const int id = addEmail("2024-01-03 10:15:00");
    addRaw(id, htmlMail("s", "",
                        "<html><head><link rel=stylesheet href='" + address + "/s.css'></head><body>"
                        "<img src='" + address + "/i.png'><script>document.body.append('SCRIPT RAN')</script>"
                        "<p>Quiet page</p></body></html>"));
    fill();
    QSignalSpy loads(c().storeUi->myHtmlWebView, &QWebEngineView::loadFinished);
    selectRow(0);
    ASSERT_FALSE(pageTextWhen("Quiet page").isEmpty());
    // Pending events are processed so any request still on its way would have reached the server.
    QCoreApplication::processEvents();
    EXPECT_FALSE(server.hasPendingConnections());
    // The script's text is absent from the page, so the script did not run.
    EXPECT_FALSE(pageText().contains("SCRIPT RAN"));
}

TEST_F(MessageView, ArchivedHtmlMessageWithAnAttachmentEndToEnd)
{
    // An mbox message, with its From_ line, holding an HTML part and a Base64 PDF attachment.
    const QByteArray mail =
        "From sender@example.com Mon Jul  1 10:00:00 2024\n"
        "From: Sender <sender@example.com>\nTo: reader@example.com\nSubject: Report\n"
        "Date: Mon, 01 Jul 2024 10:00:00 +0000\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/html; charset=utf-8\n\n"
        "<html><body><p>Report attached</p></body></html>\n--b1\nContent-Type: application/pdf; name=\"report.pdf\"\n"
        "Content-Disposition: attachment; filename=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\n"
        "JVBERi0xLjQKJcfs\n--b1--\n\n";
    // The queued answer is the path the open dialog returns, so openMbox reads this file.
    platform.openAnswers.enqueue({home.write("in.mbox", mail)});
    c().openMbox();
    // The spy is connected before parseEmail starts, so the runFinished signal it waits for cannot
    // be missed.
    QSignalSpy finished(&c(), &VelloranController::runFinished);
    c().parseEmail();
    ASSERT_TRUE(finished.wait(kHangGuardMs));
    ASSERT_EQ(c().resultRows.size(), 1u);
    selectRow(0);
    EXPECT_FALSE(pageTextWhen("Report attached").isEmpty());
    const QString list = c().storeUi->attachmentView->toPlainText();
    EXPECT_TRUE(list.contains("report.pdf")) << list.toStdString();
    // In the HTML display, the list gives the real attachment and leaves out the HTML version.
    EXPECT_FALSE(list.contains("htmlversion.html"));
    EXPECT_TRUE(c().storeUi->attachmentView->isVisibleTo(c().storePanel));
}

TEST_F(MessageView, RefreshesAndLinksOfTheMessageLeaveItOnView)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString remote = "http://127.0.0.1:" + QString::number(server.serverPort()) + "/next";
    const QString local = QUrl::fromLocalFile(home.write("elsewhere.html", "<p>Local elsewhere</p>")).toString();
    // Message 0 refreshes to the local server, message 1 refreshes to a local file, and message 2
    // links to the local file.
    const QString targets[] = {remote, local, local};
    for (int i = 0; i < 2; ++i)
        addRaw(addEmail(QString("2024-01-0%1 10:15:00").arg(i + 1)),
               htmlMail("s", "", "<html><head><meta http-equiv=\"refresh\" content=\"0;url=" + targets[i].toUtf8() +
                                     "\"></head><body><p>Message " + QByteArray::number(i) + "</p></body></html>"));
    // A link over the whole page, and a click on it.
    addRaw(addEmail("2024-01-03 10:15:00"),
           htmlMail("s", "", "<html><body><a href=\"" + local.toUtf8() + "\" style=\"position:fixed;top:0;left:0;"
                             "width:100%;height:100%\">Message 2</a></body></html>"));
    QWebEngineView* view = c().storeUi->myHtmlWebView;
    // The recording page keeps the view's profile and replaces the view's page before any message
    // loads.
    auto* page = new RecordingPage(view->page()->profile(), view);
    view->setPage(page);
    fill("ORDER BY id");
    c().storePanel->show();

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QString shown = QString("Message %1").arg(i);
        // The entries added from here on belong to this row.
        const size_t before = page->decisions.size();
        selectRow(i);
        ASSERT_FALSE(pageTextWhen(shown).isEmpty());
        ASSERT_GT(page->decisions.size(), before);
        // The first new entry, the message itself, is accepted.
        EXPECT_TRUE(page->decisions[before].accepted) << "the message itself is shown";
        if (i == 2) {
            const QPoint middle(view->width() / 2, view->height() / 2);
            // The link covers the whole page, so a click at the view's middle follows it.
            QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, middle);
        }
        // The refresh, or the followed link, arrives as the next main-frame request.
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->decisions.size() > before + 1; }, kHangGuardMs));
        const RecordingPage::Decision& away = page->decisions[before + 1];
        EXPECT_EQ(away.url.toString(), targets[i]);
        // Leaving the message is refused, so the message stays on view and the URL never becomes
        // the target.
        EXPECT_FALSE(away.accepted);
        EXPECT_TRUE(pageText().contains(shown));
        EXPECT_NE(view->url().toString(), targets[i]);
    }
    EXPECT_FALSE(server.hasPendingConnections());
}

// A header line too long to read shows cut, in the view and in the list, an ellipsis marking the cut (never
// inside a character); the raw source and the message text that replies and forwards take keep it whole.
TEST_F(MessageView, ALongHeaderLineShowsCutAndTheRawSourceKeepsIt)
{
    const qsizetype n = maxShownLineLength;
    // One character stored as a surrogate pair of two UTF-16 units.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
    const QString tail(300000, 'y');
    QStringList addresses;
    for (int i = 0; i < 100000; ++i) addresses << QString("u%1@x.org").arg(i);
    const QString many = addresses.join(", ");

    // The text display: the smile would be split by a cut after n units of its line.
    const QString textSubject = QString(n - 10, 'x') + smile + tail;
    const QString longFrom = QString(300000, 'f') + "@example.com";
    const int plain = addEmail("2024-01-02 10:15:00", longFrom, textSubject, "The plain body.");
    // The To field is set directly in the row.
    c().archiveDb.exec("UPDATE email SET to_fld=? WHERE id=?", {many, plain});
    addRaw(plain, "From: " + longFrom.toUtf8() + "\nTo: b@example.com\nCc: " + many.toUtf8() + "\nSubject: " +
                      textSubject.toUtf8() + "\nDate: Wed, 03 Jan 2024 10:15:00 +0000\n\nThe plain body.\n");
    // The HTML display: each value of the header box is cut on its own.
    const QString htmlSubject = QString(n - 1, 'x') + smile + tail;
    const int html = addEmail("2024-01-03 10:15:00", "a", htmlSubject, "b");
    addRaw(html, htmlMail(htmlSubject.toUtf8(), many.toUtf8(), "<html><body><p>Page text</p></body></html>"));
    fill("ORDER BY id");

    // Lines too long to print whole when they differ.
    const auto same = [](const QString& shown, const QString& want) {
        return shown == want ? ::testing::AssertionSuccess()
                             : ::testing::AssertionFailure() << shown.size() << " characters, ending "
                                                             << shown.right(12).toStdString();
    };
    selectRow(0);
    const QStringList lines = c().storeUi->bodyTextView->toPlainText().split('\n');
    ASSERT_GE(lines.size(), 5);
    // Each header line is cut at n units in total: "FROM: " takes 6, leaving n-6 of the address
    // before the ellipsis.
    EXPECT_TRUE(same(lines[2], "FROM: " + longFrom.left(n - 6) + QString(u'…')));
    EXPECT_TRUE(same(lines[3], "TO: " + many.left(n - 4) + QString(u'…')));
    EXPECT_TRUE(same(lines[4], "SUBJECT: " + QString(n - 10, 'x') + QString(u'…')));
    EXPECT_TRUE(lines.endsWith("The plain body."));
    // The list's cells and tips too.
    EXPECT_TRUE(same(cell(0, 3), textSubject.left(n) + QString(u'…')));
    EXPECT_TRUE(same(cell(0, 1), longFrom.left(n) + QString(u'…')));
    EXPECT_EQ(cell(0, 4), "Inbox");
    // The message text used for replies and forwards keeps the whole subject.
    EXPECT_TRUE(c().bodyText.contains("\nSUBJECT: " + textSubject + "\n"));
    c().viewOrig();
    EXPECT_TRUE(c().origUi->origTextView->toPlainText().contains("\nSubject: " + textSubject + "\n"));
    EXPECT_TRUE(c().origUi->origTextView->toPlainText().contains("\nCc: " + many + "\n"));

    selectRow(1);
    const QString page = pageTextWhen("Page text");
    EXPECT_TRUE(page.contains("Subject: " + QString(n - 1, 'x') + QString(u'…') + "\n")) << page.size();
    EXPECT_TRUE(page.contains("Cc: " + many.left(n) + QString(u'…') + "\n")) << page.size();
    EXPECT_FALSE(page.contains(tail.left(10)));
    EXPECT_TRUE(c().origUi->origTextView->toPlainText().contains("\nSubject: " + htmlSubject + "\n"));
    c().storeUi->textButton->click();  // its text block
    // In the text block, the smile of the HTML subject starts at unit 9+n-1 = n+8, past the cut,
    // so n-9 'x's remain.
    EXPECT_TRUE(same(c().storeUi->bodyTextView->toPlainText().split('\n').value(4),
                     "SUBJECT: " + QString(n - 9, 'x') + QString(u'…')));
}

// A stored HTML body goes into the web view whole, long lines and all.
TEST_F(MessageView, StoredHtmlWithALongLineShowsWhole)
{
    // The line is longer than the cut length, but a stored HTML body is never cut.
    const QString html = "<html><body><p>Stored page</p>" + QString(maxShownLineLength + 10, 'z') + "</body></html>";
    addEmail("2024-01-03 10:15:00", "a", "s", html);
    fill();
    selectRow(0);
    ASSERT_TRUE(webShown());
    EXPECT_EQ(c().bodyText, html);
    EXPECT_TRUE(pageTextWhen("Stored page").contains(QString(maxShownLineLength + 10, 'z')));
}

TEST(MessageViewRules, LongLinesAreCutOnACharacterBoundary)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString dots(u'…');
    struct Case {
        QString in;
        QString want;
    };
    const Case cases[] = {
        {"", ""},
        {"short\nlines\n", "short\nlines\n"},
        {"abcde", "abcde"},
        {"abcdef", "abcde" + dots},
        {"abcdefgh\nab\n123456789", "abcde" + dots + "\nab\n12345" + dots},
        {"ab\nabcdefgh\n\n", "ab\nabcde" + dots + "\n\n"},
        {"abcd" + smile + "x", "abcd" + dots},   // the pair would be split after five units
        {"abc" + smile + "xy", "abc" + smile + dots},
        {smile + smile + smile, smile + smile + dots},
    };
    // Cut length 5. "abcd" plus smile would split the pair at unit 5, so the cut falls after
    // "abcd". Three smiles are 6 units, so two smiles remain.
    for (const Case& k : cases) EXPECT_EQ(withLongLinesCut(k.in, 5), k.want) << k.in.toStdString();
}

// A message text too long to lay out at once shows its beginning, ended at a line end where one is near.
TEST(MessageViewRules, AVeryLongTextShowsItsBeginning)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString dots(u'…');
    struct Case {
        QString in;
        qsizetype lineLength;
        QString want;
    };
    const Case cases[] = {
        {"ab\ncd\nef", 100, "ab\ncd\nef"},                   // up to the limit: whole
        {"ab\ncd\nefgh\nij", 100, "ab\ncd\n" + dots},        // ended at the last line end before the limit
        {"abcdefghijkl", 100, "abcdefgh\n" + dots},           // no line end in it: at the limit
        {"abcdefg" + smile + "xyz", 100, "abcdefg\n" + dots},  // never inside a pair
        {"a\nbcdefghijklmnop\nq", 5, "a\nbcdef" + dots + "\n" + dots},  // long lines are cut first
    };
    // The text limit here is 8. For "ab\ncd\nefgh\nij" the last line end in the first 8 units is
    // after "cd". "abcdefghijkl" has no line end, so it ends after 8 units, with a line feed and
    // the ellipsis.
    for (const Case& k : cases)
        EXPECT_EQ(shownMessageText(k.in, 8, k.lineLength), k.want) << k.in.toStdString();
}

// A tip shows the text itself, whatever markup it holds, its long lines cut.
TEST(MessageViewRules, TipsShowTheirTextAsItIs)
{
    for (const QString text : {"plain", "<img src='x.png'> & <b>bold</b>", "a\nb"}) {
        QTextDocument doc;
        const QString tip = plainTip(text);
        // The tip is read the way QToolTip reads it, as HTML when it looks like markup.
        if (Qt::mightBeRichText(tip)) doc.setHtml(tip);
        else doc.setPlainText(tip);
        // Plain, markup-bearing and multi-line text all read back unchanged.
        EXPECT_EQ(doc.toPlainText(), text) << text.toStdString();
    }
    EXPECT_EQ(plainTip(""), "");
    QTextDocument doc;
    doc.setHtml(plainTip(QString(maxShownLineLength + 10, 'x')));
    // A tip line over maxShownLineLength is cut to that length with an ellipsis.
    EXPECT_EQ(doc.toPlainText(), QString(maxShownLineLength, 'x') + QString(u'…'));
}

#pragma once
// The rules of the message view that need no window: the header box, its date text, the size line and
// where a stored HTML body begins; the web view's confinement.
#include <QString>
#include <QStringList>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

#include <optional>

class QWebEngineView;
class QObject;

// "size: 2.0 KB", "size: 1.0 MB" for a raw source of that many bytes.
QString sizeLine(qint64 bytes);

// The addresses joined by ", ".
QString addressList(const QStringList& addresses);

// The box put in front of a message's HTML: From, To, (Cc,) Subject and Date, each HTML-escaped.
QString headerBox(const QString& from, const QString& to, const QString& cc, const QString& subject,
                  const QString& date);

// The date line of the header box. A date 5 seconds or more before `now` is written year-month-day;
// otherwise the Date field read leniently, in the date order when `applyOrder` (else year-month-day), or the
// field unchanged when it cannot be read, or nothing without a Date field.
QString headerDateText(std::optional<qint64> pointInTime, const std::optional<QString>& dateField, qint64 now,
                       int dateFormat, bool applyOrder);

// Where an HTML document stored as a message body begins in a text block: the first "<html" (any case)
// with "MAILBOX:" wholly within the 200 characters before it; -1 when there is none.
qsizetype storedHtmlStart(const QString& textBlock);

// The page of the message view, safe for mail: no JavaScript, local pages may not read other local files,
// and it goes only where the program sends it.
class MessagePage : public QWebEnginePage {
public:
    MessagePage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

// The requests a message page may make: data: URLs, and the file the program loads as the page itself.
// Everything a message names (remote addresses, files beside its own) is blocked: the working folder also
// holds the attachments the user has opened.
class MessageRequestInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    static bool allows(const QUrl& url, QWebEngineUrlRequestInfo::ResourceType type);
};

// Gives the web view a MessagePage whose profile blocks every request MessageRequestInterceptor does not
// allow, and shows the page's tips (a title in the message) as plain text. `owner` keeps the profile.
void confineWebView(QWebEngineView* view, QObject* owner);

// The longest line the message view shows whole: a longer one is cut there, "…" marking the cut. Longer lines are
// no longer read, and laying them out would hold the window for minutes.
constexpr qsizetype maxShownLineLength = 4000;

// `text` with each line longer than `maxLength` characters cut to that length, "…" after it; a cut never falls
// between the two halves of a surrogate pair.
QString withLongLinesCut(const QString& text, qsizetype maxLength = maxShownLineLength);

// A text view lays out every line of its text at once, and a message text of millions of lines would hold the
// window for seconds: the view shows `text` with its long lines cut as above, and of a longer result its first
// `maxLength` characters (ended at a line end where one is near, never inside a surrogate pair), "…" on a line
// after them.
constexpr qsizetype maxShownTextLength = 300000;
QString shownMessageText(const QString& text, qsizetype maxLength = maxShownTextLength,
                         qsizetype maxLineLength = maxShownLineLength);

// A tip that shows `text` as it is, its long lines cut: Qt reads a tip that looks like markup as its own rich
// text, and would load the images a message names from disk.
QString plainTip(const QString& text);

// The largest HTML that goes into the web view directly; larger pages are loaded from a file.
constexpr qsizetype maxInlineHtmlBytes = 2 * 1024 * 1024;

// doOneEmail: one message source into current messages, each handed to storeEmail when it passes.
#include "archiving/MessageParsing.h"

#include "archiving/DateText.h"
#include "archiving/MailFileKind.h"
#include "archiving/MailFraming.h"
#include "shell/VelloranController.h"
#include "store/SameMessage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <functional>

namespace {

// File names compared with their digit runs as numbers, so that a message's part 10 follows its part 9.
bool naturalLess(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Leading zeros do not count; then the longer run is the larger number.
            qsizetype si = i, sj = j;
            while (si < ei - 1 && a[si] == QLatin1Char('0')) ++si;
            while (sj < ej - 1 && b[sj] == QLatin1Char('0')) ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            const int c = QStringView(a).sliced(si, ei - si).compare(QStringView(b).sliced(sj, ej - sj));
            if (c != 0) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

// Every regular file below a folder, depth first, as paths relative to it, leaving out the entries of the
// folder itself whose names do not start with `prefix`. Entries are taken in natural name order, so that
// part 10 follows part 9 whatever order the file system lists them in.
void collectFiles(const QString& folder, const QString& relative, const QString& prefix, QStringList& out)
{
    QDir dir(relative.isEmpty() ? folder : folder + QLatin1Char('/') + relative);
    QStringList names = dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (relative.isEmpty() && !prefix.isEmpty())
        names.removeIf([&](const QString& name) { return !name.startsWith(prefix); });
    std::sort(names.begin(), names.end(), naturalLess);
    for (const QString& name : std::as_const(names)) {
        const QFileInfo info(dir.filePath(name));
        const QString path = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        if (info.isSymLink()) continue;  // a link may lead anywhere, or back up the tree
        if (info.isDir())
            collectFiles(folder, path, QString(), out);
        else if (info.isFile())
            out << path;
    }
}

QStringList filesBelow(const QString& folder, const QString& prefix = QString())
{
    QStringList files;
    collectFiles(folder, QString(), prefix, files);
    return files;
}

// The file's bytes; none, and why, when it cannot be opened or read. `identity`, when asked for, is that of the
// file read, taken from the open file; none when it changed while it was read.
std::optional<QByteArray> readWholeFile(const QString& path, QString* error = nullptr,
                                        std::optional<FileIdentity>* identity = nullptr)
{
    QFile file(path);
    // Read in one piece straight into the result: Qt's read buffer would only add a copy.
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const std::optional<FileIdentity> before = identity ? identityOfOpen(file.handle()) : std::nullopt;
        bytes = file.readAll();
        if (identity && before && identityOfOpen(file.handle()) == before) *identity = before;
    }
    if (file.error() == QFileDevice::NoError) return bytes;
    if (error) *error = file.errorString();
    return std::nullopt;
}

// Base64 in lines of `width` characters separated by "\r\n".
QByteArray base64Lines(const QByteArray& bytes, qsizetype width)
{
    const QByteArray flat = bytes.toBase64();
    QByteArray out;
    out.reserve(flat.size() + flat.size() / width * 2 + 2);
    for (qsizetype at = 0; at < flat.size(); at += width) {
        if (at > 0) out += "\r\n";
        out += QByteArrayView(flat).sliced(at, std::min(width, flat.size() - at));
    }
    return out;
}

// A message that Mail has downloaded in part: 12345.partial.emlx.
bool isPartialDownload(const QString& path)
{
    return QStringView(path).sliced(path.lastIndexOf(QLatin1Char('/')) + 1).contains(QLatin1String(".partial.emlx"));
}

// Mail keeps a partially downloaded message's attachments in a folder of their own and leaves the MIME
// part of each empty; the content goes back into the part, right after its header block.
void completeFromAttachmentFolder(const QString& path, const QString& messageNumber, QByteArray& text,
                                  std::vector<QByteArray>& parts)
{
    // The message file's own Messages folder: the nearest folder of that name on its path. Others, higher up,
    // may be named so too, or start so ("Messages 2019.mbox").
    const qsizetype messages = path.lastIndexOf(QLatin1String("/Messages/"));
    if (messages < 0) return;
    const QString folder = path.left(messages) + QLatin1String("/Attachments/") + messageNumber + QLatin1Char('/');
    if (!QFileInfo(folder).isDir()) return;
    for (const QString& relative : filesBelow(folder)) {
        const auto bytes = readWholeFile(folder + relative);
        if (!bytes) continue;
        const QByteArray name = QFileInfo(relative).fileName().toUtf8();
        qsizetype p = text.indexOf("name=" + name);
        if (p < 0) p = text.indexOf("name=\"" + name);
        const qsizetype q =
            p < 0 ? -1 : QByteArrayView(text).sliced(p, std::min<qsizetype>(500, text.size() - p)).indexOf("\n\n");
        if (q < 0) {
            // Not placed by name: an empty part of the message takes it in turn.
            parts.push_back(*bytes);
            continue;
        }
        // A file placed here is not offered to the empty parts as well: it would shift every later one.
        const qsizetype at = p + q + 2;
        QByteArray encoded = base64Lines(*bytes, 76);
        // The Base64 must end its own line, or it would run into the boundary line that follows.
        if (at < text.size() && text[at] != '\n') encoded += '\n';
        text.insert(at, encoded);
    }
}

// The parts of a partial download that Mail keeps beside the message file as <number>.<n>.emlxpart.
void collectPartFiles(const QString& path, const QString& prefix, std::vector<QByteArray>& parts)
{
    const QString folder = QFileInfo(path).path();
    // A message folder may hold many thousands of files; only those named after the message are looked at.
    for (const QString& relative : filesBelow(folder, prefix)) {
        if (!relative.endsWith(QLatin1String(".emlxpart"))) continue;
        if (const auto bytes = readWholeFile(folder + QLatin1Char('/') + relative)) parts.push_back(*bytes);
    }
}

void resetMessage(CurrentMessage& msg)
{
    msg.attachmentList.clear();
    msg.htmlVersionAdded = 0;
    for (QString* field : {&msg.headingsText, &msg.dateString, &msg.fromString, &msg.toString, &msg.subjectString,
                           &msg.bodyText, &msg.htmlBody, &msg.attachNamesText, &msg.attachContentsText,
                           &msg.tagCategory, &msg.tagKeywords, &msg.mailTagsKeywords, &msg.tagNotes,
                           &msg.tagPriority})
        field->clear();
    msg.rawSource.clear();
}

// The date of a message whose Date field gives none that can be read: the newest Received field's, then the one
// its mbox separator line or Mail's property list gives, then its file's modification time. Empty when none
// of them has a date that the stored form can hold.
QString fallbackDateText(const MimeMessage& mime, QByteArrayView envelopeLine, QByteArrayView plist,
                         const QString& datedFile, bool* unreadableList)
{
    const std::function<std::optional<qint64>()> sources[] = {
        [&] {
            const auto received = mime.header("received");
            return received ? dateFromReceived(*received) : std::nullopt;
        },
        [&] { return envelopeLine.isEmpty() ? std::nullopt : dateFromSeparatorLine(envelopeLine); },
        [&] { return plist.isEmpty() ? std::nullopt : mailStoreReceivedDate(plist, unreadableList); },
        [&]() -> std::optional<qint64> {
            const QDateTime modified = datedFile.isEmpty() ? QDateTime() : QFileInfo(datedFile).lastModified();
            if (!modified.isValid()) return std::nullopt;
            return modified.toSecsSinceEpoch();
        },
    };
    for (const auto& source : sources) {
        if (const auto seconds = source()) {
            QString text = storedDateText(*seconds);
            if (!text.isEmpty()) return text;
        }
    }
    return QString();
}

// The attachments or related parts of a message into the attachment list; a placeholder of a partial
// download takes the next collected part instead of its own content.
void takeParts(const std::vector<MimePart>& parts, CurrentMessage& msg, MessageContext& context)
{
    const RunSettings& settings = context.settings;
    // Elsewhere a part of one or two bytes is an attachment like any other.
    const bool placeholders = isPartialDownload(context.source.path);
    for (const MimePart& part : parts) {
        std::optional<QByteArray> content = part.content();
        if (!content) continue;
        if (settings.largeAttachState && float(content->size()) > settings.largeAttachLimit) continue;
        const QString name = part.fileName().value_or(QStringLiteral("noname"));
        if (placeholders && content->size() < 3) {
            const auto& collected = context.source.partialParts;
            if (context.partialCounter < collected.size())
                msg.attachmentList.push_back({part.contentType(), name, collected[context.partialCounter++]});
            continue;
        }
        const QString charset = part.headerAttribute("content-type", "charset").value_or(QString());
        if (const auto text = part.asText(charset, *content)) msg.attachContentsText += *text;
        msg.attachmentList.push_back({part.contentType(), name, std::move(*content)});
    }
}

}  // namespace

MessageSource readMessageSource(const SourceFile& file, bool mboxMode, bool mboxSplitting, QByteArray mboxText)
{
    MessageSource source;
    if (mboxMode && mboxSplitting) {
        source.texts.push_back(std::move(mboxText));
        return source;
    }
    source.path = file.path;
    source.mailboxName = QString(file.mailboxName).remove(QLatin1Char('\n'));
    const QString& path = source.path;
    if (path.isEmpty() || path.endsWith(QLatin1String(".plist")) || path.endsWith(QLatin1String(".zip")) ||
        path.endsWith(QLatin1String(".pdf")))
        return source;

    // Mail is 8-bit: the bytes are kept as they are, only the line ends change.
    QByteArray text;
    if (auto bytes = readWholeFile(path, &source.readError, &source.readIdentity)) {
        text = std::move(*bytes);
        normaliseLineEnds(text);
        source.read = true;
    }
    source.fromFile = true;
    // A file that could not be read holds no message to parse; the pass names it.
    if (!source.read) return source;

    // Only a partial download has placeholders to fill, so only its parts are collected.
    if (isPartialDownload(path)) {
        const QString fileName = QFileInfo(path).fileName();
        const QString number = fileName.left(fileName.indexOf(QLatin1String(".partial.emlx")));
        completeFromAttachmentFolder(path, number, text, source.partialParts);
        // The number alone would also take the parts of message 123 for message 12.
        collectPartFiles(path, number + QLatin1Char('.'), source.partialParts);
    }

    // A file read here is one message, kept whole: the splitter alone cuts mbox files, at envelope lines.
    if (!file.inAttachmentsFolder) source.texts.push_back(std::move(text));
    return source;
}

QString mailboxWithAccountName(QString mailbox, const std::vector<MailAccount>& accounts)
{
    for (const MailAccount& account : accounts) {
        if (account.AccountName.isEmpty() || account.AccountPath.isEmpty()) continue;
        QString storePath = account.AccountPath;
        for (int version = 2; version <= 10; ++version)
            storePath.remove(QStringLiteral("~/Library/Mail/V%1/").arg(version));
        if (storePath.isEmpty() || !mailbox.contains(storePath)) continue;
        mailbox.replace(storePath, account.AccountName);
        break;
    }
    return mailbox;
}

MessageVerdict parseMessage(QByteArray text, CurrentMessage& msg, MimeMessage& mime, MessageContext& context)
{
    const RunSettings& settings = context.settings;
    resetMessage(msg);

    // A byte order mark that an editor put before the message is no part of it: GMime would take it into the
    // first field's name.
    if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
    QByteArray envelopeLine;  // dates a message that gives no date of its own
    // The splitter starts each message with its envelope line; a first line of a file that is none stays.
    if (context.mboxSplitting && text.startsWith("From ")) {
        const qsizetype lineEnd = text.indexOf('\n');
        if (lineEnd >= 0) {
            envelopeLine = text.first(lineEnd);
            text.remove(0, lineEnd + 1);
        }
    }
    msg.rawSource = text;

    // The framing is cut by position: the text stays shared with the raw source unless it must be rewritten.
    if (!text.isEmpty() && needsFramingRewrite(text)) {
        normaliseLineEnds(text);
        returnPathInHeaders(text);
    }
    MailTags tags;
    // Only Mail's own files carry its framing: any other message keeps a property list at its end as text.
    const FramedMessage frame = isMailStoreFileName(context.source.path)
                                    ? framedMessage(text, &tags)
                                    : FramedMessage{0, text.size(), false};
    if (frame.plistCut) {
        msg.tagCategory = std::move(tags.tagCategory);
        msg.tagKeywords = std::move(tags.tagKeywords);
        msg.mailTagsKeywords = std::move(tags.mailTagsKeywords);
        msg.tagNotes = std::move(tags.tagNotes);
        msg.tagPriority = std::move(tags.tagPriority);
    }
    // A message of header fields alone is all header block: its Message-ID tells it apart from a look-alike.
    const QByteArrayView headerBlock = headerBlockOf(QByteArrayView(text).sliced(frame.begin, frame.end - frame.begin));
    if (headerBlock.size() >= 2) msg.headingsText = textFromMailBytes(headerBlock);

    mime.load(text, frame.begin, frame.end);

    // An mbox message keeps the mailbox that the splitter set.
    if (!context.mboxSplitting)
        msg.currentMailbox = mailboxWithAccountName(context.source.mailboxName, settings.mailAccounts);

    if (auto from = mime.fromText()) msg.fromString = from->replace(QLatin1String("\r\n"), QLatin1String(" "));

    QStringList recipients;
    for (int i = 0; i < mime.toCount(); ++i) recipients << mime.toRecipient(i);
    for (int i = 0; i < mime.ccCount(); ++i) recipients << mime.ccRecipient(i);
    msg.toString = recipients.join(QLatin1Char(','));

    if (auto subject = mime.subject()) msg.subjectString = std::move(*subject);

    // Without a chosen window nothing is left out for its date: an undated message without a From is dated as
    // one with a From is. A message that gives no readable date of its own takes the next date it has.
    // A scheduled run's import-folder pass (its one mbox pass) takes every date: a file is put there to be archived.
    const bool everyDate = coversEveryDate(settings.archiveBeginDate, settings.archiveEndDate) ||
                           (settings.scheduledRun && settings.mboxMode);
    const std::optional<QString> dateField = mime.header("Date");
    const MessageDate date{mime.hasDate(), dateField ? parseMailDate(*dateField) : std::nullopt, dateField};
    auto dateText = messageDateText(date, everyDate || !msg.fromString.isEmpty(), context.now);
    if (!dateText) return MessageVerdict::Skipped;
    msg.dateString = std::move(*dateText);
    if (msg.dateString.isEmpty()) {
        const QByteArrayView plist = frame.plistCut ? QByteArrayView(text).sliced(frame.end) : QByteArrayView();
        bool unreadableList = false;
        msg.dateString = fallbackDateText(mime, envelopeLine, plist, context.datedFile, &unreadableList);
        if (unreadableList)
            context.storeLogLines << QStringLiteral("In %1, the property list at its end cannot be read: the message "
                                                    "is dated without it")
                                         .arg(context.source.path);
        if (msg.dateString.isEmpty()) return MessageVerdict::Skipped;
    }
    if (!everyDate && !insideDateWindow(msg.dateString, settings.archiveBeginDate, settings.archiveEndDate))
        return MessageVerdict::Skipped;

    // GMime answers the decoded body, so it is kept whole: there is no header block in it to cut off.
    if (mime.hasPlainBody()) {
        if (auto body = mime.plainBody()) msg.bodyText = std::move(*body);
    }
    if (msg.fromString.isEmpty() && msg.toString.isEmpty() && msg.subjectString.isEmpty() &&
        !msg.bodyText.contains(QLatin1String("\n\n")))
        return MessageVerdict::Empty;

    if (mime.hasHtmlBody()) {
        if (auto html = mime.htmlBody()) {
            msg.htmlBody = std::move(*html);
            if (!mime.hasPlainBody()) msg.bodyText = msg.htmlBody;
        }
    }
    msg.htmlVersionAdded = 0;
    if (!msg.htmlBody.isEmpty()) {
        msg.attachmentList.push_back({QStringLiteral("text/html"), QStringLiteral("htmlversion.html"), msg.htmlBody.toUtf8()});
        msg.htmlVersionAdded = 1;
    }

    if (settings.attachState) {
        takeParts(mime.attachments(), msg, context);
        takeParts(mime.relatedParts(), msg, context);
    }
    return MessageVerdict::Store;
}

ParsedSource parseSource(SourceJob& job, const RunSettings& settings, MimeMessage& mime)
{
    ParsedSource out;
    out.importFile = job.importFile;
    if (!job.readError.isEmpty() || job.notMail) {
        out.path = job.source.path;
        out.readError = job.readError;
        out.notMail = job.notMail;
        return out;
    }
    out.storeLogLines = std::move(job.storeLogLines);
    MessageSource source;
    // A batch of the splitter may hold only what it passed over.
    if (job.mboxSplitting && (!job.mboxTexts.empty() || !out.storeLogLines.isEmpty()))
        source.texts = std::move(job.mboxTexts);
    else
        source = readMessageSource(job.source, job.mboxMode, job.mboxSplitting, std::move(job.mboxText));
    out.path = source.path;
    out.fromFile = source.fromFile;
    out.read = source.read;
    out.readError = source.readError;
    out.readIdentity = source.readIdentity;
    MessageContext context{settings, source, job.mboxSplitting};
    // An mbox file's messages are dated by the mbox file when nothing else dates them.
    context.datedFile = job.source.path;
    for (QByteArray& text : source.texts) {
        context.now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        ParsedMessage parsed;
        // A message cut out of an mbox file keeps the mailbox of its file.
        if (job.mboxSplitting) parsed.msg.currentMailbox = job.mboxMailbox;
        parsed.verdict = parseMessage(std::move(text), parsed.msg, mime, context);
        // A message left out for its date is counted in its place: only its verdict travels, and for a file that
        // may be deleted, what tells whether the archive already holds it.
        if (parsed.verdict == MessageVerdict::Skipped) {
            CurrentMessage held;
            if (job.importFile >= 0) {
                held.dateString = std::move(parsed.msg.dateString);
                held.fromString = std::move(parsed.msg.fromString);
                held.toString = std::move(parsed.msg.toString);
                held.rawSource = std::move(parsed.msg.rawSource);
            }
            parsed.msg = std::move(held);
        }
        out.messages.push_back(std::move(parsed));
    }
    out.storeLogLines << context.storeLogLines;
    return out;
}

namespace {
// Parsing takes most of a pass's time besides storing: a few threads parse ahead while the pass stores in order.
int parsingThreads() { return std::clamp(QThread::idealThreadCount() - 1, 1, 3); }
constexpr std::size_t kSourcesAhead = 32;
constexpr std::size_t kBytesAhead = 16 * 1024 * 1024;
}  // namespace

void ArchiveWorker::startParsing()
{
    if (parsing) return;
    const RunSettings* runSettings = &settings;
    parsing = std::make_unique<ParsePool>(parsingThreads(), kSourcesAhead, kBytesAhead,
                                          [runSettings](SourceJob& job, MimeMessage& mime) {
                                              return parseSource(job, *runSettings, mime);
                                          },
                                          "archive parse");
}

bool ArchiveWorker::handOver(SourceJob job, std::size_t weight)
{
    startParsing();
    // From the splitting stage: wait for room; the storing thread takes the results.
    if (feeding) return parsing->pushWhenRoom(std::move(job), weight);
    // Called on the storing thread itself: it makes the room by storing what is done.
    while (parsing->full()) {
        auto oldest = parsing->takeNext();
        storeParsed(*oldest);
    }
    parsing->push(std::move(job), weight);
    while (auto parsed = parsing->takeReady()) storeParsed(*parsed);
    return !cancelled;
}

void ArchiveWorker::doOneEmail()
{
    // The splitter's message is handed over, not shared, so that cutting its first line copies nothing.
    SourceJob job{currentSource, settings.mboxMode != 0, mboxSplitting != 0, std::move(mboxMessageText), {},
                  splitMailbox, currentImportFile, {}, {}};
    const std::size_t weight = std::size_t(job.mboxText.size());
    handOver(std::move(job), weight);
}

void ArchiveWorker::finishParsing()
{
    if (!parsing) return;
    while (auto parsed = parsing->takeNext()) storeParsed(*parsed);
    parsing.reset();
}

void ArchiveWorker::storeParsed(ParsedSource& parsed)
{
    // What was parsed ahead of a Cancel is dropped unstored.
    if (cancelRequested()) return;
    for (const QString& line : std::as_const(parsed.storeLogLines)) storeLog(line);
    if (parsed.notMail) {
        storeLog(QStringLiteral("Passed over, not mail: %1").arg(parsed.path));
        counters.notMailFiles += 1;
        return;
    }
    if (!parsed.readError.isEmpty()) {
        storeLog(QStringLiteral("Could not read %1: %2").arg(parsed.path, parsed.readError));
        counters.unreadFiles += 1;
    }
    // A message file's yield is known here; an mbox file's, to its splitter.
    if (parsed.fromFile && parsed.importFile >= 0)
        importLedger.noteYield(parsed.importFile, int(parsed.messages.size()), parsed.read, parsed.readIdentity);
    if (parsed.read && settings.debugLog) debugLogLine(parsed.path);
    if (parsed.fromFile) msg.currentFilePath = parsed.path;
    for (ParsedMessage& m : parsed.messages) {
        if (cancelRequested()) return;
        if (m.verdict == MessageVerdict::Skipped) {
            counters.outsideDates += 1;
            // Left out for its date, but already in the archive byte for byte: its file may go all the same.
            if (parsed.importFile >= 0 && !m.msg.dateString.isEmpty() &&
                archiveHoldsRawSource(m.msg.dateString, m.msg.fromString, m.msg.toString, m.msg.rawSource))
                importLedger.noteArchived(parsed.importFile);
            continue;
        }
        m.msg.currentFilePath = msg.currentFilePath;
        msg = std::move(m.msg);
        counters.listCount += 1;
        // About ten updates a second are all a person can read; more only keep the main thread busy.
        if (counters.listCount % 2 == 0 && (!progressClock.isValid() || progressClock.hasExpired(100))) {
            controller.doProgressCount(counters.listCount, 2, msg.dateString, msg.subjectString);
            progressClock.start();
        }
        if (m.verdict == MessageVerdict::Store) storeAndNote(parsed.importFile);
    }
}

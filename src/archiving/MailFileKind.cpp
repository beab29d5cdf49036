#include "archiving/MailFileKind.h"

#include "archiving/MboxSplitter.h"

#include <QFile>

#include <algorithm>
#include <optional>

namespace {

bool endsWithAny(QStringView name, std::initializer_list<const char*> endings)
{
    return std::any_of(endings.begin(), endings.end(),
                       [&](const char* e) { return name.endsWith(QLatin1String(e), Qt::CaseInsensitive); });
}

// The fields that every message has some of; a block of other "Name: value" lines is a note, not a message.
bool isMessageField(QByteArrayView line)
{
    static const char* const names[] = {"From",        "Sender",     "Reply-To",     "To",
                                        "Cc",          "Bcc",        "Subject",      "Date",
                                        "Message-ID",  "In-Reply-To", "References",  "Received",
                                        "Return-Path", "Delivered-To", "MIME-Version", "Content-Type"};
    QByteArrayView name = line.first(line.indexOf(':'));
    while (name.endsWith(' ') || name.endsWith('\t')) name.chop(1);
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char* n) { return name.compare(n, Qt::CaseInsensitive) == 0; });
}

// Whether the text starts with a header block: header fields and their continuation lines up to the first
// blank line (or as far as the text goes), one of them a message's own field. A last line that the probe may
// have cut is not judged.
bool startsWithHeaderFields(QByteArrayView start, bool cut)
{
    bool messageField = false;
    qsizetype at = 0;
    while (at < start.size()) {
        qsizetype end = start.indexOf('\n', at);
        if (end < 0) {
            if (cut) break;
            end = start.size();
        }
        QByteArrayView line = start.sliced(at, end - at);
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (at == 0) return false;
        } else if (looksLikeHeaderField(line)) {
            messageField = messageField || isMessageField(line);
        } else {
            return false;
        }
        at = end + 1;
    }
    return messageField;
}

// What a name alone tells: a message file, a file that never holds mail, or nothing.
std::optional<MailFileKind> kindByName(QStringView name)
{
    if (isMessageFileName(name)) return MailFileKind::Message;
    if (endsWithAny(name, {".plist", ".zip", ".pdf"})) return MailFileKind::NotMail;
    return std::nullopt;
}

}  // namespace

bool isMessageFileName(QStringView name) { return endsWithAny(name, {".eml", ".emlx"}); }

bool isMailStoreFileName(QStringView name) { return endsWithAny(name, {".emlx"}); }

bool looksLikeHeaderField(QByteArrayView line)
{
    qsizetype i = 0;
    while (i < line.size() && line[i] > ' ' && line[i] < 127 && line[i] != ':') ++i;
    if (i == 0) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i < line.size() && line[i] == ':';
}

MailFileKind mailFileKind(QStringView name, QByteArrayView start)
{
    if (const auto byName = kindByName(name)) return *byName;
    qsizetype lineEnd = start.indexOf('\n');
    if (lineEnd < 0) lineEnd = start.size();
    if (isEnvelopeLine(start.first(lineEnd))) return MailFileKind::Mbox;
    if (startsWithHeaderFields(start, start.size() >= kMailProbeSize)) return MailFileKind::Message;
    return MailFileKind::NotMail;
}

MailFileKind mailFileKindOf(const QString& path)
{
    if (const auto byName = kindByName(path)) return *byName;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return MailFileKind::Message;
    const QByteArray start = file.read(kMailProbeSize);
    if (file.error() != QFileDevice::NoError) return MailFileKind::Message;
    return mailFileKind(path, start);
}

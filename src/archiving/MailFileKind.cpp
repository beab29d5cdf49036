#include "archiving/MailFileKind.h"

#include "archiving/MailFraming.h"
#include "archiving/MboxSplitter.h"

#include <QFile>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

bool endsWithAny(QStringView name, std::initializer_list<const char*> endings)
{
    return std::any_of(endings.begin(), endings.end(),
                       [&](const char* e) { return name.endsWith(QLatin1String(e), Qt::CaseInsensitive); });
}

constexpr QByteArrayView kByteOrderMark = "\xEF\xBB\xBF";

// The fields that every message has some of.
bool isMessageFieldName(QByteArrayView name)
{
    static const char* const names[] = {"From",        "Sender",     "Reply-To",     "To",
                                        "Cc",          "Bcc",        "Subject",      "Date",
                                        "Message-ID",  "In-Reply-To", "References",  "Received",
                                        "Return-Path", "Delivered-To", "MIME-Version", "Content-Type"};
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char* n) { return name.compare(n, Qt::CaseInsensitive) == 0; });
}

// The fields that only mail has, as mail programs write them (a capital first letter): notes, front matter
// and settings files have their Date, To or Subject too, and write their keys in lower case. A From counts
// only with an address in it.
bool isMailOnlyField(QByteArrayView name, QByteArrayView value)
{
    if (name.isEmpty() || name.front() < 'A' || name.front() > 'Z') return false;
    if (name.compare("From", Qt::CaseInsensitive) == 0) return value.contains('@');
    for (const char* n : {"Received", "Return-Path", "Message-ID"})
        if (name.compare(n, Qt::CaseInsensitive) == 0) return true;
    return false;
}

struct HeaderField {
    QByteArrayView name;
    QByteArray value;  // continuation lines joined
};

// The header block at the text's start: header fields and their continuation lines up to the first blank
// line (or as far as the text goes). Nothing when a line of it is neither, or when it holds no field. A last
// line that the probe may have cut is not judged.
std::optional<std::vector<HeaderField>> headerBlockAt(QByteArrayView start, bool cut)
{
    std::vector<HeaderField> fields;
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
            if (fields.empty()) return std::nullopt;
            fields.back().value += line;
        } else if (looksLikeHeaderField(line)) {
            const qsizetype colon = line.indexOf(':');
            QByteArrayView name = line.first(colon);
            while (name.endsWith(' ') || name.endsWith('\t')) name.chop(1);
            fields.push_back({name, line.sliced(colon + 1).toByteArray()});
        } else {
            return std::nullopt;
        }
        at = end + 1;
    }
    if (fields.empty()) return std::nullopt;
    return fields;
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

bool startsWithHeaderBlock(QByteArrayView text) { return headerBlockAt(text, false).has_value(); }

MailFileKind mailFileKind(QStringView name, QByteArrayView start)
{
    if (const auto byName = kindByName(name)) return *byName;
    const bool cut = start.size() >= kMailProbeSize;
    const bool mmdf = startsAsMmdf(start);
    // Classic Mac files end their lines with "\r" alone.
    QByteArray lines;
    copyNormalisingLineEnds(start, lines);
    QByteArrayView text = lines;
    if (text.startsWith(kByteOrderMark)) text = text.sliced(kByteOrderMark.size());
    // A message's header block makes a mail folder of an envelope line, or of MMDF's first separator line (with or
    // without an envelope line after it); some files start with empty lines before their first envelope line.
    QByteArrayView folder = mmdf ? text.sliced(text.indexOf('\n') + 1) : text;
    while (!mmdf && folder.startsWith('\n')) folder = folder.sliced(1);
    qsizetype lineEnd = folder.indexOf('\n');
    if (lineEnd < 0) lineEnd = folder.size();
    const bool envelope = isEnvelopeLine(folder.first(lineEnd));
    if (mmdf || envelope) {
        const auto block = headerBlockAt(envelope ? afterEnvelopeLines(folder) : folder, cut);
        if (block && std::any_of(block->begin(), block->end(),
                                 [](const HeaderField& f) { return isMessageFieldName(f.name); }))
            return MailFileKind::Mbox;
        return MailFileKind::NotMail;
    }
    const auto block = headerBlockAt(text, cut);
    if (block && std::any_of(block->begin(), block->end(),
                             [](const HeaderField& f) { return isMailOnlyField(f.name, f.value); }))
        return MailFileKind::Message;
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

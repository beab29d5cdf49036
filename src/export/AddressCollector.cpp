#include "export/AddressCollector.h"

#include "archiving/MimeMessage.h"

// GLib's headers use the word that Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

#include <algorithm>

namespace {

// Each mailbox of a parsed list as GMime writes it (a display name quoted where it must be, not encoded);
// the members of a group in place of the group.
void appendMailboxes(InternetAddressList* list, QStringList& out)
{
    const int count = list ? internet_address_list_length(list) : 0;
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            appendMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            char* text = internet_address_to_string(address, nullptr, FALSE);
            out.append(QString::fromUtf8(text));
            g_free(text);
        }
    }
}

// The entries of one line of a From or To text. A line in which GMime finds no address is one entry, as it
// stands.
QStringList lineEntries(const QString& line)
{
    initMime();
    const GRef<InternetAddressList> list(internet_address_list_parse(nullptr, line.toUtf8().constData()));
    QStringList out;
    appendMailboxes(list.get(), out);
    if (out.isEmpty()) out.append(line.trimmed());
    return out;
}

}  // namespace

void AddressCollector::add(const QString& from, const QString& to, bool takeFrom, bool takeTo)
{
    QString text;
    if (takeFrom) text += from + u'\n';
    if (takeTo) text += to + u'\n';
    text.remove(u'\t');
    for (const QStringView piece : QStringView(text).split(u'\n')) {
        const QString line = piece.toString();
        // The same text comes back in many messages: it is parsed once.
        if (parsedLines_.contains(line)) continue;
        parsedLines_.insert(line);
        for (const QString& entry : lineEntries(line)) {
            if (seen_.contains(entry)) continue;
            seen_.insert(entry);
            order_.append(entry);
        }
    }
}

QStringList AddressCollector::entries() const
{
    QStringList out;
    for (const QString& entry : order_) {
        if (entry.isEmpty() || !entry.contains(u'@')) continue;
        bool ascii = true;
        for (const QChar c : entry)
            if (c.unicode() > 0x7F) ascii = false;
        if (ascii) out.append(entry);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return out;
}

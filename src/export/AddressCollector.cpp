#include "export/AddressCollector.h"

#include <algorithm>

void AddressCollector::add(const QString& from, const QString& to, bool takeFrom, bool takeTo)
{
    QString text;
    if (takeFrom) text += from + u'\n';
    if (takeTo) text += to + u'\n';
    text.replace(u',', u'\n');
    text.replace(QStringLiteral("\n "), QStringLiteral("\n"));
    text.replace(QStringLiteral(" \n"), QStringLiteral("\n"));
    text.remove(u'\t');
    for (const QStringView piece : QStringView(text).split(u'\n')) {
        const QString entry = piece.toString();
        if (seen_.contains(entry)) continue;
        seen_.insert(entry);
        order_.append(entry);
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

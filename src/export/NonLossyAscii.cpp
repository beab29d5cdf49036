#include "export/NonLossyAscii.h"

QByteArray nonLossyAscii(const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(text.size() + 16);
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == u'\\') {
            out.append("\\\\", 2);
        } else if (u < 0x80) {
            out.append(char(u));
        } else if (u <= 0xFF) {
            out.append('\\');
            // For "é", 0xE9, the three bit groups give the digits 3, 5 and 1, so the output is
            // \351.
            out.append(char('0' + ((u >> 6) & 7)));
            out.append(char('0' + ((u >> 3) & 7)));
            out.append(char('0' + (u & 7)));
        } else {
            out.append("\\u", 2);
            for (int shift = 12; shift >= 0; shift -= 4) out.append(hex[(u >> shift) & 0xF]);
        }
    }
    return out;
}

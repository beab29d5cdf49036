#include "export/FileNames.h"

#include <QFileInfo>

QString safeFileComponent(const QString& name)
{
    QString out = name;
    for (QChar& c : out)
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char('_');
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String("..")) out = QStringLiteral("_");
    return out;
}

namespace {

// The longest folder entry the file systems in use take, in bytes.
constexpr qsizetype maxEntryBytes = 255;

// The extension is what follows the last dot, unless the dot starts or ends the name.
qsizetype extensionStart(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < name.size() - 1 ? dot : name.size();
}

// The longest start of text that takes at most maxBytes of UTF-8, ending on a whole character.
QString startWithin(const QString& text, qsizetype maxBytes)
{
    qsizetype bytes = 0, end = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text.at(end), text.at(end + 1)) : text.at(end).unicode();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + size > maxBytes) break;
        bytes += size;
        end += units;
    }
    return text.left(end);
}

}  // namespace

QString fittedFileName(const QString& name, const QString& suffix)
{
    qsizetype split = extensionStart(name);
    const qsizetype suffixBytes = suffix.toUtf8().size();
    if (maxEntryBytes - suffixBytes - name.mid(split).toUtf8().size() < 1) split = name.size();
    const QString extension = name.mid(split);
    const qsizetype room = maxEntryBytes - suffixBytes - extension.toUtf8().size();
    return startWithin(name.left(split), room) + suffix + extension;
}

QString freeFilePath(const QString& folder, const QString& name)
{
    QString path = folder + QLatin1Char('/') + fittedFileName(name);
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = folder + QLatin1Char('/') + fittedFileName(name, QStringLiteral("_%1").arg(n));
    return path;
}

bool isSavedHtmlVersionName(const QString& name)
{
    return name.startsWith(QLatin1String("htmlversion")) ||
           (name.startsWith(QLatin1String("attachment")) && name.endsWith(QLatin1String(".html")));
}

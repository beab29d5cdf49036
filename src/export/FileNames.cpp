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

QString freeFilePath(const QString& folder, const QString& name)
{
    QString path = folder + QLatin1Char('/') + name;
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return path;
    // The extension is what follows the last dot, unless the dot starts the name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        path = folder + QLatin1Char('/') + base + QStringLiteral("_%1").arg(n) + extension;
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return path;
    }
}

bool isSavedHtmlVersionName(const QString& name)
{
    return name.startsWith(QLatin1String("htmlversion")) ||
           (name.startsWith(QLatin1String("attachment")) && name.endsWith(QLatin1String(".html")));
}

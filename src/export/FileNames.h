#pragma once
// File names that come from mail, made safe to use as one path component, and free names in a folder.
#include <QString>

// The name as one path component: "/", NUL and control characters become "_"; an empty name, "." and ".."
// become "_" as well, so the result never leaves its folder.
QString safeFileComponent(const QString& name);

// The name with suffix put before its extension, cut to fit one folder entry (255 bytes of UTF-8): the part
// before the extension loses whole characters from its end, the extension stays. An extension too long to
// leave room for any of the name counts as part of the name.
QString fittedFileName(const QString& name, const QString& suffix = QString());

// folder + "/" + name when no file is there; otherwise the first free of name_2.ext, name_3.ext ... (a name
// without an extension just gets the suffix). Each name is fitted to a folder entry first.
QString freeFilePath(const QString& folder, const QString& name);

// A stored attachment name that stands for the HTML version of a body ("htmlversion...", or
// "attachment....html"): such files are not saved.
bool isSavedHtmlVersionName(const QString& name);

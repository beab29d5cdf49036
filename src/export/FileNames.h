#pragma once
// File names that come from mail, made safe to use as one path component, and free names in a folder.
#include <QString>

// The name as one path component: "/", NUL and control characters become "_"; an empty name, "." and ".."
// become "_" as well, so the result never leaves its folder.
QString safeFileComponent(const QString& name);

// folder + "/" + name when no file is there; otherwise the first free of name_2.ext, name_3.ext ... (a name
// without an extension just gets the suffix).
QString freeFilePath(const QString& folder, const QString& name);

// A stored attachment name that stands for the HTML version of a body ("htmlversion...", or
// "attachment....html"): such files are not saved.
bool isSavedHtmlVersionName(const QString& name);

#pragma once
// The rules of the attachment list that need no window: the shown names, the file names they become in the
// working folder, and the link targets that lead back to them.
#include <QString>

// The name the list shows for attachment `index`: the stored name without line feeds, or
// "attachment<index>.html" when it has none.
QString shownAttachmentName(const QString& storedName, int index);

// A shown name made safe as one path component: "/", "\", NUL and control characters become "_", a leading
// dot becomes "_", and the name is cut to at most 200 UTF-8 bytes on a character boundary.
QString sanitisedFileName(const QString& name);

// The temporary file of attachment `index`: "<folder>/<index>-VL-<sanitised name>".
QString attachmentFilePath(const QString& folder, int index, const QString& shownName);

// The index and the sanitised name read back from such a path; index -1 when the path has no "-VL-".
struct AttachmentLink {
    int index = -1;
    QString name;
};
AttachmentLink parseAttachmentPath(const QString& path);

// Whether a clicked name is the message's HTML version, which the web view shows.
bool isHtmlVersionName(const QString& name);

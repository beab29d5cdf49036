#pragma once
// The statements that store a new message, shared by the archive worker and the archive benchmark's replay.
#include <QString>

namespace store_sql {

inline const QString sameHeaders =
    QStringLiteral("SELECT id FROM email WHERE date_fld = ? AND to_fld = ? AND from_fld = ?");
inline const QString insertEmail = QStringLiteral(
    "INSERT INTO email (id,date_fld,from_fld,to_fld,subj_fld,mailto,mailbox,body_fld,numAttach,headings) "
    "VALUES(NULL,?,?,?,?,?,?,?,?,?)");
inline const QString insertRaw = QStringLiteral("INSERT OR REPLACE INTO origemail (id,orig_fld) VALUES(?,?)");
inline const QString setAttachInfo = QStringLiteral("UPDATE email SET attachNames=?,attachText=? WHERE id=?");
inline const QString insertAttachment =
    QStringLiteral("INSERT INTO attachments (id,type_fld,filename_fld,encode_fld,attach_fld) VALUES(?,?,?,?,?)");

}  // namespace store_sql

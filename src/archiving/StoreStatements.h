#pragma once
// The statements that store a new message, shared by the archive worker and the archive benchmark's replay.
#include "store/SameMessage.h"

#include <QString>

namespace store_sql {

inline const QString sameHeaders =
    QStringLiteral("SELECT id FROM email WHERE date_fld = ? AND to_fld = ? AND from_fld = ?");
// The stored copies that may be the message (?1 date, ?2 to, ?3 from, ?4 subject, ?5 body), with their header
// blocks for the Message-ID; the second only among the one row ?6.
inline const QString sameMessage = QStringLiteral("SELECT e.id,") + storedHeaderBlock("e") + " FROM email e WHERE " +
                                   sameMessageCondition({"?1", "?2", "?3", "?4", "?5"});
inline const QString sameMessageWithId = QStringLiteral("SELECT e.id,") + storedHeaderBlock("e") +
                                         " FROM email e WHERE e.id=?6 AND " +
                                         sameMessageCondition({"?1", "?2", "?3", "?4", "?5"});
inline const QString insertEmail = QStringLiteral(
    "INSERT INTO email (id,date_fld,from_fld,to_fld,subj_fld,mailto,mailbox,body_fld,numAttach,headings) "
    "VALUES(NULL,?,?,?,?,?,?,?,?,?)");
inline const QString insertRaw = QStringLiteral("INSERT OR REPLACE INTO origemail (id,orig_fld) VALUES(?,?)");
inline const QString setAttachInfo = QStringLiteral("UPDATE email SET attachNames=?,attachText=? WHERE id=?");
inline const QString insertAttachment =
    QStringLiteral("INSERT INTO attachments (id,type_fld,filename_fld,encode_fld,attach_fld) VALUES(?,?,?,?,?)");

}  // namespace store_sql

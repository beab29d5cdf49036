#pragma once
// The one test by which the archive decides that a message is one it holds already, for the archive run and
// for merging alike: the same date, to and from texts, the same subject (folding white space aside), a stored
// body that starts (by LIKE, ASCII letter case aside) with the message's first 400 body characters, and no two
// different Message-IDs.
// The first four are an SQL condition on the stored row `e`, so that the date, to and from index finds the
// candidates; the Message-ID, which lives only in the header block, is then compared on those few rows.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// SQL expressions for the incoming message's values as an email row would hold them.
struct SameMessageTerms {
    QString date, to, from, subject, body;
};

// The header block of a message: its lines up to its first empty line, or all of them when it has none (a
// message of header fields alone), without the line end that closes the last. A view into `message`.
QByteArrayView headerBlockOf(QByteArrayView message);

// A subject as the duplicate tests compare it, an SQL expression over the text of `expression`: each run of
// folding white space (spaces, tabs, line ends) as one space, so that a copy whose Subject field was folded
// is the same message. What is stored is not changed.
QString subjectForComparison(const QString& expression);
// The SQL condition that the subjects `a` and `b` compare as the same. Equal texts are found without the work
// of subjectForComparison.
QString sameSubjectCondition(const QString& a, const QString& b);

// The condition under which the stored row `e` may be the incoming message. Subjects and bodies are compared
// as text, so that a row whose subject or body was written as a blob (by an export, or by another program) is
// found as well, and the body's first 400 characters are whole characters.
QString sameMessageCondition(const SameMessageTerms& incoming);

// An SQL expression for the header block of the email row `row` that the Message-ID is read from: its stored
// headings, or, where an earlier version stored none (a message of header fields alone), the start of its raw
// source in `rawTable` (origemail, or a schema's), which messageIdOf reads the same way.
QString storedHeaderBlock(const QString& row, const QString& rawTable = QStringLiteral("origemail"));

// The Message-ID of a header block (or of a whole message) without its angle brackets; empty when it names
// none. Only a field at the start of a line counts (not Resent-Message-ID or X-Message-ID), in any letter case,
// folded or not, and only within the header block (headerBlockOf).
QByteArray messageIdOf(QByteArrayView message);

// Whether two messages with these Message-IDs may be the same: unless both have one and they differ.
bool messageIdsAgree(const QByteArray& a, const QByteArray& b);
// The same for a stored message with this header block and one whose Message-ID is incomingId.
bool messageIdsAgree(QByteArrayView storedHeaderBlock, const QByteArray& incomingId);

#pragma once
// The entries of the address list: the mailboxes of the From and To texts of the listed messages, read line
// by line with GMime's address parser (quoted names and groups included), each distinct entry kept once
// (exact, case-sensitive), then sorted without regard to case.
#include <QSet>
#include <QString>
#include <QStringList>

class AddressCollector {
public:
    // Adds the entries of one message's texts; an empty text is passed as such.
    void add(const QString& from, const QString& to, bool takeFrom, bool takeTo);
    // The entries to write, sorted without regard to case (equal ones in the order met): those that are not
    // empty, hold "@" and are plain ASCII.
    QStringList entries() const;
    qsizetype distinctCount() const { return order_.size(); }

private:
    QSet<QString> parsedLines_;
    QSet<QString> seen_;
    QStringList order_;
};

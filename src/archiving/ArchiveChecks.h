#pragma once
// When each archive last passed SQLite's quick check, so that the check (minutes on a large archive read cold)
// runs at most once a day. One line an archive, "<UTC time in ISO form><tab><archive path>", in a file of the
// program's own beside Velloran.log.
#include <QDateTime>
#include <QString>

#include <optional>

class ArchiveChecks {
public:
    explicit ArchiveChecks(QString listPath) : path_(std::move(listPath)) {}

    std::optional<QDateTime> lastPassed(const QString& archive) const;
    // False when the file could not be written: the next run then checks again.
    bool notePassed(const QString& archive, const QDateTime& when);

    // Whether a check that passed at `last` still holds at `now`: within the day before it.
    static bool stillHolds(const std::optional<QDateTime>& last, const QDateTime& now);

private:
    QString path_;
};

// What a run says of an archive found damaged: "PATH is damaged (problem). Restore it from a copy."
QString damagedArchiveText(const QString& archive, const QString& problem);

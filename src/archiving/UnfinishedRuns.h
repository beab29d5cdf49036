#pragma once
// The archives whose last run did not finish: cancelled, stopped, failed or killed. A run notes its archive here
// before it stores anything and takes it out only once it has finished, so that a process killed in between
// leaves the note behind. One archive path a line, in a file of the program's own.
#include <QString>
#include <QStringList>

class UnfinishedRuns {
public:
    explicit UnfinishedRuns(QString listPath) : path_(std::move(listPath)) {}

    bool contains(const QString& archive) const;
    // Each answers false when the file could not be written; the list is then as it was.
    bool add(const QString& archive);
    bool remove(const QString& archive);

private:
    QStringList archives() const;
    bool write(const QStringList& archives) const;
    QString path_;
};

/*
 * Points HOME and TMPDIR into a temporary folder for a test's lifetime and puts them back
 * afterwards; the other helpers resolve files there or in the fixtures folder.
 */
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TestHome::TestHome() : oldHome_(qgetenv("HOME")), oldTmp_(qgetenv("TMPDIR"))
{
    qputenv("HOME", dir_.path().toLocal8Bit());
    // Working folders made during the test stay inside it.
    QDir().mkpath(dir_.path() + "/tmp");
    qputenv("TMPDIR", (dir_.path() + "/tmp").toLocal8Bit());
}

TestHome::~TestHome()
{
    qputenv("HOME", oldHome_);
    // A TMPDIR that was not set before is unset again rather than left empty.
    if (oldTmp_.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", oldTmp_);
}

QString TestHome::write(const QString& relative, const QByteArray& bytes) const
{
    QString full = file(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    // A file that cannot be opened is not written, yet its path is still answered.
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return full;
}

QString fixturePath(const QString& name) { return QStringLiteral(VELLORAN_FIXTURES) + "/" + name; }

QByteArray readFixture(const QString& name)
{
    QFile f(fixturePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

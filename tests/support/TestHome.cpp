#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TestHome::TestHome() : oldHome_(qgetenv("HOME")) { qputenv("HOME", dir_.path().toLocal8Bit()); }

TestHome::~TestHome() { qputenv("HOME", oldHome_); }

QString TestHome::write(const QString& relative, const QByteArray& bytes) const
{
    QString full = file(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return full;
}

QString fixturePath(const QString& name) { return QStringLiteral(VELLORAN_FIXTURES) + "/" + name; }

QByteArray readFixture(const QString& name)
{
    QFile f(fixturePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

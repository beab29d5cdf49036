#pragma once
// A fresh temporary $HOME for one test, set on construction and restored on destruction.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TestHome {
public:
    TestHome();
    ~TestHome();
    QString path() const { return dir_.path(); }
    QString file(const QString& relative) const { return dir_.path() + "/" + relative; }
    // Writes bytes to a path below the home folder, making the folders; answers the full path.
    QString write(const QString& relative, const QByteArray& bytes) const;

private:
    QTemporaryDir dir_;
    QByteArray oldHome_;
    QByteArray oldTmp_;
};

// The path of a file under tests/fixtures.
QString fixturePath(const QString& name);
QByteArray readFixture(const QString& name);

#pragma once
// The local time zone for one test: a POSIX rule, so that no zone database is needed.
#include <QByteArray>
#include <QtGlobal>

#include <ctime>

class LocalZone {
public:
    explicit LocalZone(const char* rule) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ"))
    {
        qputenv("TZ", rule);
        tzset();
    }
    ~LocalZone()
    {
        if (had_) qputenv("TZ", old_);
        else qunsetenv("TZ");
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    bool had_;
    QByteArray old_;
};

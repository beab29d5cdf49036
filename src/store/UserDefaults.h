#pragma once
// The user-defaults domain of the application: a property-list file of keys and values, plus registered
// defaults that answer where the file has no value and are never written.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class UserDefaults {
public:
    explicit UserDefaults(const QString& path = {}) : path_(path) {}

    const QString& path() const { return path_; }
    void setPath(const QString& path) { path_ = path; }

    // Reads the file; a missing or unreadable file leaves the domain empty. Answers whether a file was read.
    bool load();
    // Writes the domain to the file as an XML property list. While the file is kept as it is (an unattended
    // run never changes the user's preferences) nothing is written and the answer is true.
    bool synchronize() const;
    void keepFileAsItIs() { fileKept_ = true; }
    // Forgets every stored value (the file stays until the next synchronize).
    void clear() { values_.clear(); }

    bool contains(const QString& key) const { return values_.contains(key) || registered_.contains(key); }
    bool containsStored(const QString& key) const { return values_.contains(key); }
    QVariant value(const QString& key) const;
    QString string(const QString& key) const { return value(key).toString(); }
    qint64 integer(const QString& key) const { return value(key).toLongLong(); }
    QVariantList list(const QString& key) const { return value(key).toList(); }
    QVariantMap map(const QString& key) const { return value(key).toMap(); }

    void setValue(const QString& key, const QVariant& value) { values_.insert(key, value); }
    void remove(const QString& key) { values_.remove(key); }
    QStringList keys() const { return values_.keys(); }
    const QVariantMap& stored() const { return values_; }

    void registerDefaults(const QVariantMap& defaults);

private:
    QString path_;
    QVariantMap values_;
    QVariantMap registered_;
    bool fileKept_ = false;
};

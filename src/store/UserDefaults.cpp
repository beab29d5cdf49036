/*
 * Reads and writes a property-list dictionary of stored values; lookups answer from it first, then
 * from registered defaults, which are never written.
 */
#include "store/UserDefaults.h"

#include "store/PropertyList.h"

#include <QDir>
#include <QFileInfo>

bool UserDefaults::load()
{
    // Cleared first, so a failed read leaves the domain empty rather than stale.
    values_.clear();
    bool ok = false;
    QVariant root = PropertyList::readFile(path_, &ok);
    if (!ok || root.typeId() != QMetaType::QVariantMap) return false;
    values_ = root.toMap();
    return true;
}

bool UserDefaults::synchronize() const
{
    if (fileKept_) return true;
    if (path_.isEmpty()) return false;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    return PropertyList::writeXmlFile(path_, values_);
}

QVariant UserDefaults::value(const QString& key) const
{
    auto it = values_.constFind(key);
    if (it != values_.constEnd()) return *it;
    return registered_.value(key);
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    // A key registered again replaces its earlier default.
    for (auto it = defaults.begin(); it != defaults.end(); ++it) registered_.insert(it.key(), it.value());
}

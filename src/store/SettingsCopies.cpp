// Copies of the whole preferences file kept per database file name, and putting one back in place.
#include "shell/VelloranController.h"
#include "store/PropertyList.h"

#include "ui_settingsPanel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

namespace {
// The trailing slash lets callers append a file name directly.
QString settingsCopiesFolder(const QString& homePath)
{
    return homePath + QStringLiteral("/Library/Application Support/Velloran/Settings/");
}
}  // namespace

void VelloranController::saveSettingsCopy()
{
    if (refuseWhileBusy()) return;
    const QString folder = settingsCopiesFolder(homePath);
    QDir().mkpath(folder);
    // One copy per database file name: a database at /x/Mail.db is saved as Mail.db.plist in this
    // folder, so saving again for the same name replaces the earlier copy.
    const QString copyPath = folder + QFileInfo(settingsUi->dbPath->text()).fileName() + QStringLiteral(".plist");
    // The confirmation follows whether or not the copy could be written.
    QFile::remove(copyPath);
    // QFile::copy does not overwrite an existing file, which is why the old copy is removed first.
    QFile::copy(prefsPlistPath, copyPath);
    platform().alert(QStringLiteral("Copy of Settings Saved"),
                     QStringLiteral("A copy of the Settings have been saved at %1").arg(copyPath),
                     AlertStyle::Informational);
}

void VelloranController::replaceSettingsCopy()
{
    if (refuseWhileBusy()) return;
    const QString folder = settingsCopiesFolder(homePath);
    // The folder is created so that the open panel can start in it even before any copy has been
    // saved.
    QDir().mkpath(folder);
    OpenPanelOptions options;
    options.title = QStringLiteral("Open Saved Settings");
    options.prompt = QStringLiteral("Open");
    options.directory = folder;
    options.chooseFiles = true;
    options.chooseFolders = false;
    options.multiple = false;
    const QStringList paths = choosePathsBeforeWork(options, settingsPanel);
    // A cancelled panel returns no path, and nothing is changed.
    if (paths.isEmpty() || paths.first().isEmpty()) return;
    const QString path = paths.first();

    bool ok = false;
    const QVariant saved = PropertyList::readFile(path, &ok);
    // Only a dictionary at the top level is accepted; anything else is logged, and the current
    // preferences are left untouched.
    if (!ok || saved.typeId() != QMetaType::QVariantMap) {
        platform().logLine(QStringLiteral("ERROR: Could not load saved plist: %1").arg(path));
        return;
    }

    // The platform's own keys stay unless the copy brings its own values for them.
    for (const QString& key : prefs.keys()) {
        // Every other key is removed first, so a key that the copy lacks does not survive the
        // replacement.
        if (!key.startsWith(QLatin1String("NS")) && !key.startsWith(QLatin1String("Apple"))) prefs.remove(key);
    }
    const QVariantMap values = saved.toMap();
    for (auto it = values.begin(); it != values.end(); ++it) prefs.setValue(it.key(), it.value());
    // The values are written out before the quit below, so the relaunched program reads them.
    prefs.synchronize();

    platform().alert(QStringLiteral("Replace Settings"),
                     QStringLiteral("The settings have been replaced by the saved settings file %1. Velloran will "
                                    "now quit and must be relaunched to activate the new settings.")
                         .arg(QFileInfo(path).fileName()),
                     AlertStyle::Informational);
    quitAndRelaunch();
}

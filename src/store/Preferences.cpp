// The user's own preferences in the user-defaults file, the settings panel's controls that show them, and
// the commands that create or open a database file.
#include "shell/KeptInFront.h"
#include "shell/Matrix.h"
#include "shell/ReadableText.h"
#include "shell/VelloranController.h"
#include "shell/ScheduleText.h"
#include "shell/TagRulesModel.h"
#include "store/SettingsValues.h"

#include "ui_origWindow.h"
#include "ui_settingsPanel.h"
#include "ui_splashScreen.h"
#include "ui_storePanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QTextBrowser>

#include <array>
#include <cmath>

namespace {

using C = VelloranController;
using SettingsUi = Ui::settingsPanel;

const QString kDateValueFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kFontName = QStringLiteral("NSFontNameAttribute");
const QString kFontSize = QStringLiteral("NSFontSizeAttribute");

// A font as a dictionary of font attributes: its family and its size in points.
QVariantMap fontAttributes(const QFont& font)
{
    double size = font.pointSizeF();
    if (size <= 0) size = QFontInfo(font).pointSizeF();
    return {{kFontName, font.family()}, {kFontSize, size}};
}

// False when the dictionary names no font.
bool fontFromAttributes(const QVariantMap& attributes, QFont* font)
{
    const QString name = attributes.value(kFontName).toString();
    if (name.isEmpty()) return false;
    QFont f(name);
    const double size = attributes.value(kFontSize).toDouble();
    if (size > 0) f.setPointSizeF(size);
    *font = f;
    return true;
}

// The check boxes that show one integer setting each (1 checked).
struct CheckSetting {
    int C::*variable;
    QCheckBox* SettingsUi::*box;
};
const CheckSetting checkSettings[] = {
    {&C::indexDateState, &SettingsUi::indexDateCheck},
    {&C::indexFromState, &SettingsUi::indexFromCheck},
    {&C::indexToState, &SettingsUi::indexToCheck},
    {&C::indexSubjectState, &SettingsUi::indexSubjectCheck},
    {&C::indexBodyState, &SettingsUi::indexBodyCheck},
    {&C::indexAttachNameState, &SettingsUi::indexAttachNameCheck},
    {&C::indexAttachConState, &SettingsUi::indexAttachConCheck},
    {&C::indexHeadingsState, &SettingsUi::indexHeadingsCheck},
    {&C::skipDupsState, &SettingsUi::skipDupsCheck},
    {&C::trashState, &SettingsUi::trashCheck},
    {&C::junkState, &SettingsUi::junkCheck},
    {&C::largeAttachState, &SettingsUi::largeAttachCheck},
    {&C::limitSearchState, &SettingsUi::limitSearchCheck},
    {&C::importFolderState, &SettingsUi::importFolderCheck},
    {&C::deleteFolderState, &SettingsUi::deleteFolderCheck},
    {&C::launchAttachments, &SettingsUi::launchAttachCheck},
    {&C::hoursState, &SettingsUi::everyHourCheck},
    {&C::leaveLogState, &SettingsUi::leaveLogCheck},
};

// Every day, then Sunday to Saturday: the order of `scheddays`.
std::array<QCheckBox*, 8> scheduleBoxes(SettingsUi& ui)
{
    return {ui.schedAll, ui.schedSun, ui.schedMon, ui.schedTue, ui.schedWed, ui.schedThu, ui.schedFri, ui.schedSat};
}

int checked(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

// A matrix without a selected cell keeps the setting it had.
int selectedRowOr(const QButtonGroup* group, int current)
{
    const int row = matrixSelectedRow(group);
    return row < 0 ? current : row;
}
int selectedColumnOr(const QButtonGroup* group, int current)
{
    const int column = matrixSelectedColumn(group);
    return column < 0 ? current : column;
}

// The keys that older versions kept in the user defaults and that now live in the settings table.
const std::pair<const char*, int C::*> legacyIntegerKeys[] = {
    {"updatesState", &C::updatesState},
    {"skipDupsState", &C::skipDupsState},
    {"importFolderState", &C::importFolderState},
    {"trashState", &C::trashState},
    {"junkState", &C::junkState},
    {"largeAttachState", &C::largeAttachState},
    {"limitSearchState", &C::limitSearchState},
    {"indexDateState", &C::indexDateState},
    {"indexFromState", &C::indexFromState},
    {"indexToState", &C::indexToState},
    {"indexSubjectState", &C::indexSubjectState},
    {"indexBodyState", &C::indexBodyState},
    {"indexAttachNameState", &C::indexAttachNameState},
    {"indexAttachConState", &C::indexAttachConState},
    {"indexHeadingsState", &C::indexHeadingsState},
    {"mailboxesState", &C::mailboxesState},
};
const char* const legacyOtherKeys[] = {
    "attachSize", "categories", "accounts", "mailboxes", "limitSearchSize", "backupPath", "browseNameString",
    "attachState", "htmlState", "origState", "postbox",
};

// Older versions kept the per-database settings in the user defaults: move them into the settings table
// once, then drop them, so that the text `attachSize` that starts this is gone.
void migrateLegacyPrefs(C& c)
{
    UserDefaults& prefs = c.prefs;
    if (prefs.value(QStringLiteral("attachSize")).typeId() != QMetaType::QString) return;
    SettingsUi& ui = *c.settingsUi;

    c.attachState = 1;
    for (const auto& [key, member] : legacyIntegerKeys) c.*member = int(prefs.integer(QLatin1String(key)));
    c.categoryList = prefs.value(QStringLiteral("categories")).toStringList();
    c.selectedAccounts = prefs.value(QStringLiteral("accounts")).toStringList();
    c.selectedMailboxes = prefs.value(QStringLiteral("mailboxes")).toStringList();
    ui.attachSizeTextField->setText(prefs.string(QStringLiteral("attachSize")));
    if (prefs.contains(QStringLiteral("limitSearchSize")))
        ui.limitSearchTextField->setText(prefs.string(QStringLiteral("limitSearchSize")));
    if (prefs.contains(QStringLiteral("backupPath"))) c.backupPath = prefs.string(QStringLiteral("backupPath"));
    c.browseNameString = prefs.string(QStringLiteral("browseNameString"));
    c.saveSettings();

    for (const auto& entry : legacyIntegerKeys) prefs.remove(QLatin1String(entry.first));
    for (const char* key : legacyOtherKeys) prefs.remove(QLatin1String(key));
    // Written at once, so that the move happens only once even when no save follows.
    prefs.synchronize();
}

// The stored preferences, each by its own rule: several integers count only when not 0.
void takeStoredPrefs(C& c)
{
    UserDefaults& prefs = c.prefs;
    const std::pair<const char*, int C::*> nonZeroKeys[] = {
        {"hoursStep", &C::hoursStep},       {"hoursState", &C::hoursState},
        {"dateFormat", &C::dateFormat},     {"separator", &C::separator},
        {"sortOrder", &C::sortOrder},       {"setByDay", &C::setByDay},
        {"launchAttachments", &C::launchAttachments},
    };
    for (const auto& [key, member] : nonZeroKeys) {
        const int v = int(prefs.integer(QLatin1String(key)));
        if (v != 0) c.*member = v;
    }
    // Row 0 of the sort matrix (ID, From) is a choice of its own: the stored cell is taken as it is.
    const std::pair<const char*, int C::*> sortKeys[] = {{"sortFieldRow", &C::sortFieldRow},
                                                         {"sortFieldCol", &C::sortFieldCol}};
    for (const auto& [key, member] : sortKeys)
        if (prefs.contains(QLatin1String(key))) c.*member = int(prefs.integer(QLatin1String(key)));
    if (prefs.contains(QStringLiteral("leaveLogState")))
        c.leaveLogState = int(prefs.integer(QStringLiteral("leaveLogState")));
    c.showOnStartupState = int(prefs.integer(QStringLiteral("showOnStartupState")));
    c.diskAccessState = int(prefs.integer(QStringLiteral("diskAccessState")));

    if (prefs.contains(QStringLiteral("schedDateValue"))) {
        c.schedDateValue = prefs.string(QStringLiteral("schedDateValue"));
        c.schedHour = c.schedDateValue.mid(11, 2).toInt();
        c.schedMinute = c.schedDateValue.mid(14, 2).toInt();
        const QDateTime date = QDateTime::fromString(c.schedDateValue.left(19), kDateValueFormat);
        if (date.isValid()) c.settingsUi->schedTime->setDateTime(date);
    }
    const QVariantList days = prefs.list(QStringLiteral("scheddays"));
    if (!days.isEmpty()) c.scheddays = days;
}

// The boxes show the stored days as they are: the rules that tie the every-day box to the days answer the
// user's changes, not a load.
void showScheduleDays(SettingsUi& ui, const QVariantList& scheddays)
{
    const auto days = scheduleBoxes(ui);
    for (int i = 0; i < int(days.size()) && i < scheddays.size(); ++i) {
        const QSignalBlocker quiet(days[i]);
        days[i]->setChecked(scheddays[i].toInt() != 0);
    }
}

// The folder of a path with its trailing separator: "/Users/me/mail/" for "/Users/me/mail/archive.db".
QString folderOfPath(const QString& path) { return path.left(path.lastIndexOf(QLatin1Char('/')) + 1); }

QPalette darkPalette()
{
    QPalette p;
    // Disabled text keeps a contrast of more than 3:1 with the window and the base.
    const QColor window(53, 53, 53), base(42, 42, 42), accent(42, 130, 218), disabled(138, 138, 138);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabled);
    // A disabled button's label is read on the face the style draws, which is lighter than the button colour.
    p.setColor(QPalette::Disabled, QPalette::ButtonText, readableDisabledText(Qt::white, lightestButtonFace(p)));
    return p;
}

}  // namespace

void VelloranController::getPrefs()
{
    SettingsUi& ui = *settingsUi;
    const QString dbPathKey = QStringLiteral("dbPath");
    if (prefs.contains(dbPathKey) && ui.dbPath->text().isEmpty()) ui.dbPath->setText(prefs.string(dbPathKey));
    if (ui.dbPath->text().isEmpty()) {
        resetPrefs();
        fontPanelFont = listFont = bodyFont = desktopFont();
        diskAccessState = int(prefs.integer(QStringLiteral("diskAccessState")));
        // The controls still hold what the window files gave them: they show the built-in values first, so
        // that the save below stores those.
        showPrefValues();
        savePreferences();
    }
    if (debugLog) tempFolder = folderOfPath(ui.dbPath->text());

    // With no archive named, the engine's private temporary database stands in; a named file that is missing is
    // never created here (moved, its disk not mounted): the start offers to open or create one. The category
    // load reopens only a file that exists.
    if (ui.dbPath->text().isEmpty()) openDatabase();
    getCategories();
    fillRuleCatButton();
    migrateLegacyPrefs(*this);
    takeStoredPrefs(*this);

    getSettings();
    matrixSelectCell(ui.selectEmailAppMatrix, 0, postbox);
    matrixSelectCell(ui.selectAppearanceMatrix, 0, appearanceState);
    // Another program may have stored fewer than eight days: the boxes past its end stay as they are.
    showScheduleDays(ui, scheddays);

    if (prefs.contains(QStringLiteral("tagRules"))) {
        tagRules = prefs.list(QStringLiteral("tagRules"));
        tagRuleRows.clear();
        for (const QVariant& rule : tagRules) {
            const QVariantMap r = rule.toMap();
            tagRuleRows.push_back({r.value(QStringLiteral("ruleActive")).toInt(),
                                   r.value(QStringLiteral("ruleDescription")).toString()});
        }
        tagRulesModel->reload();
    }

    QFont font;
    if (fontFromAttributes(prefs.map(QStringLiteral("listFont")), &font)) listFont = font;
    if (fontFromAttributes(prefs.map(QStringLiteral("bodyFont")), &font)) bodyFont = font;

    ui.trashCheck->setEnabled(true);
    ui.junkCheck->setEnabled(true);
    ui.trashCheck->setChecked(trashState != 0);
    ui.junkCheck->setChecked(junkState != 0);
    if (mailboxesState) {
        matrixSelectCell(ui.selectAcctsMboxMatrix, 0, 1);
        currentSource =
            tempFolder + QLatin1Char('/') + QFileInfo(ui.dbPath->text()).fileName() + QStringLiteral(".tmp");
    } else {
        matrixSelectCell(ui.selectAcctsMboxMatrix, 0, 0);
        getAccounts();
        if (importFolderState == 0) {
            importFolderPath.clear();
            ui.importFolderTextField->clear();
        }
    }

    if (hoursStep == 0) hoursStep = ui.hoursStepper->value();
    hoursStep = scheduleStep(hoursStep);
    showPrefValues();

    savedSearchIndex = -1;
    savedSearches = prefs.list(QStringLiteral("savedSearches"));
    savedSearchNames.clear();
    for (const QVariant& entry : savedSearches)
        savedSearchNames << entry.toMap().value(QStringLiteral("searchName")).toString();
    if (!savedSearchNames.isEmpty()) {
        getSavedSearch();
        setSavedSearch();
    }

    applyAppearance();
    keepPrefsInForce();
    validateMenus();  // origState may have changed with the settings
}

void VelloranController::showPrefValues()
{
    SettingsUi& ui = *settingsUi;
    for (const CheckSetting& s : checkSettings) (ui.*s.box)->setChecked(this->*s.variable != 0);
    splashUi->showOnStartupCheck->setChecked(showOnStartupState != 0);
    matrixSelectCell(ui.selectAcctsMboxMatrix, 0, mailboxesState);
    matrixSelectCell(ui.selectEmailAppMatrix, 0, postbox);
    matrixSelectCell(ui.selectAppearanceMatrix, 0, appearanceState);
    matrixSelectCell(ui.dateFormats, dateFormat, 0);
    matrixSelectCell(ui.separators, separator, 0);
    matrixSelectCell(ui.sortOrderMatrix, 0, sortOrder);
    matrixSelectCell(ui.sortFieldMatrix, sortFieldRow, sortFieldCol);
    ui.hoursStepper->setValue(scheduleStep(hoursStep));
    const QDateTime date = QDateTime::fromString(schedDateValue.left(19), kDateValueFormat);
    if (date.isValid()) ui.schedTime->setDateTime(date);
    showScheduleDays(ui, scheddays);
    ui.attachSizeTextField->setText(attachSize);
    ui.limitSearchTextField->setText(limitSearchSize);
    ui.importFolderTextField->setText(importFolderPath);
}

void VelloranController::savePreferences()
{
    SettingsUi& ui = *settingsUi;
    getCategories();
    fillRuleCatButton();

    attachState = 1;
    for (const CheckSetting& s : checkSettings) this->*s.variable = checked(ui.*s.box);
    mailboxesState = selectedColumnOr(ui.selectAcctsMboxMatrix, mailboxesState);
    postbox = selectedColumnOr(ui.selectEmailAppMatrix, postbox);
    appearanceState = selectedColumnOr(ui.selectAppearanceMatrix, appearanceState);
    schedDateValue = ui.schedTime->dateTime().toString(kDateValueFormat);
    scheddays.clear();
    for (QCheckBox* box : scheduleBoxes(ui)) scheddays << checked(box);
    dateFormat = selectedRowOr(ui.dateFormats, dateFormat);
    separator = selectedRowOr(ui.separators, separator);
    sortOrder = selectedColumnOr(ui.sortOrderMatrix, sortOrder);
    sortFieldRow = selectedRowOr(ui.sortFieldMatrix, sortFieldRow);
    sortFieldCol = selectedColumnOr(ui.sortFieldMatrix, sortFieldCol);
    showOnStartupState = checked(splashUi->showOnStartupCheck);
    hoursStep = scheduleStep(ui.hoursStepper->value());
    if (ui.dbPath->text().isEmpty()) showOnStartupState = 1;

    attachSize = ui.attachSizeTextField->text();
    limitSearchSize = ui.limitSearchTextField->text();
    saveSettings();

    QFont storedListFont;
    if (listFont.family().isEmpty() && fontFromAttributes(prefs.map(QStringLiteral("listFont")), &storedListFont))
        listFont = storedListFont;
    const QVariantMap values = {
        {QStringLiteral("dbPath"), ui.dbPath->text()},
        {QStringLiteral("schedDateValue"), schedDateValue},
        {QStringLiteral("scheddays"), scheddays},
        {QStringLiteral("bodyFont"), fontAttributes(bodyFont)},
        {QStringLiteral("listFont"), fontAttributes(listFont)},
        {QStringLiteral("hoursStep"), hoursStep},
        {QStringLiteral("hoursState"), hoursState},
        {QStringLiteral("leaveLogState"), leaveLogState},
        {QStringLiteral("showOnStartupState"), showOnStartupState},
        {QStringLiteral("diskAccessState"), diskAccessState},
        {QStringLiteral("dateFormat"), dateFormat},
        {QStringLiteral("separator"), separator},
        {QStringLiteral("sortOrder"), sortOrder},
        {QStringLiteral("sortFieldRow"), sortFieldRow},
        {QStringLiteral("sortFieldCol"), sortFieldCol},
        {QStringLiteral("launchAttachments"), launchAttachments},
        {QStringLiteral("setByDay"), setByDay},
        {QStringLiteral("schedMonth"), schedMonth},
        {QStringLiteral("schedMday"), schedMday},
    };
    for (auto it = values.begin(); it != values.end(); ++it) {
        defaultPrefs.insert(it.key(), it.value());
        prefs.setValue(it.key(), it.value());
    }
    // The update settings a copied preferences file expects. Updates come with the system's packages here,
    // so there is no feed to name.
    prefs.setValue(QStringLiteral("SUFeedURL"), QString());
    prefs.setValue(QStringLiteral("SUPublicDSAKeyFile"), QStringLiteral("dsa_pub.pem"));
    prefs.setValue(QStringLiteral("SUCheckAtStartup"), true);
    prefs.setValue(QStringLiteral("SUEnableAutomaticChecks"), false);
    prefs.setValue(QStringLiteral("SUAutomaticallyUpdate"), false);
    prefs.registerDefaults(defaultPrefs);
    // A preferences file that cannot be written has no message of its own; the values stay in force.
    prefs.synchronize();

    ui.largeAttachCheck->setEnabled(true);
    setFont();
    applyListRowHeight();
    storeUi->bodyTextView->setFont(bodyFont);
    origUi->origTextView->setFont(bodyFont);
    applyAppearance();
    keepPrefsInForce();
}

void VelloranController::savePrefButton()
{
    if (refuseWhileBusy()) return;
    if (readOnlyDatabase) {
        platform().alert(QStringLiteral("Read-Only Database"),
                         QStringLiteral("This is a read-only database.  The Settings cannot be changed."),
                         AlertStyle::Informational);
        return;
    }
    // A limit in force without a number would leave out every attachment.
    if (settingsUi->largeAttachCheck->isChecked() && !leadingNumber(settingsUi->attachSizeTextField->text())) {
        platform().alert(QStringLiteral("Attachment Size Limit"),
                         QStringLiteral("The size limit for attachments must start with a number of megabytes, "
                                        "such as 1.6.  The Settings have not been saved."),
                         AlertStyle::Informational);
        return;
    }
    // The import folder's field may be typed into: Save takes what it shows, as it does the size fields, and a
    // typed folder must pass the test a chosen one passes.
    const QString typedImportFolder = settingsUi->importFolderTextField->text();
    if (!typedImportFolder.isEmpty() && typedImportFolder != importFolderPath &&
        refuseUnsafeImportFolder(typedImportFolder, settingsPanel))
        return;
    importFolderPath = typedImportFolder;
    auto checkedSources = [this] {
        QStringList out;
        for (const AcctsRow& row : sourceRows)
            if (row.acctCheck == 1) out << row.acctDesc;
        return out;
    };
    if (mailboxesState)
        selectedMailboxes = checkedSources();
    else if (postbox < 1)
        selectedAccounts = checkedSources();
    if (importFolderPath.isEmpty()) {
        importFolderState = 0;
        settingsUi->importFolderCheck->setChecked(false);
    }
    savePreferences();
    if (busyDatabase) {
        const QString text =
            busyDatabaseText(settingsUi->dbPath->text(), QStringLiteral("The Settings have not been saved."));
        platform().alert(QStringLiteral("Database Busy"), text, AlertStyle::Informational);
        return;
    }
    if (!scheduledRun)
        platform().alert(QStringLiteral("Settings Saved"), QStringLiteral("The Settings have been saved."),
                         AlertStyle::Informational);
}

void VelloranController::resetPrefs()
{
    SettingsUi& ui = *settingsUi;
    if (ui.dbPath->text().isEmpty()) {
        ui.dbPath->setText(QString());
        openDatabase();
    }
    getSettings();

    attachState = 1;
    updatesState = 1;
    skipDupsState = 0;
    ui.skipDupsCheck->setChecked(false);
    mailboxesState = 0;
    matrixSelectCell(ui.selectAcctsMboxMatrix, 0, 0);
    postbox = 0;
    appearanceState = 0;
    matrixSelectCell(ui.selectEmailAppMatrix, 0, 0);
    matrixSelectCell(ui.selectAppearanceMatrix, 0, 0);
    limitSearchState = 1;
    ui.limitSearchCheck->setChecked(true);
    limitSearchSize = QStringLiteral("1000");
    ui.limitSearchTextField->setText(limitSearchSize);
    // The sources table is filled once the mode and the mail program are back to accounts of Apple Mail: filled
    // before, it would hold the mailboxes (or nothing) under the accounts' heading, and Save would store that.
    getAccounts();

    const CheckSetting kept[] = {
        {&C::trashState, &SettingsUi::trashCheck},
        {&C::junkState, &SettingsUi::junkCheck},
        {&C::largeAttachState, &SettingsUi::largeAttachCheck},
        {&C::importFolderState, &SettingsUi::importFolderCheck},
        {&C::deleteFolderState, &SettingsUi::deleteFolderCheck},
        {&C::indexDateState, &SettingsUi::indexDateCheck},
        {&C::indexFromState, &SettingsUi::indexFromCheck},
        {&C::indexToState, &SettingsUi::indexToCheck},
        {&C::indexSubjectState, &SettingsUi::indexSubjectCheck},
        {&C::indexBodyState, &SettingsUi::indexBodyCheck},
        {&C::indexAttachNameState, &SettingsUi::indexAttachNameCheck},
        {&C::indexAttachConState, &SettingsUi::indexAttachConCheck},
        {&C::indexHeadingsState, &SettingsUi::indexHeadingsCheck},
    };
    for (const CheckSetting& s : kept) (ui.*s.box)->setChecked(this->*s.variable != 0);
    ui.launchAttachCheck->setChecked(false);
}

void VelloranController::newDbPath()
{
    if (refuseWhileBusy()) return;
    // The new archive's list comes up in the main window; the Settings that asked for it stay in front.
    const KeptInFront settingsStay(settingsPanel);
    SavePanelOptions options;
    options.prompt = QStringLiteral("Create");
    options.message = QStringLiteral("Create New Database File");
    options.proposedName = QStringLiteral("mymaildb");
    const QString path = choosePathBeforeWork(options, settingsPanel);
    if (path.isEmpty()) return;
    // An existing file that cannot be the archive is refused once; the archive in use stays the archive.
    if (!acceptArchiveFile(path)) return;

    attachState = 1;
    resetPrefs();
    settingsUi->dbPath->setText(path);
    defaultPrefs.insert(QStringLiteral("dbPath"), path);
    prefs.setValue(QStringLiteral("dbPath"), path);
    openDatabase();

    createDbFilePanel->done(QDialog::Accepted);
    createDbFilePanel->close();
    savePreferences();
    get500emails();
    if (settingsPanel->isVisible()) fillPrefPanel();  // as the new archive's Settings open
}

void VelloranController::openDbPath()
{
    if (refuseWhileBusy()) return;
    const KeptInFront settingsStay(settingsPanel);
    OpenPanelOptions options;
    options.prompt = QStringLiteral("Open");
    options.message = QStringLiteral("Open Database File");
    options.chooseFiles = true;
    options.chooseFolders = false;
    options.multiple = false;
    const QStringList paths = choosePathsBeforeWork(options, settingsPanel);
    if (paths.isEmpty() || paths.first().isEmpty()) return;
    const QString path = paths.first();
    // A file that cannot be the archive is refused once; the archive in use stays the archive everywhere, with
    // its read-only state.
    if (!acceptArchiveFile(path)) return;

    readOnlyDatabase = 0;  // found anew for this file
    settingsUi->dbPath->setText(path);
    openDatabase();
    defaultPrefs.insert(QStringLiteral("dbPath"), path);
    prefs.setValue(QStringLiteral("dbPath"), path);

    createDbFilePanel->done(QDialog::Accepted);
    createDbFilePanel->close();
    getPrefs();
    savePreferences();
    get500emails();
    if (settingsPanel->isVisible()) fillPrefPanel();  // as the Settings of the archive opened open
}

void VelloranController::applyAppearance()
{
    // The desktop's own palette, taken before this application first changes it.
    static const QPalette desktopPalette = QApplication::palette();
    // No system-wide appearance setting exists here: a stored AppleInterfaceStyle (as a copied preferences
    // file holds it) asks for dark, otherwise "system" is what the desktop gives.
    const bool systemDark = prefs.contains(QStringLiteral("AppleInterfaceStyle"));
    const bool dark = appearanceState == 2 || (appearanceState != 1 && systemDark);

    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (dark)
        QApplication::setPalette(darkPalette());
    else if (appearanceState == 1)
        QApplication::setPalette(QApplication::style()->standardPalette());
    else
        QApplication::setPalette(desktopPalette);
    // Windows with a background colour of their own keep their disabled text readable on it.
    for (QWidget* window : QApplication::topLevelWidgets()) keepDisabledTextReadable(window);
}

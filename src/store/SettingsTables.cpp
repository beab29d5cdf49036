// The per-database settings: the one-row table `settings` and the lists `accounts`, `mailboxes` and
// `categories`, loaded into and saved from the controller's state.
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"
#include "store/SettingsValues.h"

#include "ui_settingsPanel.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

#include <array>
#include <climits>
#include <cstdio>
#include <variant>

namespace {

// One column of the settings row and the controller variable that holds it.
struct SettingsColumn {
    const char* name;
    std::variant<int VelloranController::*, QString VelloranController::*> member;
};

using C = VelloranController;
// The order of the columns is the order of every SELECT and INSERT of the row.
const std::array<SettingsColumn, 27> settingsColumns = {{
    {"attachState", &C::attachState},
    {"htmlState", &C::htmlState},
    {"origState", &C::origState},
    {"trashState", &C::trashState},
    {"largeAttachState", &C::largeAttachState},
    {"attachSize", &C::attachSize},
    {"updatesState", &C::updatesState},
    {"backupPath", &C::backupPath},
    {"browseNameString", &C::browseNameString},
    {"indexDateState", &C::indexDateState},
    {"indexFromState", &C::indexFromState},
    {"indexToState", &C::indexToState},
    {"indexSubjectState", &C::indexSubjectState},
    {"indexBodyState", &C::indexBodyState},
    {"indexAttachNameState", &C::indexAttachNameState},
    {"indexAttachConState", &C::indexAttachConState},
    {"mailboxesState", &C::mailboxesState},
    {"postbox", &C::postbox},
    {"importFolderState", &C::importFolderState},
    {"importFolderPath", &C::importFolderPath},
    {"skipDupsState", &C::skipDupsState},
    {"indexHeadingsState", &C::indexHeadingsState},
    {"deleteFolderState", &C::deleteFolderState},
    {"limitSearchState", &C::limitSearchState},
    {"limitSearchSize", &C::limitSearchSize},
    {"junkState", &C::junkState},
    {"appearanceState", &C::appearanceState},
}};

QString settingsColumnList()
{
    QStringList names;
    for (const auto& c : settingsColumns) names << QString::fromLatin1(c.name);
    return names.join(QLatin1Char(','));
}

// A NULL column (only another program writes one) leaves its variable as it was.
int settingsCallback(VelloranController& c, const Row& row)
{
    for (size_t i = 0; i < settingsColumns.size(); ++i) {
        const auto& column = settingsColumns[i];
        const char* text = row.text(int(i));
        if (auto m = std::get_if<int C::*>(&column.member)) {
            // HTML versions and raw sources are always kept, whatever an older row says.
            if (*m == &C::htmlState || *m == &C::origState)
                c.**m = 1;
            else if (text)
                c.**m = leadingInteger(text);
        } else if (text) {
            c.*std::get<QString C::*>(column.member) = QString::fromUtf8(row.bytes(int(i)));
        }
    }
    return 0;
}

// Appends column 0 of a list row; a NULL value is no entry.
int listCallback(QStringList& list, const Row& row)
{
    if (!row.isNull(0)) list.append(QString::fromUtf8(row.bytes(0)));
    return 0;
}

}  // namespace

int leadingInteger(const char* text)
{
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > qint64(INT_MAX) + 1) break;  // clamped below; no overflow on long digit runs
    }
    if (negative) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

int leadingInteger(const QString& text) { return leadingInteger(text.toUtf8().constData()); }

std::optional<double> leadingNumber(const QString& text, const QLocale& locale)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    const auto digitsFrom = [&text](qsizetype from) {
        qsizetype end = from;
        while (end < text.size() && text[end] >= QLatin1Char('0') && text[end] <= QLatin1Char('9')) ++end;
        return end;
    };
    const qsizetype wholeEnd = digitsFrom(i);
    const QString whole = text.mid(i, wholeEnd - i);
    QString fraction;
    for (const QString& point : {QStringLiteral("."), locale.decimalPoint()}) {
        if (!QStringView(text).mid(wholeEnd).startsWith(point)) continue;
        const qsizetype from = wholeEnd + point.size();
        fraction = text.mid(from, digitsFrom(from) - from);
        break;
    }
    if (whole.isEmpty() && fraction.isEmpty()) return std::nullopt;
    const QString number = (whole.isEmpty() ? QStringLiteral("0") : whole) + QLatin1Char('.') +
                           (fraction.isEmpty() ? QStringLiteral("0") : fraction);
    bool ok = false;
    const double value = QLocale::c().toDouble(number, &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

QString busyDatabaseText(const QString& path, const QString& consequence)
{
    return QStringLiteral("Another program is using the database %1.  %2").arg(path, consequence);
}

// The values are bound, so of the old quoting only the unescaping of \" is left.
QString settingsQuoted(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    return out;
}

void VelloranController::getSettings()
{
    if (readOnlyDatabase || !QFile::exists(settingsUi->dbPath->text())) return;

    auto failed = [this] {
        // Another program's lock: the open has said that the archive is busy, and a save will say it again.
        if (isBusyCode(archiveDb.errorCode())) {
            busyDatabase = 1;
            return;
        }
        platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(archiveDb.errorText()),
                         AlertStyle::Critical);
    };

    const QString select = QStringLiteral("SELECT %1 FROM settings").arg(settingsColumnList());
    if (archiveDb.exec(select, [this](const Row& r) { return settingsCallback(*this, r); }) != SQLITE_OK)
        return failed();

    settingsUi->attachSizeTextField->setText(attachSize);
    settingsUi->limitSearchTextField->setText(limitSearchSize);
    settingsUi->importFolderTextField->setText(importFolderPath);
    if (importFolderPath.isEmpty()) {
        importFolderState = 0;
        settingsUi->importFolderCheck->setChecked(false);
    }

    selectedAccounts.clear();
    if (archiveDb.exec(QStringLiteral("SELECT * FROM accounts"),
                       [this](const Row& r) { return listCallback(selectedAccounts, r); }) != SQLITE_OK)
        return failed();

    selectedMailboxes.clear();
    if (archiveDb.exec(QStringLiteral("SELECT * FROM mailboxes"),
                       [this](const Row& r) { return listCallback(selectedMailboxes, r); }) != SQLITE_OK)
        return failed();

    categoryList.clear();
    if (archiveDb.exec(QStringLiteral("SELECT * FROM categories"), categoriesCallback) != SQLITE_OK) return failed();
}

void VelloranController::saveSettings()
{
    readOnlyDatabase = 0;
    busyDatabase = 0;
    // One transaction: another program's lock or a failure part-way leaves the stored settings as they were.
    // Statement by statement, a lock taken between two of them left the selection deleted and never written again.
    const bool own = archiveDb.isOpen() && !archiveDb.inTransaction();
    const auto rollBack = [this, own] {
        if (own && archiveDb.inTransaction()) archiveDb.exec(QStringLiteral("ROLLBACK"));
    };
    // The first write of a save is where a read-only file shows; the caller reports it on the next save.
    // Another program's lock held past the busy timeout is no read-only file: the callers that write say so.
    int rc = own ? archiveDb.exec(QStringLiteral("BEGIN IMMEDIATE")) : SQLITE_OK;
    if (rc == SQLITE_OK) rc = archiveDb.exec(QStringLiteral("DELETE FROM settings"));
    const QString firstError = archiveDb.errorText();
    if (rc != SQLITE_OK) rollBack();
    if (isBusyCode(rc)) {
        busyDatabase = 1;
        return;
    }
    // Read-only: the file refuses writes, or its folder refuses the journal beside it. Any other failure (a file
    // cut short, a folder gone) is no read-only file: the next open says what it is.
    const QFileInfo file(settingsUi->dbPath->text());
    const bool folderRefusesJournal = file.exists() && !QFileInfo(file.absolutePath()).isWritable();
    if (rc == SQLITE_READONLY || (rc == SQLITE_CANTOPEN && folderRefusesJournal)) {
        readOnlyDatabase = 1;
        return;
    }
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "SQL error: %s\n", firstError.toUtf8().constData());
        return;
    }

    // A lock met part-way is told as a busy archive, like one met at the start; any other failure as itself.
    auto failed = [&] {
        const int code = archiveDb.errorCode();
        const QString error = archiveDb.errorText();
        rollBack();
        if (isBusyCode(code)) {
            busyDatabase = 1;
            return;
        }
        platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(error), AlertStyle::Critical);
    };

    SqlParams values;
    for (const auto& column : settingsColumns) {
        if (auto m = std::get_if<int C::*>(&column.member)) {
            values.emplace_back(this->**m);
            continue;
        }
        const auto member = std::get<QString C::*>(column.member);
        if (member == &C::attachSize)
            values.emplace_back(settingsUi->attachSizeTextField->text());
        else if (member == &C::importFolderPath)
            values.emplace_back(settingsUi->importFolderTextField->text());
        else if (member == &C::limitSearchSize)
            values.emplace_back(settingsUi->limitSearchTextField->text());
        else if (member == &C::browseNameString)
            values.emplace_back(settingsQuoted(browseNameString));
        else
            values.emplace_back(this->*member);
    }
    QStringList marks;
    for (size_t i = 0; i < settingsColumns.size(); ++i) marks << QStringLiteral("?");
    const QString insert =
        QStringLiteral("INSERT INTO settings (%1) VALUES(%2)").arg(settingsColumnList(), marks.join(QLatin1Char(',')));
    if (archiveDb.exec(insert, values) != SQLITE_OK) return failed();

    struct List {
        const QStringList& entries;
        const char* clear;
        const char* insert;
    };
    const List lists[] = {
        {selectedAccounts, "DELETE FROM accounts", "INSERT INTO accounts (account) VALUES(?)"},
        {selectedMailboxes, "DELETE FROM mailboxes", "INSERT INTO mailboxes (mailbox) VALUES(?)"},
        {categoryList, "DELETE FROM categories", "INSERT INTO categories (category) VALUES(?)"},
    };
    for (const List& list : lists) {
        if (archiveDb.exec(QString::fromLatin1(list.clear)) != SQLITE_OK) return failed();
        for (const QString& entry : list.entries) {
            if (archiveDb.exec(QString::fromLatin1(list.insert), {settingsQuoted(entry)}) != SQLITE_OK)
                return failed();
        }
    }
    if (own && archiveDb.exec(QStringLiteral("COMMIT")) != SQLITE_OK) return failed();
}

// The results list: a SELECT fills it, with the counts, the tag marks and a list view in the archive file.
#include "browse/ResultsList.h"

#include "browse/MessageView.h"
#include "browse/ResultsAccessibility.h"
#include "browse/ResultsModel.h"
#include "browse/Tagging.h"
#include "shell/SecondaryWindow.h"
#include "shell/VelloranController.h"
#include "store/RowCallbacks.h"
#include "ui_ProgressPanel.h"
#include "ui_createDbFilePanel.h"
#include "ui_origWindow.h"
#include "ui_retrievePanel.h"
#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTextBrowser>
#include <QMainWindow>
#include <QTableView>
#include <QThreadPool>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <iterator>
#include <memory>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

void reportSqlError(const QString& message)
{
    std::fprintf(stderr, "SQL error: %s\n", message.toUtf8().constData());
}

// One row's place in a sort: its key's first eight UTF-16 units inline (big-endian, 0 past the end), so that
// most comparisons read nothing else; the whole key lies in one buffer shared by all rows.
struct SortKey {
    quint64 head[2];
    quint32 offset;
    quint32 length;
    quint32 row;
};

class SortKeys {
public:
    explicit SortKeys(size_t rows)
    {
        keys_.reserve(rows);
        units_.reserve(rows * 32);
    }

    // Starts the next row's key; append its text with add() and addFolded().
    void begin() { start_ = quint32(units_.size()); }
    void add(const QString& text) { units_.append(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())); }
    // The text with its case folded as QString::toCaseFolded folds it, without a copy: a unit outside a
    // surrogate pair folds on its own.
    void addFolded(const QString& text)
    {
        const size_t at = units_.size();
        for (const QChar ch : text) {
            char16_t u = ch.unicode();
            if (u < 0x80) {
                if (u >= 'A' && u <= 'Z') u += 'a' - 'A';
            } else if (ch.isSurrogate()) {
                units_.resize(at);
                add(text.toCaseFolded());
                return;
            } else {
                u = char16_t(QChar::toCaseFolded(char32_t(u)));
            }
            units_.push_back(u);
        }
    }
    void end()
    {
        SortKey k{{0, 0}, start_, quint32(units_.size() - start_), quint32(keys_.size())};
        for (quint32 i = 0; i < 8 && i < k.length; ++i)
            k.head[i / 4] |= quint64(units_[k.offset + i]) << (16 * (3 - i % 4));
        keys_.push_back(k);
    }

    // The row numbers in ascending order of their keys, unit by unit; equal keys keep their row order. Each
    // distinct key is sorted once: a list repeats its senders, recipients, mailboxes and threads' subjects.
    std::vector<quint32> order()
    {
        const char16_t* units = units_.data();
        const auto text = [units](const SortKey& k) { return std::u16string_view(units + k.offset, k.length); };
        std::unordered_map<std::u16string_view, quint32> distinct;
        distinct.reserve(keys_.size());
        std::vector<SortKey> firsts;  // the first row of each distinct key
        std::vector<quint32> keyOfRow(keys_.size());
        for (const SortKey& k : keys_) {
            const auto [at, added] = distinct.try_emplace(text(k), quint32(firsts.size()));
            if (added) firsts.push_back(k);
            keyOfRow[k.row] = at->second;
        }
        std::sort(firsts.begin(), firsts.end(), [&text](const SortKey& a, const SortKey& b) {
            if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
            if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
            return text(a) < text(b);
        });
        // Rank of each distinct key, then the rows counted into place by rank in their own order.
        std::vector<quint32> start(firsts.size() + 1, 0);
        std::vector<quint32> rankOfKey(firsts.size());
        for (quint32 rank = 0; rank < firsts.size(); ++rank) rankOfKey[keyOfRow[firsts[rank].row]] = rank;
        for (quint32& key : keyOfRow) {
            key = rankOfKey[key];
            ++start[key + 1];
        }
        for (size_t rank = 1; rank < start.size(); ++rank) start[rank] += start[rank - 1];
        std::vector<quint32> rows(keys_.size());
        for (quint32 row = 0; row < keyOfRow.size(); ++row) rows[start[keyOfRow[row]]++] = row;
        return rows;
    }

private:
    std::u16string units_;
    std::vector<SortKey> keys_;
    quint32 start_ = 0;
};

// The rows taken in the given order, each moved once.
void reorderRows(std::vector<Emailrow>& rows, const std::vector<quint32>& order)
{
    std::vector<Emailrow> sorted;
    sorted.reserve(rows.size());
    for (const quint32 i : order) sorted.push_back(std::move(rows[i]));
    rows.swap(sorted);
}

}  // namespace

QString displayDate(const QString& stored, int dateFormat, int separator, bool tagged)
{
    const QString sep = separator == 1 ? QStringLiteral("/") : separator == 2 ? QStringLiteral(".") : QStringLiteral("-");
    QString out;
    if (dateFormat == 0 && separator == 0) {
        out = stored;
    } else if (dateFormat == 1 || dateFormat == 2) {
        // A text too short for the fixed positions gives the separators alone.
        QString year, month, day, time;
        if (stored.size() >= 19) {
            time = stored.mid(10);
            year = stored.left(4);
            month = stored.mid(5, 2);
            day = stored.mid(8, 2);
        }
        out = dateFormat == 2 ? day + sep + month + sep + year + time : month + sep + day + sep + year + time;
    } else {
        out = stored;
        out.replace(QLatin1Char('-'), sep);
    }
    if (tagged) out += QLatin1Char('*');
    return out;
}

int idFromText(const QString& text)
{
    // An id as the archive gives it, plain digits, needs no conversion through a number with a fraction: a list
    // of a few hundred thousand is read at each fill.
    if (!text.isEmpty() && text.size() <= 9) {
        int n = 0;
        bool digits = true;
        for (const QChar ch : text) {
            if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) {
                digits = false;
                break;
            }
            n = n * 10 + (ch.unicode() - '0');
        }
        if (digits) return n;
    }
    const QString t = text.trimmed();
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (ok && std::isfinite(value)) return int(std::clamp(std::trunc(value), double(INT_MIN), double(INT_MAX)));
    qint64 n = 0;
    qsizetype k = 0;
    const bool negative = k < t.size() && t[k] == QLatin1Char('-');
    if (k < t.size() && (t[k] == QLatin1Char('-') || t[k] == QLatin1Char('+'))) ++k;
    for (; k < t.size() && t[k].isDigit() && n <= INT_MAX; ++k) n = n * 10 + t[k].digitValue();
    return int(std::clamp(negative ? -n : n, qint64(INT_MIN), qint64(INT_MAX)));
}

QString listViewStatement(int n, const QStringList& ids)
{
    QString sql = QStringLiteral("CREATE VIEW listView%1 AS SELECT id,from_fld,to_fld,subj_fld,date_fld,mailbox,"
                                 "body_fld,numAttach,attachNames,attachText,headings FROM email WHERE id IN (")
                      .arg(n);
    sql.reserve(sql.size() + ids.size() * 8 + 1);
    char digits[16];
    for (const QString& id : ids) {
        const auto end = std::to_chars(digits, digits + sizeof digits, idFromText(id)).ptr;
        sql += QLatin1StringView(digits, end - digits);
        sql += QLatin1Char(',');
    }
    if (!ids.isEmpty()) sql.chop(1);
    sql += QLatin1Char(')');
    return sql;
}

void sortResultRows(std::vector<Emailrow>& rows, const QString& columnId, int dateFormat)
{
    if (columnId == QLatin1String("emailID") || columnId == QLatin1String("emailAtch")) {
        const bool byId = columnId == QLatin1String("emailID");
        std::vector<std::pair<int, quint32>> keys;
        keys.reserve(rows.size());
        for (const Emailrow& r : rows) keys.emplace_back(byId ? r.emailID : r.emailAtch, quint32(keys.size()));
        std::sort(keys.begin(), keys.end());
        std::vector<quint32> order;
        order.reserve(keys.size());
        for (const auto& k : keys) order.push_back(k.second);
        reorderRows(rows, order);
        return;
    }
    SortKeys keys(rows.size());
    for (const Emailrow& r : rows) {
        keys.begin();
        // Display dates in year-month-day order compare as plain text; the texts compare as their case-folded
        // copies, which is how they compare without case.
        if (columnId == QLatin1String("emailDate")) keys.add(reorderDate(r.emailDate, dateFormat));
        else keys.addFolded(emailRowField(r, columnId));
        keys.end();
    }
    reorderRows(rows, keys.order());
}

void VelloranController::reloadResultsTable()
{
    QTableView* table = storeUi->storeTableView;
    table->setFont(listFont);
    table->verticalHeader()->setDefaultSectionSize(int(std::ceil(QFontMetricsF(listFont).height() + 2.0)));
    resultsModel->reload();
}

void VelloranController::enableListSearchButton(bool enabled)
{
    if (auto* button = storePanel->findChild<QAbstractButton*>(QStringLiteral("listSearchButton")))
        button->setEnabled(enabled);
}

namespace {

// A list of a few hundred thousand rows takes a while to free: a thread of the pool does it, as nothing holds
// those rows any more. A short one goes at once.
void releaseRows(std::vector<Emailrow>&& rows, QStringList&& ids)
{
    if (rows.size() + size_t(ids.size()) < 20000) return;
    auto old = std::make_shared<std::pair<std::vector<Emailrow>, QStringList>>(std::move(rows), std::move(ids));
    QThreadPool::globalInstance()->start([old = std::move(old)]() mutable { old.reset(); });
}

}  // namespace

void VelloranController::clearResultsList()
{
    if (SQLPanel) SQLPanel->close();
    releaseRows(std::move(resultRows), std::move(resultIds));
    resultIds.clear();
    resultRows.clear();
    storeUi->listCountTextField->clear();
    storeUi->sizeTextField->clear();
    listCount = 0;
    reloadResultsTable();
    storeUi->bodyTextView->clear();
    showHtml(QString());
    storeUi->attachmentView->clear();
    displayedEmailId = 0;
}

void VelloranController::showRetrievingTitle()
{
    titleBeforeFill = storePanel->windowTitle();
    storePanel->setWindowTitle(QStringLiteral("retrieving email from database..."));
}

void VelloranController::retrieve()
{
    clearResultsList();
    showAttachmentPane(false);

    showRetrievingTitle();
    if (!scheduledRun) storePanel->raise();
    progressUi->progressTextField->setText(QStringLiteral("0"));
    progressUi->progressTextField->show();
    progressUi->parseCancelButton->hide();
    progressUi->parseFileTextField->hide();
    doProgressPanel(QStringLiteral("Retrieving..."));

    onlyAttachments = retrieveUi->onlyAttachCheck->isChecked() ? 1 : 0;
    withTagsFilter = retrieveUi->withTagsCheck->isChecked() ? 1 : 0;
    withoutTagsFilter = retrieveUi->withoutTagsCheck->isChecked() ? 1 : 0;
    getResults();
}

int VelloranController::resultRowCallback(const Row& row)
{
    const QString idText = columnText(row, 0);
    const int id = idFromText(idText);
    bool tagged = false;
    if (tagsStored) {
        int rc = SQLITE_OK;
        Statement* count = archiveDb.cached(QStringLiteral("SELECT count(id) FROM tags WHERE tags.id=?"), &rc);
        if (!count) {
            reportSqlError(archiveDb.errorText());
            return 0;
        }
        count->bind(1, id);
        rc = count->step();
        if (rc != SQLITE_ROW) {
            reportSqlError(QString::fromUtf8(sqlite3_errmsg(archiveDb.handle())));
            count->reset();
            return 0;
        }
        tagged = count->columnInt(0) != 0;
        count->reset();
    }
    if ((tagged && withoutTagsFilter) || (!tagged && withTagsFilter)) return 0;

    Emailrow r;
    r.emailID = id;
    r.emailAtch = columnInteger(row, 6);
    r.emailDate = displayDate(columnText(row, 1), dateFormat, separator, tagged);
    r.emailFrom = columnText(row, 2);
    r.emailTo = columnText(row, 3);
    r.emailSubject = columnText(row, 4);
    r.emailMailbox = columnText(row, 5);
    resultRows.push_back(std::move(r));
    ++listCount;
    resultIds.append(idText);
    doProgressCount(listCount, 10);
    return 0;
}

void VelloranController::getResults()
{
    archiveDb.exec(QStringLiteral("BEGIN TRANSACTION"));
    // Read inside the fill's transaction, so that no tag can appear between this and the rows. An archive older
    // than the tags table (opened read-only, so it never got one) has no tags; a table that cannot be read
    // shows at each row's own count.
    tagsStored = true;
    archiveDb.exec(QStringLiteral("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type='table' AND name='tags' "
                                  "COLLATE NOCASE)"),
                   [this](const Row& r) {
                       tagsStored = r.bytes(0) != "0";
                       return 0;
                   });
    if (tagsStored)
        archiveDb.exec(QStringLiteral("SELECT EXISTS (SELECT 1 FROM tags)"), [this](const Row& r) {
            tagsStored = r.bytes(0) != "0";
            return 0;
        });
    // The query may be the user's text or come from a settings file: it lists messages and does nothing else.
    const int rc = archiveDb.query(sqlString, [this](const Row& row) { return resultRowCallback(row); });
    if (rc != SQLITE_OK) {
        const QString message = archiveDb.errorText();
        // The rows read before the failure are nobody's list: no export or delete may act on them, and the
        // connection is left without an open transaction.
        archiveDb.exec(QStringLiteral("ROLLBACK"));
        resultRows.clear();
        resultIds.clear();
        listCount = 0;
        reloadResultsTable();
        enableListSearchButton(false);  // no list to search within
        storePanel->setWindowTitle(titleBeforeFill);
        closeProgressPanel();
        platform().alert(QStringLiteral("SQL Error"), QStringLiteral("SQL Error: %1").arg(message),
                         AlertStyle::Critical, {QStringLiteral("OK")}, storePanel);
        return;
    }
    archiveDb.exec(QStringLiteral("COMMIT TRANSACTION;"));
    reloadResultsTable();
    const bool viewMade = !resultRows.empty() && makeListView();
    closeProgressPanel();
    progressUi->progressTextField->hide();
    if (!scheduledRun) storePanel->update();

    sqlString = QStringLiteral("%1 emails in this list.").arg(listCount);
    storeUi->listCountTextField->setText(sqlString);
    storePanel->setWindowTitle(QStringLiteral("done retrieving email from %1").arg(settingsUi->dbPath->text()));
    enableListSearchButton(viewMade);
}

namespace {

// The list view's statements, in one transaction on the connection given: the new view replaces the one of
// the same number and the one before it. Answers the engine's message on failure, empty on success; the
// transaction is then rolled back, and the views stay as they were.
QString replaceListView(sqlite3* db, int n, const QString& createView)
{
    const auto run = [db](const QString& sql) { return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr); };
    run(QStringLiteral("BEGIN TRANSACTION"));
    run(QStringLiteral("DROP VIEW IF EXISTS listView%1").arg(n));
    int rc = run(createView);
    if (rc == SQLITE_OK && n > 1) run(QStringLiteral("DROP VIEW IF EXISTS listView%1").arg(n - 1));
    if (rc == SQLITE_OK) rc = run(QStringLiteral("COMMIT TRANSACTION"));
    if (rc == SQLITE_OK) return {};
    const QString message = QString::fromUtf8(sqlite3_errmsg(db));
    if (!sqlite3_get_autocommit(db)) run(QStringLiteral("ROLLBACK"));
    return message.isEmpty() ? QStringLiteral("unknown error") : message;
}

}  // namespace

bool VelloranController::makeListView()
{
    ++listViewCount;
    // One write to the schema, not three. Only the newest list is ever searched again: every kept view is an
    // IN list of all its ids that SQLite parses and holds at each schema load, by any connection.
    const QString createView = listViewStatement(listViewCount, resultIds);
    const int n = listViewCount;
    sqlite3* const db = archiveDb.handle();
    QString failure;
    // Parsing the ids of a long list takes a while: it runs beside the panel, which keeps the windows shut
    // meanwhile, while the connection refuses the main thread. Without such a panel (an unattended run, the
    // end of an archive run) it runs here.
    if (db && progressWork && ProgressPanel->isVisible() && ProgressPanel->isModal() && !unattended() &&
        !archiveRunGoing() && !archiveDb.held()) {
        archiveDb.setHeld(true);
        runBesideThePanel([&failure, db, n, &createView] { failure = replaceListView(db, n, createView); }, [] {});
        archiveDb.setHeld(false);
    } else if (db) {
        failure = replaceListView(db, n, createView);
    } else {
        failure = QStringLiteral("no archive is open");
    }
    if (failure.isEmpty()) return true;
    reportSqlError(failure);
    --listViewCount;
    return false;
}

void VelloranController::showDatabaseCount()
{
    QLabel* field = storeUi->dbCountTextField;
    field->clear();
    // With no archive file named the connection holds the engine's private temporary database: no archive.
    if (!archiveDb.isOpen() || settingsUi->dbPath->text().isEmpty()) return;
    const int rc = archiveDb.exec(QStringLiteral("SELECT count(*) FROM email"), [field](const Row& row) {
        field->setText(QString::fromUtf8(row.bytes(0)) + QStringLiteral(" emails in the database."));
        return 0;
    });
    if (rc != SQLITE_OK) {
        // Another program's lock is told where it stops what was asked, not here as well.
        if (!isBusyCode(rc)) reportSqlError(archiveDb.errorText());
        field->clear();
    }
}

void VelloranController::get500emails()
{
    const QString path = settingsUi->dbPath->text();
    if (path.isEmpty()) checkAllAccts();
    if (!QFileInfo::exists(path)) {
        // A named archive that is not there (moved, its disk not mounted) is never replaced by an empty one.
        if (path.isEmpty()) openDatabase();
        offerArchiveFile();
        return;
    }
    sqlString = QStringLiteral("SELECT id,date_fld,from_fld,to_fld,subj_fld,(CASE WHEN mailbox ISNULL THEN '' ELSE "
                               "mailbox END),numAttach FROM email ORDER BY date_fld DESC LIMIT 200");
    onlyAttachments = 0;
    searchTables = QStringLiteral("email");
    retrieve();
    // A shorter list keeps the count of what it holds.
    if (listCount == 200) storeUi->listCountTextField->setText(QStringLiteral("The 200 most recent emails."));
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(storeUi->replyToButton),
                               static_cast<QAbstractButton*>(storeUi->forwardButton),
                               static_cast<QAbstractButton*>(storeUi->textButton),
                               static_cast<QAbstractButton*>(storeUi->tagButton)})
        b->setEnabled(false);
    storeUi->bodyTextView->clear();
    storeUi->attachmentView->clear();
    showAttachmentPane(false);
    showHtml(QString());
}

void VelloranController::didClickTableColumn(int column)
{
    if (resultRows.empty() || column < 0 || column >= ResultsModel::columnIds().size()) return;
    QHeaderView* header = storeUi->storeTableView->horizontalHeader();
    // The rows move under the selection: the same messages stay selected, so that the highlight, the view
    // and every command keep meaning one message.
    const TableSelection kept = selectedMessages();
    if (column == sortColumn) {
        sortDescending = sortDescending ? 0 : 1;
    } else {
        sortColumn = column;
        sortResultRows(resultRows, ResultsModel::columnIds()[column], dateFormat);
    }
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column, sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
    reloadResultsTable();
    selectMessages(kept);
    // With none selected the view shows table row 0, which may now hold another message.
    if (kept.ids.empty() && displayedEmailId != 0) tableViewSelectionDidChange();
}

void VelloranController::deselectAll()
{
    storeUi->storeTableView->clearSelection();
    if (QItemSelectionModel* selection = storeUi->storeTableView->selectionModel())
        selection->clearCurrentIndex();
}

void VelloranController::buildResultsWindow()
{
    resultsModel = new ResultsModel(*this, this);
    QTableView* table = storeUi->storeTableView;
    table->setModel(resultsModel);
    installResultsAccessibility(table);
    table->horizontalHeader()->setSectionsClickable(true);
    table->horizontalHeader()->setStretchLastSection(true);  // the last column takes the width left over
    table->verticalHeader()->hide();
    const int widths[] = {150, 200, 200, 320, 140, 50, 60};
    // No column starts narrower than its title.
    for (int i = 0; i < int(std::size(widths)); ++i)
        table->setColumnWidth(i, std::max(widths[i], table->horizontalHeader()->sectionSizeHint(i)));
    confineWebView(storeUi->myHtmlWebView, this);
    showBodyView(false);
    showAttachmentPane(false);
    // The list and the message share the window; the attachment pane comes and goes within the message's
    // part alone, so the split the user drags between list and message stays where it is put.
    storeUi->listSplitView->setStretchFactor(0, 1);
    storeUi->listSplitView->setStretchFactor(1, 2);
    storeUi->mySplitView->setStretchFactor(0, 1);
    storeUi->mySplitView->setStretchFactor(1, 0);
    buildTagPanel(*this);
    // The raw-source window also shows the logs: its text is named by what it shows.
    nameAfterWindowTitle(origUi->origTextView);

    auto addAction = [this](QMenu* menu, const QString& title, const char* name, const QKeySequence& keys) {
        QAction* action = commandAction(menu, title, QString::fromLatin1(name));
        if (!keys.isEmpty()) action->setShortcut(keys);
        return action;
    };
    viewOrigAction = addAction(storeUi->menuMessage, QStringLiteral("View Raw Source"), "viewOrig", QKeySequence());
    tagEmailAction = addAction(storeUi->menuMessage, QStringLiteral("Tag..."), "tagEmail", QKeySequence());
    deselectAllAction = addAction(storeUi->menuEdit, QStringLiteral("Deselect All"), "deselectAll",
                                  QKeySequence(QStringLiteral("Ctrl+Shift+A")));
}

void VelloranController::wireResultsWindow()
{
    connect(storeUi->storeTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (keepingSelection) return;
        // The message view reads the archive: inside long work it catches up once the work has ended.
        if (!longWorkGoing()) {
            tableViewSelectionDidChange();
        } else if (!messageViewBehind) {
            messageViewBehind = true;
            whenIdle([this] {
                messageViewBehind = false;
                tableViewSelectionDidChange();
            });
        }
    });
    connect(storeUi->storeTableView->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (!refuseWhileBusy()) didClickTableColumn(column);
    });
    connect(storeUi->textButton, &QAbstractButton::clicked, this, command(&VelloranController::viewText));
    connect(storeUi->tagButton, &QAbstractButton::clicked, this, command(&VelloranController::tagEmail));
    connect(storeUi->attachmentView, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        if (!refuseWhileBusy()) attachmentLinkClicked(link);
    });
    connect(viewOrigAction, &QAction::triggered, this, command(&VelloranController::viewOrig));
    connect(tagEmailAction, &QAction::triggered, this, command(&VelloranController::tagEmail));
    connect(deselectAllAction, &QAction::triggered, this, command(&VelloranController::deselectAll));
}

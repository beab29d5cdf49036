// The statistics report over a date range: dates, counts, years, top senders and recipients, mailboxes.
#include "browse/SearchSql.h"
#include "browse/SearchWindows.h"
#include "browse/StatsReport.h"
#include "shell/SecondaryWindow.h"
#include "store/RowCallbacks.h"

#include "ui_ProgressPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// The report's lines are its columns and are never wrapped: the window opens wide enough for the longest, as
// far as the screen allows (the window is kept on it), and what is wider still scrolls sideways.
void widenForLines(QWidget* window, QPlainTextEdit* view)
{
    const QFontMetrics metrics(view->font());
    const int tab = qRound(view->tabStopDistance());
    int widest = 0;
    for (const QString& line : view->toPlainText().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.size(Qt::TextSingleLine | Qt::TextExpandTabs, line, tab).width());
    const QMargins around = window->layout() ? window->layout()->contentsMargins() : QMargins();
    const int needed = widest + 2 * int(std::ceil(view->document()->documentMargin())) + metrics.averageCharWidth() +
                       2 * view->frameWidth() + view->verticalScrollBar()->sizeHint().width() + around.left() +
                       around.right();
    if (window->width() < needed) window->resize(needed, window->height());
}

void reportSqlError(const Database& db)
{
    std::fprintf(stderr, "SQL error: %s\n", db.errorText().toUtf8().constData());
}

// Column 0 of the last row; nullopt when the query failed, an empty text for NULL.
std::optional<QString> singleValue(Database& db, const QString& sql)
{
    QString value;
    if (db.exec(sql, [&value](const Row& row) {
            value = columnText(row, 0);
            return 0;
        }) != SQLITE_OK) {
        reportSqlError(db);
        return std::nullopt;
    }
    return value;
}

qint64 countOf(Database& db, const QString& sql, bool* ok = nullptr)
{
    const auto v = singleValue(db, sql);
    if (ok) *ok = v.has_value();
    return v ? v->toLongLong() : 0;
}

// collectNameCountRow: a NULL name (a null mailbox of an older file) shows as empty text.
bool collectNameCounts(Database& db, const QString& sql, std::vector<std::pair<QString, QString>>& into)
{
    if (db.exec(sql, [&into](const Row& row) {
            into.emplace_back(columnText(row, 0), columnText(row, 1));
            return 0;
        }) != SQLITE_OK) {
        reportSqlError(db);
        return false;
    }
    return true;
}

}  // namespace

void VelloranController::statisticsReport()
{
    if (archiveRunGoing()) return;
    showSecondaryWindow(statsPanel, searchUi->stats.cancelStatsButton);
}

void VelloranController::doStatsReport()
{
    // The run writes the archive and reads processedCount; the report waits for it to end.
    if (archiveRunGoing()) return;
    Ui::statsPanel& ui = searchUi->stats;
    statsPanel->close();
    progressUi->progressTextField->hide();
    progressUi->parseCancelButton->hide();
    progressUi->parseFileTextField->hide();
    doProgressPanel(QStringLiteral("Generating Database Statistics Report..."));

    // The end day is included up to its last second, as in the search.
    const SearchDateRange range =
        searchDateRange(ui.beginStatsMo->currentText(), ui.beginStatsDa->currentText(), ui.beginStatsYr->currentText(),
                        ui.endStatsMo->currentText(), ui.endStatsDa->currentText(), ui.endStatsYr->currentText());
    openDatabase();
    // A failed open has shown its alert; the report still comes (every query fails), and the flag must not
    // stop the next search or run.
    parseCancelled = 0;

    // "All" puts no bound on the dates: the default range only leaves out what is no date (an empty text of an
    // older file), which would make the first year 0; no stored date lies before the year 1000.
    const QString r1 = range.isDefault ? QStringLiteral(" WHERE date_fld >= \"1000-01-01 00:00:00\"")
                                       : QStringLiteral(" WHERE ") + dateRangeCondition(range);
    const QString r2 = range.isDefault ? QString() : QStringLiteral(" AND ") + dateRangeCondition(range);
    const QString topText = ui.limitSenderTextField->text();
    const QString limit = QString::number(searchLimitValue(topText));

    StatsFigures f;
    f.topText = topText;
    int firstYear = 0, lastYear = 0;
    if (const auto v = singleValue(archiveDb, QStringLiteral("SELECT min(date_fld) FROM email") + r1); v && !v->isEmpty()) {
        f.firstDate = statsDatePart(*v);
        firstYear = v->left(4).toInt();
    }
    if (const auto v = singleValue(archiveDb, QStringLiteral("SELECT max(date_fld) FROM email") + r1); v && !v->isEmpty()) {
        f.lastDate = statsDatePart(*v);
        lastYear = v->left(4).toInt();
    }
    f.total = countOf(archiveDb, QStringLiteral("SELECT count(id) FROM email") + r1);
    {
        qint64 rows = 0;
        if (archiveDb.exec(QStringLiteral("SELECT DISTINCT mailbox FROM email") + r1, [&rows](const Row&) {
                ++rows;
                return 0;
            }) != SQLITE_OK)
            reportSqlError(archiveDb);
        else
            f.mailboxes = rows;
    }
    // A message without a sender or a recipient names no one to rank.
    collectNameCounts(archiveDb,
                      QStringLiteral("SELECT from_fld, COUNT(*) AS count FROM email") + r1 +
                          QStringLiteral(" AND TRIM(from_fld) <> '' GROUP BY from_fld ORDER BY count DESC LIMIT ") + limit,
                      f.senders);
    collectNameCounts(archiveDb,
                      QStringLiteral("SELECT to_fld, COUNT(*) AS count FROM email") + r1 +
                          QStringLiteral(" AND TRIM(to_fld) <> '' GROUP BY to_fld ORDER BY count DESC LIMIT ") + limit,
                      f.recipients);
    bool attachOk = false;
    f.withAttachments = countOf(archiveDb, QStringLiteral("SELECT COUNT(id) FROM email WHERE numAttach>0") + r2, &attachOk);
    if (attachOk)
        f.withTags = countOf(archiveDb, QStringLiteral("SELECT COUNT(tags.id) FROM tags,email WHERE tags.id=email.id") + r2);

    // Whole years of the whole archive, from the first year to the last, in one query that counts each year
    // over the date index: no per-year table scan and no sort of every row. The bounds are "YYYY-" texts:
    // date_fld has numeric affinity, and a bare year would be compared as a number.
    if (firstYear != 0 && lastYear != 0 && firstYear <= lastYear) {
        const QString sql = QStringLiteral("WITH RECURSIVE years(y) AS (SELECT %1 UNION ALL SELECT y+1 FROM years WHERE "
                                           "y < %2) SELECT y, (SELECT COUNT(id) FROM email WHERE date_fld >= y || '-' "
                                           "AND date_fld < (y+1) || '-') FROM years")
                                .arg(firstYear)
                                .arg(lastYear);
        if (archiveDb.exec(sql, [&f](const Row& row) {
                const qint64 n = columnText(row, 1).toLongLong();
                if (n != 0) f.years.emplace_back(columnText(row, 0).toInt(), n);
                return 0;
            }) != SQLITE_OK)
            reportSqlError(archiveDb);
    }

    f.byMailbox = ui.statsByMailboxCheck->isChecked();
    if (f.byMailbox) {
        QString condition;
        if (r2.contains(QLatin1String("AND "))) {
            condition = r2;
            const int at = condition.left(4).indexOf(QLatin1String("AND"), 0, Qt::CaseInsensitive);
            if (at >= 0) condition.replace(at, 3, QStringLiteral("WHERE"));
        }
        f.mailboxQueryOk = collectNameCounts(archiveDb,
                                             QStringLiteral("SELECT mailbox, COUNT(*) AS count FROM email") + condition +
                                                 QStringLiteral(" GROUP BY mailbox ORDER BY count DESC"),
                                             f.mailboxRows);
    }

    QFont courier(QStringLiteral("Courier"), 12);
    courier.setStyleHint(QFont::TypeWriter);
    courier.setFixedPitch(true);
    searchUi->statsView.statsTextView->setFont(courier);
    searchUi->statsView.statsTextView->setPlainText(statsReportText(f, QLocale()));
    // Only its first opening: once shown, the window keeps the size the user gives it.
    if (!statsWindow->windowHandle()) widenForLines(statsWindow, searchUi->statsView.statsTextView);
    closeProgressPanel();
    showSecondaryWindow(statsWindow);
}

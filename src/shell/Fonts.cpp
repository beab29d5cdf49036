// The list and message fonts, the font panel that changes them, and the results row height that follows the
// list font.
#include "shell/VelloranController.h"

#include "ui_origWindow.h"
#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <QAbstractButton>
#include <QAction>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextBrowser>

QFont VelloranController::desktopFont() { return QFontDatabase::systemFont(QFontDatabase::GeneralFont); }

void VelloranController::wireFonts()
{
    // The panel is parented to the results window, which deletes it. The non-native dialog is
    // needed so that findChildren below finds real Qt labels, fields and lists. Non-modal keeps
    // the other windows usable while it is open.
    fontPanel = new QFontDialog(storePanel);
    fontPanel->setObjectName(QStringLiteral("fontPanel"));
    fontPanel->setWindowTitle(QStringLiteral("Fonts"));
    fontPanel->setOption(QFontDialog::DontUseNativeDialog);
    fontPanel->setModal(false);
    // fontSelected arrives when the user accepts a font. changeDefaultFont then reads fontTarget
    // to learn which font the pick replaces.
    connect(fontPanel, &QFontDialog::fontSelected, this, command(&VelloranController::changeDefaultFont));
    // Qt's own panel leaves its three fields and lists (font, style, size) without names a screen reader can
    // read: each takes the text of the label of its column.
    QStringList names;
    // Only labels whose buddy is a line edit or list view are kept. names[i] is paired with
    // fields[i] and lists[i] by position, so each name lands on the right control only while the
    // three lists come back in the same column order.
    for (QLabel* label : fontPanel->findChildren<QLabel*>())
        if (qobject_cast<QLineEdit*>(label->buddy()) || qobject_cast<QListView*>(label->buddy()))
            names << label->text().remove(QLatin1Char('&'));
    const auto fields = fontPanel->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
    const auto lists = fontPanel->findChildren<QListView*>(QString(), Qt::FindDirectChildrenOnly);
    for (qsizetype i = 0; i < names.size(); ++i) {
        // A field that already has an accessible name keeps it. Every list gets its label plus "
        // list", for example "Size list".
        if (i < fields.size() && fields[i]->accessibleName().isEmpty()) fields[i]->setAccessibleName(names[i]);
        if (i < lists.size()) lists[i]->setAccessibleName(names[i] + QStringLiteral(" list"));
    }
    connect(storeUi->setListFont, &QAction::triggered, this, command(&VelloranController::setListFont));
    connect(storeUi->setBodyFont, &QAction::triggered, this, command(&VelloranController::setBodyFont));
    connect(storeUi->defaultFont, &QAction::triggered, this, command(&VelloranController::defaultFont));
    connect(settingsUi->listFontButton, &QAbstractButton::clicked, this, command(&VelloranController::setListFont));
    connect(settingsUi->bodyFontButton, &QAbstractButton::clicked, this, command(&VelloranController::setBodyFont));
}

void VelloranController::setFont()
{
    // The cells take the view's font; the header keeps the window's.
    QTableView* view = storeUi->storeTableView;
    // setFont on the view reaches its children, the header included, so the header's font is read
    // first and put back after.
    const QFont headerFont = view->horizontalHeader()->font();
    view->setFont(listFont);
    view->horizontalHeader()->setFont(headerFont);
    view->viewport()->update();
}

void VelloranController::applyListRowHeight()
{
    // The row height is the line spacing plus two pixels, rounded. A spacing of 15.4 gives 17.
    const int height = qRound(QFontMetricsF(listFont).lineSpacing() + 2.0);
    QHeaderView* rows = storeUi->storeTableView->verticalHeader();
    // The minimum is only ever lowered, so a default height below the old minimum is not pushed
    // back up by it.
    rows->setMinimumSectionSize(std::min(rows->minimumSectionSize(), height));
    rows->setDefaultSectionSize(height);
}

void VelloranController::setListFont()
{
    // fontTarget 1 is the list font and 2 is the message font. Any other value makes defaultFont
    // open the panel on fontPanelFont.
    fontTarget = 1;
    defaultFont();
}

void VelloranController::setBodyFont()
{
    fontTarget = 2;
    defaultFont();
}

void VelloranController::defaultFont()
{
    // A pick made while the target is neither 1 nor 2 changes no font, but changeDefaultFont still
    // saves the preferences.
    fontPanel->setCurrentFont(fontTarget == 1 ? listFont : fontTarget == 2 ? bodyFont : fontPanelFont);
    fontPanel->show();
    fontPanel->raise();
    fontPanel->activateWindow();
}

void VelloranController::changeDefaultFont()
{
    const QFont picked = fontPanel->selectedFont();
    if (fontTarget == 1) {
        listFont = picked;
        setFont();
        applyListRowHeight();
    } else if (fontTarget == 2) {
        bodyFont = picked;
        storeUi->bodyTextView->setFont(bodyFont);
        // The message views of both windows share the one body font.
        origUi->origTextView->setFont(bodyFont);
    }
    savePreferences();
}

#include "shell/WindowKeys.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

namespace {
const char* const kCloseKeysName = "closeKeys";
}

void closeWithKeys(QWidget* window, QAbstractButton* closeButton)
{
    if (!window || window->findChild<QShortcut*>(QString::fromLatin1(kCloseKeysName), Qt::FindDirectChildrenOnly))
        return;
    QPointer<QAbstractButton> button(closeButton);
    auto close = [window, button] {
        if (button && button->isEnabled())
            button->click();
        else if (!button)
            window->close();
    };
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setObjectName(QString::fromLatin1(kCloseKeysName));
    QObject::connect(escape, &QShortcut::activated, window, close);
    // A modal window closes only through its own buttons and Escape.
    QList<QKeySequence> closeKeys = QKeySequence::keyBindings(QKeySequence::Close);
    if (!closeKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_W))) closeKeys.append(QKeySequence(Qt::CTRL | Qt::Key_W));
    auto* closeKey = new QShortcut(window);
    closeKey->setKeys(closeKeys);
    QObject::connect(closeKey, &QShortcut::activated, window, [window, close] {
        if (!window->isModal()) close();
    });
}

/*
 * Gives a window keyboard handling. Escape, and the desktop's Close keys with Ctrl+W added, click
 * the given close button, or close the window when no button was given or it has been destroyed.
 * The Close-key shortcut does nothing while the window is modal. Return and Enter that no control
 * of the window took click a default push button through an event filter on the window. The Escape
 * shortcut carries an object name, so a second call finds it and returns.
 */
#include "shell/WindowKeys.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

namespace {
const char* const kCloseKeysName = "closeKeys";

// Return and Enter that reach the window itself: no control of it took them.
class DefaultButtonKeys : public QObject {
public:
    DefaultButtonKeys(QWidget* window, QPushButton* button) : QObject(window), button_(button) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        // The keypad modifier is masked out so the keypad's Enter counts; with Shift or Ctrl held,
        // the key is passed on.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        if (!button_ || !button_->isVisible() || !button_->isEnabled()) return false;
        button_->click();
        return true;
    }

private:
    // A QPointer turns null if the button is destroyed, and the filter then lets the key through.
    QPointer<QPushButton> button_;
};
}  // namespace

void closeWithKeys(QWidget* window, QAbstractButton* closeButton)
{
    if (!window || window->findChild<QShortcut*>(QString::fromLatin1(kCloseKeysName), Qt::FindDirectChildrenOnly))
        return;
    QPointer<QAbstractButton> button(closeButton);
    auto close = [window, button] {
        // A disabled button makes the key do nothing, rather than close the window past it.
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

void returnActsOnDefaultButton(QWidget* window, QPushButton* defaultButton)
{
    if (!window || !defaultButton) return;
    defaultButton->setDefault(true);
    // A focused button takes the keys itself, as buttons of a dialog do.
    for (QPushButton* button : window->findChildren<QPushButton*>()) button->setAutoDefault(true);
    // The filter's parent is the window, so it is deleted with it.
    window->installEventFilter(new DefaultButtonKeys(window, defaultButton));
}

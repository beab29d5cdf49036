/*
 * Shows a secondary window in front with its closing keys, and ties a view's accessible name to
 * its window's title.
 */
#include "shell/SecondaryWindow.h"

#include "shell/WindowKeys.h"
#include "shell/WindowPlacement.h"

#include <QWidget>

void showSecondaryWindow(QWidget* window, QAbstractButton* closeButton)
{
    keepOnScreen(window);
    closeWithKeys(window, closeButton);
    window->show();
    window->raise();
    window->activateWindow();
}

void nameAfterWindowTitle(QWidget* view)
{
    static const char kNamed[] = "velloranNamedAfterTitle";
    QWidget* window = view->window();
    view->setAccessibleName(window->windowTitle());
    // The property makes the title connection once; the name itself is refreshed on every call.
    if (view->property(kNamed).toBool()) return;
    view->setProperty(kNamed, true);
    QObject::connect(window, &QWidget::windowTitleChanged, view, &QWidget::setAccessibleName);
}

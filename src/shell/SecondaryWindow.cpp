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

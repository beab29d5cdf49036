/*
 * Answers an alert without waiting for anyone: it passes the title and text to tell and returns
 * the default button.
 */
#include "shell/UnattendedPlatform.h"

int UnattendedPlatform::alert(const QString& title, const QString& text, AlertStyle, const QStringList& buttons,
                              QWidget*, int defaultButton)
{
    tell_(title, text);
    const int count = buttons.isEmpty() ? 1 : int(buttons.size());
    // A default outside the buttons, such as 5 of 2 or -1, answers 0; an empty list counts as one
    // button.
    return defaultButton >= 0 && defaultButton < count ? defaultButton : 0;
}

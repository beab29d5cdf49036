#pragma once
// Work started from a window (a button of the Settings) may bring others forward on its way: the main window
// that lists a new archive, the progress panel that closes again. While one of these lives, the window that
// was active when it was made comes back in front at its end, with the keyboard on the control that had it;
// work started elsewhere leaves the keyboard where the user is.
#include <QPointer>
#include <QWidget>

class KeptInFront {
public:
    explicit KeptInFront(QWidget* window);
    ~KeptInFront();
    KeptInFront(const KeptInFront&) = delete;
    KeptInFront& operator=(const KeptInFront&) = delete;

private:
    QPointer<QWidget> window_;  // null when it was not the active window
    QPointer<QWidget> focus_;
};

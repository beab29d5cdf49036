#pragma once
// The keys that close a window: Escape closes it as its Cancel, Close or Done button would (or closes it
// when it has none), and Ctrl+W (the desktop's Close key) does the same for a window that is not modal.
class QAbstractButton;
class QPushButton;
class QWidget;

// closeButton may be null: the keys then close the window itself. Calling it again changes nothing.
void closeWithKeys(QWidget* window, QAbstractButton* closeButton = nullptr);

// A window that is not a dialog acts on Return and Enter as a dialog does: a focused push button takes them
// itself, and any other control that leaves them passes them to defaultButton.
void returnActsOnDefaultButton(QWidget* window, QPushButton* defaultButton);

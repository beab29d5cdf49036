#pragma once
// The keys that close a window: Escape closes it as its Cancel, Close or Done button would (or closes it
// when it has none), and Ctrl+W (the desktop's Close key) does the same for a window that is not modal.
class QAbstractButton;
class QWidget;

// closeButton may be null: the keys then close the window itself. Calling it again changes nothing.
void closeWithKeys(QWidget* window, QAbstractButton* closeButton = nullptr);

#pragma once
// Disabled text that stays readable on the background it is drawn on, whatever colour a window gives its
// background (the results window and the gray panels give theirs).
#include <QColor>

class QPalette;
class QWidget;

// The contrast ratio of two colours (1 to 21), from their relative luminance.
double contrastRatio(const QColor& a, const QColor& b);
// The least prominent colour between text and background that still has a contrast of at least 3:1 with the
// background; black or white, whichever reads better, when text itself has less.
QColor readableDisabledText(const QColor& text, const QColor& background);
// The lightest colour of the face the application's style draws for a disabled push button in that palette:
// the style shades the face, so it is not the flat button colour.
QColor lightestButtonFace(const QPalette& palette);
// A window with a background of its own gets disabled text readable on it, now and whenever its colours
// change. Calling it again for the same window changes nothing.
void keepDisabledTextReadable(QWidget* window);

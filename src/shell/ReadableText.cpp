/*
 * Computes the contrast ratio of two colours from their sRGB relative luminance and uses it to
 * pick a disabled-text colour that keeps at least 3:1 against a background. DisabledTextKeeper
 * watches a window that sets its own Window brush and rewrites its disabled WindowText whenever
 * the palette changes. keepDisabledTextReadable attaches at most one keeper to each window, found
 * again by its object name. lightestButtonFace paints the style's disabled button offscreen and
 * returns its brightest inner pixel.
 */
#include "shell/ReadableText.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <cmath>

namespace {

// The same limit decides when the text falls back to black or white, and where the blend towards
// the background stops.
constexpr double kMinimumContrast = 3.0;

// Linearizes a 0..1 channel. For example, 0.5 gives ((0.5+0.055)/1.055)^2.4 ≈ 0.214. Values up to
// 0.04045 are simply divided by 12.92.
double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Straight per-channel interpolation in gamma space: t = 0 gives from and t = 1 gives to. The
// result is opaque.
QColor blend(const QColor& from, const QColor& to, double t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

const char* const kKeeperName = "disabledTextKeeper";

// Its parent is the window, so it is deleted with that window. Its object name is how a second
// keeper is avoided.
class DisabledTextKeeper : public QObject {
public:
    explicit DisabledTextKeeper(QWidget* window) : QObject(window)
    {
        setObjectName(QString::fromLatin1(kKeeperName));
        window->installEventFilter(this);
        apply(window);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) apply(static_cast<QWidget*>(watched));
        return false;
    }

private:
    static void apply(QWidget* window)
    {
        QPalette p = window->palette();
        // Windows that keep the application's own window brush are left unchanged.
        if (!p.isBrushSet(QPalette::Active, QPalette::Window)) return;  // the application's palette is right
        const QColor wanted =
            readableDisabledText(p.color(QPalette::Active, QPalette::WindowText), p.color(QPalette::Window));
        // setPalette raises another PaletteChange through this filter; this check ends that second
        // pass.
        if (p.color(QPalette::Disabled, QPalette::WindowText) == wanted) return;
        p.setColor(QPalette::Disabled, QPalette::WindowText, wanted);
        window->setPalette(p);
    }
};

}  // namespace

// For example, black against white gives (1+0.05)/(0+0.05) = 21, and a colour against itself gives
// 1.
double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableDisabledText(const QColor& text, const QColor& background)
{
    if (contrastRatio(text, background) < kMinimumContrast)
        return contrastRatio(Qt::black, background) >= contrastRatio(Qt::white, background) ? QColor(Qt::black)
                                                                                            : QColor(Qt::white);
    // From the text towards the background, in small steps, as far as the contrast allows.
    QColor best = text;
    // Tries 1% to 99% and keeps the last step that still reaches 3:1. If even 1% falls short, the
    // text colour itself is returned.
    for (int step = 1; step < 100; ++step) {
        const QColor c = blend(text, background, step / 100.0);
        if (contrastRatio(c, background) < kMinimumContrast) break;
        best = c;
    }
    return best;
}

QColor lightestButtonFace(const QPalette& palette)
{
    QImage face(QSize(64, 32), QImage::Format_ARGB32_Premultiplied);
    // Filling first lets any transparent parts of the style's face show the disabled window
    // colour.
    face.fill(palette.color(QPalette::Disabled, QPalette::Window));
    QStyleOptionButton option;
    option.rect = face.rect();
    option.palette = palette;
    option.palette.setCurrentColorGroup(QPalette::Disabled);
    option.state = QStyle::State_None;  // not enabled
    {
        // The painter ends with this scope, so painting is finished before any pixel is read.
        QPainter painter(&face);
        QApplication::style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter);
    }
    // Inside the frame, where a label goes: the border and its rounded corners are left out.
    const int inset = 3;
    // Scans only the inner 58×26 pixels of the 64×32 image.
    QColor lightest = face.pixelColor(inset, inset);
    for (int y = inset; y < face.height() - inset; ++y)
        for (int x = inset; x < face.width() - inset; ++x)
            if (luminance(face.pixelColor(x, y)) > luminance(lightest)) lightest = face.pixelColor(x, y);
    return lightest;
}

void keepDisabledTextReadable(QWidget* window)
{
    // A null window, or one that already has a keeper, is left as it is.
    if (!window || window->findChild<QObject*>(QString::fromLatin1(kKeeperName), Qt::FindDirectChildrenOnly))
        return;
    new DisabledTextKeeper(window);
}

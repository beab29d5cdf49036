// The appearance: disabled text stays readable on every window's background, the gray panels included.
#include "shell/ReadableText.h"
#include "shell/VelloranController.h"

#include "PlatformDouble.h"
#include "TestHome.h"
#include "ui_settingsPanel.h"
#include "ui_storePanel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPalette>
#include <QPushButton>

namespace {

void giveBackground(QWidget* window, const QColor& colour, const QColor& text = {})
{
    QPalette p = window->palette();
    p.setColor(QPalette::Window, colour);
    if (text.isValid()) p.setColor(QPalette::WindowText, text);
    window->setPalette(p);
}

double disabledContrast(const QWidget* control)
{
    const QPalette p = control->palette();
    return contrastRatio(p.color(QPalette::Disabled, QPalette::WindowText),
                         control->window()->palette().color(QPalette::Window));
}

}  // namespace

TEST(ReadableText, ContrastAndTheDimmestReadableColour)
{
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(QColor(0x80, 0x80, 0x80), QColor(0x80, 0x80, 0x80)), 1.0, 0.001);
    EXPECT_LT(contrastRatio(QColor(0x7f, 0x7f, 0x7f), QColor(0x80, 0x80, 0x80)), 1.1);
    struct Case {
        QColor text, background;
    };
    const Case cases[] = {
        {Qt::white, QColor(0x80, 0x80, 0x80)}, {Qt::black, QColor(0x80, 0x80, 0x80)},
        {Qt::white, QColor(0x35, 0x35, 0x35)}, {Qt::white, QColor(0x55, 0x55, 0x55)},
        {QColor(0x90, 0x90, 0x90), QColor(0x80, 0x80, 0x80)},  // too faint itself: black or white instead
    };
    for (const Case& k : cases) {
        const QColor dim = readableDisabledText(k.text, k.background);
        EXPECT_GE(contrastRatio(dim, k.background), 3.0) << k.text.name().toStdString();
        if (contrastRatio(k.text, k.background) >= 3.0) {
            EXPECT_LE(contrastRatio(dim, k.background), contrastRatio(k.text, k.background));
        }
    }
}

TEST(Appearance, DisabledTextStaysReadableOnEveryWindowInEveryAppearance)
{
    TestHome home;
    PlatformDouble platform;
    VelloranController c(platform, QStringList{"/usr/bin/velloran"});
    c.settingsUi->dbPath->setText(home.file("archive.db"));
    c.openDatabase();
    c.getPrefs();
    QCheckBox* disabledBox = c.settingsUi->junkCheck;  // as a box is shown when its choice does not apply
    disabledBox->setEnabled(false);

    for (int appearance : {2, 1, 0, 2}) {
        SCOPED_TRACE(appearance);
        c.appearanceState = appearance;
        c.applyAppearance();
        // Start-up gives the panels their gray and the results window its dark gray after the first
        // appearance is applied; a later appearance finds them given.
        giveBackground(c.settingsPanel, QColor(0x80, 0x80, 0x80));
        giveBackground(c.storePanel, QColor(0x55, 0x55, 0x55), Qt::white);
        EXPECT_GE(disabledContrast(disabledBox), 3.0);
        EXPECT_GE(disabledContrast(c.storeUi->listCountLabel), 3.0);
    }
    // A window without a background of its own reads the dark palette.
    c.appearanceState = 2;
    c.applyAppearance();
    const QPalette dark = QApplication::palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
        const QPalette::ColorRole background = role == QPalette::Text ? QPalette::Base
                                               : role == QPalette::ButtonText ? QPalette::Button
                                                                              : QPalette::Window;
        EXPECT_GE(contrastRatio(dark.color(QPalette::Disabled, role), dark.color(QPalette::Disabled, background)), 3.0)
            << role;
    }
    c.appearanceState = 1;
    c.applyAppearance();
}

// Disabled text is read against the face the style really draws, which is lighter than the flat button colour.
TEST(Appearance, DisabledButtonTextReadsOnTheDrawnFaceInTheDarkAppearance)
{
    TestHome home;
    PlatformDouble platform;
    VelloranController c(platform, QStringList{"/usr/bin/velloran"});
    c.appearanceState = 2;
    c.applyAppearance();
    giveBackground(c.storePanel, QColor(0x55, 0x55, 0x55), Qt::white);
    for (QPushButton* button : {c.storeUi->replyToButton, c.storeUi->forwardButton, c.storeUi->textButton,
                                c.storeUi->tagButton}) {
        SCOPED_TRACE(button->objectName().toStdString());
        button->setEnabled(false);
        button->resize(button->sizeHint());
        const QImage drawn = button->grab().toImage();
        const QColor text = button->palette().color(QPalette::Disabled, QPalette::ButtonText);
        // The face beside the label, from the top of the inside of the frame to its bottom.
        double least = 21.0;
        for (int y = 3; y < drawn.height() - 3; ++y)
            for (int x = 3; x < 6; ++x) least = std::min(least, contrastRatio(text, drawn.pixelColor(x, y)));
        EXPECT_GE(least, 3.0) << text.name().toStdString();
    }
    c.appearanceState = 1;
    c.applyAppearance();
}

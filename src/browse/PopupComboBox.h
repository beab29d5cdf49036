#pragma once
// A pop-up whose items are read from the archive when the user opens it: it announces the opening first,
// so that the items can be filled before the list shows.
#include <QComboBox>

class PopupComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override
    {
        emit aboutToShowPopup();
        QComboBox::showPopup();
    }

signals:
    void aboutToShowPopup();
};

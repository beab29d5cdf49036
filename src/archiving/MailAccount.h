#pragma once
// One Mail account: its display name and its folder inside the Mail store.
#include <QString>

struct MailAccount {
    QString AccountName;
    QString AccountPath;
};

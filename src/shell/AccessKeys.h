#pragma once
// Keyboard access keys ("&" mnemonics) of menu titles: which letter a title offers, the title as a person
// reads it, and titles given keys that are unique within their menu.
#include <QChar>
#include <QString>
#include <QStringList>

// The title without its access-key marker: "&Save" and "S&ave" read "Save"; "&&" stands for one "&".
QString withoutAccessKey(const QString& title);
// The access key of a title in lower case, or a null QChar when it has none.
QChar accessKeyOf(const QString& title);
// The same titles, each with an access key that no other title of the list has (case-insensitive). A title
// keeps its own key when that key is still free; the others take the first free letter that starts a word,
// else the first free letter or digit. A title without any free letter or digit stays without a key.
QStringList withAccessKeys(const QStringList& titles);

#pragma once
// The rules of manual tagging that need no window: priorities, the merge of a panel value into a stored tag
// text, the text rule and the keyword order.
#include <QString>

class VelloranController;

// "None" 0, "Lowest" 1, "Low" 2, "Medium" 3, "High" 4, "Highest" 5; any other title 0.
int priorityNumber(const QString& title);
bool priorityIsNone(const QString& title);

// The stored text with the panel's value appended after a blank, unless that value is empty or already
// contained (literal, case-sensitive); then one leading blank removed.
QString mergedTagText(const QString& stored, const QString& panel);

// A tag text as it is stored: backslash-quote becomes a quote, line feeds go.
QString storedTagText(const QString& text);

// The keywords split at " ", sorted without case, joined with " ".
QString sortedKeywords(const QString& keywords);

// Makes the tag panel window and its outlets; called once while the windows are built.
void buildTagPanel(VelloranController& c);

// Messages tagged in one transaction; Cancel takes effect between batches.
constexpr int kTagBatchSize = 500;

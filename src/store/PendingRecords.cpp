/*
 * Row callbacks that read nothing from the row they are given and answer 0 for every row.
 */
#include "store/RowCallbacks.h"
#include "store/RowRecords.h"

int singleValueCallback(const Row&) { return 0; }
int formatEmailRow(const Row&) { return 0; }
int categoriesCallback(const Row&) { return 0; }
int tagsRowCallback(const Row&) { return 0; }
int collectAttachmentRow(const Row&) { return 0; }

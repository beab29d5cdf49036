#pragma once
// Runs one of the connection's kept statements (Database::cached) for the archive worker's hot path: the
// values are bound in place, without a copy, and the statement is reset before it returns, so nothing stays
// bound or active between messages.
#include "store/Sqlite.h"

#include <functional>

// What the statement did: whether it compiled, its result code and the engine's text for a failure.
struct KeptOutcome {
    bool prepared = true;
    int rc = SQLITE_OK;
    QString error;
    bool ok() const { return rc == SQLITE_OK; }
};

// params must stay unchanged during the call; onRow sees each result row.
KeptOutcome runKept(Database& db, const QString& sql, const SqlParams& params,
                    const std::function<void(const Statement&)>& onRow = {});

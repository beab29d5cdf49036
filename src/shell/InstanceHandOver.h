#pragma once
// A later start of the program hands its arguments to the copy that runs, over a local socket beside the
// single-instance lock, and then quits: the running copy opens the file and comes to the front.
#include <QString>

#include <functional>

class QLocalServer;
class QObject;

// The socket's name for the lock at lockPath: a path beside the lock, or, where such a path would be too long
// for a socket, one in the temporary folder named after the lock.
QString handOverServerName(const QString& lockPath);

// Sends the file to open (empty for none) to the copy listening at serverName. False when none answers.
bool sendHandOver(const QString& serverName, const QString& file, int timeoutMs);

// Listens at serverName (a stale socket left by a copy that died is replaced: the caller holds the lock).
// Each request that arrives calls received with its file, from the event loop. Null when it cannot listen.
QLocalServer* listenForHandOvers(const QString& serverName, QObject* parent,
                                 const std::function<void(const QString& file)>& received);

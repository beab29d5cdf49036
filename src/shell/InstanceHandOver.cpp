/*
 * Names a local socket for a lock path and carries one open request across it. sendHandOver writes
 * a kind tag and a file name as two QDataStream strings. The server lets each connection send one
 * complete request, drops any with a foreign tag, and calls back later from the event loop. Both
 * sides must use the name from handOverServerName for the same lock path.
 */
#include "shell/InstanceHandOver.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace {

// The request's first field: anything else on the socket is not ours and is dropped.
const QString kOpenRequest = QStringLiteral("velloran-open/1");

// sockaddr_un holds 108 bytes with its terminating NUL.
constexpr int kMaxSocketPath = 100;

}  // namespace

QString handOverServerName(const QString& lockPath)
{
    const QString beside = QFileInfo(lockPath).absolutePath() + QStringLiteral("/velloran.socket");
    // The length is measured in local 8-bit bytes, because the socket path limit counts bytes, not
    // characters.
    if (beside.toLocal8Bit().size() <= kMaxSocketPath) return beside;
    // The first 16 hex digits of the lock path's SHA-1 give each lock the same temporary name on
    // every start, so sender and listener agree on it.
    const QByteArray hash = QCryptographicHash::hash(lockPath.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QDir::tempPath() + QStringLiteral("/velloran-") + QString::fromLatin1(hash) + QStringLiteral(".socket");
}

bool sendHandOver(const QString& serverName, const QString& file, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray request;
    QDataStream out(&request, QIODevice::WriteOnly);
    // An empty file name is still sent, so the request always has both fields.
    out << kOpenRequest << file;
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    socket.disconnectFromServer();
    // It waits only when the disconnect did not complete at once.
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return true;
}

QLocalServer* listenForHandOvers(const QString& serverName, QObject* parent,
                                 const std::function<void(const QString& file)>& received)
{
    auto* server = new QLocalServer(parent);
    server->setSocketOptions(QLocalServer::UserAccessOption);  // only this user's starts are heard
    QDir().mkpath(QFileInfo(serverName).absolutePath());
    // Without removing a socket file left behind by a copy that died, listen would fail because
    // the name is in use.
    QLocalServer::removeServer(serverName);
    if (!server->listen(serverName)) {
        delete server;
        return nullptr;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server, received] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, received] {
                QDataStream in(socket);
                in.startTransaction();
                QString kind, file;
                in >> kind >> file;
                // A failed transaction rolls the stream back, so the next readyRead reads the
                // request again from its start.
                if (!in.commitTransaction()) return;  // the rest is still on its way
                // One request per connection: the socket closes after the first complete one, and
                // its disconnected signal deletes it.
                socket->disconnectFromServer();
                if (kind != kOpenRequest) return;
                // Answered from the event loop, not from inside the socket's own signal.
                QTimer::singleShot(0, socket->parent(), [received, file] { received(file); });
            });
        }
    });
    return server;
}

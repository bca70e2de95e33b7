#include "TcpClient.h"

#include <QStringList>
#include <QTcpSocket>

#include "Log.h"
#include "TcpServer.h"

TcpClient::TcpClient(QTcpSocket* socket, TcpServer* server)
    : QObject(server),
      socket(socket),
      server(server),
      stream(
          server->cmdProcesser(), this,
          NetCmdHooks{
              [this](const QByteArray& bytes) { sendReply(bytes); },
              [this] { this->socket->disconnectFromHost(); },
              [this] { return this->server ? this->server->cameraDescriptions() : QStringList(); },
              [this] { return gone; }}) {
    socket->setParent(this);
}

void TcpClient::sendReply(const QByteArray& bytes) {
    // Replies to objects behind a failed one meet a socket that may already
    // be closed; they are dropped there.
    if (!socket->isWritable() || socket->state() == QAbstractSocket::UnconnectedState) return;
    socket->write(bytes);
}

void TcpClient::onClientRead() {
    ++executing;
    // The socket does not announce bytes again while this slot runs, so what
    // arrived during a command's nested event loop is taken here once the
    // command has returned.
    do {
        stream.receive(socket->readAll());
    } while (server && socket->state() == QAbstractSocket::ConnectedState &&
             socket->bytesAvailable() > 0);
    --executing;
    if (executing == 0 && (gone || !server)) deleteLater();
}

void TcpClient::onClientDisconnected() {
    gone = true;
    if (server) server->removeClient(this);
    LOGP("SOCK", "Disconnect socket %p\n", static_cast<void*>(this));
    // A deletion requested inside a command's nested event loop would be
    // carried out by that loop, under the command's feet.
    if (executing == 0) deleteLater();
}

void TcpClient::detachFromServer() {
    server = nullptr;
    // The processer belongs to the server's owner, which is going away.
    stream.abandon();
    if (executing > 0) setParent(nullptr);
}

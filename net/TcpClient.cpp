#include "TcpClient.h"

#include <QTcpSocket>

#include "Log.h"
#include "TcpServer.h"

TcpClient::TcpClient(QTcpSocket* socket, TcpServer* server)
    : QObject(server),
      socket(socket),
      server(server),
      stream(server->cmdProcesser(), this,
             NetCmdHooks{[this](const QByteArray& bytes) { sendReply(bytes); },
                         [this] { this->socket->disconnectFromHost(); },
                         [server] { return server->cameraDescriptions(); },
                         [this] { return gone; }}) {}

void TcpClient::sendReply(const QByteArray& bytes) {
    // Replies to objects behind a failed one meet a socket that may already
    // be closed; they are dropped there.
    if (!socket->isWritable() || socket->state() == QAbstractSocket::UnconnectedState) return;
    socket->write(bytes);
}

void TcpClient::onClientRead() {
    stream.receive(socket->readAll());
}

void TcpClient::onClientDisconnected() {
    gone = true;
    server->removeClient(this);
    LOGP("SOCK", "Disconnect socket %p\n", static_cast<void*>(this));
    socket->deleteLater();
    deleteLater();
}

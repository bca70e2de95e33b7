#include "TcpServer.h"

#include <QCameraInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <utility>

#include "CameraEnumeration.h"
#include "Log.h"
#include "NetReply.h"
#include "TcpClient.h"

namespace {

// The cameras the station offers, named by their descriptions.
QStringList offeredCameraDescriptions() {
    QList<QCameraInfo> cameras;
    QList<int> indexes;
    enumerateCameras(cameras, indexes);
    QStringList descriptions;
    for (const QCameraInfo& camera : cameras) descriptions.append(camera.description());
    return descriptions;
}

}  // namespace

TcpServer::TcpServer(uint16_t port, NetCmdProcesser* processer, QObject* parent)
    : QObject(parent),
      server(new QTcpServer(this)),
      processer(processer),
      cameraLister(offeredCameraDescriptions) {
    // clientDisconnected may reach its listeners through queued connections.
    qRegisterMetaType<TcpClient*>("TcpClient*");
    connect(server, &QTcpServer::newConnection, this, &TcpServer::onNewConnection);
    if (!server->listen(QHostAddress::Any, port)) {
        LOGE("SOCK", "Failed to listen port %d\n", int(port));
    }
}

TcpServer::~TcpServer() {
    // The owner is being destroyed too: it must not hear of the clients that
    // close now.
    blockSignals(true);
    // Closing a socket may report its disconnection at once, which edits
    // clients: walk a copy.
    const QVector<TcpClient*> open = clients;
    for (TcpClient* client : open) client->tcpSocket()->close();
    clients.clear();
    // The clients go with this server, their sockets with them; the peers of
    // sockets still closing see the connection reset. A client whose command
    // is running further up the stack (this server may be destroyed inside a
    // nested event loop of that command) deletes itself when it returns.
    const auto children = findChildren<TcpClient*>(QString(), Qt::FindDirectChildrenOnly);
    for (TcpClient* client : children) client->detachFromServer();
}

bool TcpServer::isListening() const {
    return server->isListening();
}

uint16_t TcpServer::serverPort() const {
    return server->serverPort();
}

void TcpServer::setCameraLister(CameraLister lister) {
    cameraLister = std::move(lister);
}

QStringList TcpServer::cameraDescriptions() const {
    return cameraLister ? cameraLister() : QStringList();
}

void TcpServer::onNewConnection() {
    QTcpSocket* socket = server->nextPendingConnection();
    if (!socket) return;
    auto* client = new TcpClient(socket, this);
    connect(socket, &QTcpSocket::disconnected, client, &TcpClient::onClientDisconnected);
    connect(socket, &QTcpSocket::readyRead, client, &TcpClient::onClientRead);
    clients.append(client);
    LOGP("SOCK", "Accept socket %p\n", static_cast<void*>(client));
}

void TcpServer::removeClient(TcpClient* client) {
    const int position = clients.indexOf(client);
    if (position < 0) return;
    clients.remove(position);
    emit clientDisconnected(client);
}

void TcpServer::sendScanResult(TcpClient* client, int32_t code,
                               const std::vector<RecResult>& results) {
    if (!clients.contains(client)) return;
    client->sendReply(netScanReply(code, results));
}

#pragma once

// One accepted connection of a TcpServer. Its request stream cuts the bytes
// into JSON objects and executes them; replies go back on the same socket.
// The object is also the opaque handle a sheet keeps for a pending "scan".

#include <QByteArray>
#include <QObject>

#include "NetCmdStream.h"

class QTcpSocket;
class TcpServer;

class TcpClient : public QObject {
    Q_OBJECT
public:
    // Parented to the server, so that clients still waiting for deletion go
    // with it.
    TcpClient(QTcpSocket* socket, TcpServer* server);

    QTcpSocket* tcpSocket() const { return socket; }

    // Writes bytes to the peer while the socket can still take them.
    void sendReply(const QByteArray& bytes);

public slots:
    void onClientRead();
    void onClientDisconnected();

private:
    QTcpSocket* socket;
    TcpServer* server;
    // The socket has reported its disconnection.
    bool gone = false;
    NetCmdStream stream;
};

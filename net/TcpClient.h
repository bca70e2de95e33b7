#pragma once

// One accepted connection of a TcpServer. Its request stream cuts the bytes
// into JSON objects and executes them; replies go back on the same socket.
// The object is also the opaque handle a sheet keeps for a pending "scan".
//
// A command may spin a nested event loop (an operation showing a message
// box). That loop can deliver this connection's disconnection, or even the
// destruction of the server, while the command is still on the stack: the
// client then only notes it, and deletes itself, with its socket, once the
// command has returned.

#include <QByteArray>
#include <QObject>

#include "NetCmdStream.h"

class QTcpSocket;
class TcpServer;

class TcpClient : public QObject {
    Q_OBJECT
public:
    // Parented to the server, so that clients still waiting for deletion go
    // with it. Takes the socket over as its child.
    TcpClient(QTcpSocket* socket, TcpServer* server);

    QTcpSocket* tcpSocket() const { return socket; }

    // Writes bytes to the peer while the socket can still take them.
    void sendReply(const QByteArray& bytes);

    // Called by the server while it is destroyed. The client executes
    // nothing more, and one whose command is still running leaves the
    // server's children to delete itself when the command returns.
    void detachFromServer();

public slots:
    void onClientRead();
    void onClientDisconnected();

private:
    QTcpSocket* socket;
    // Null once the server is being destroyed.
    TcpServer* server;
    // The socket has reported its disconnection.
    bool gone = false;
    // onClientRead() calls on the stack: commands are executing.
    int executing = 0;
    NetCmdStream stream;
};

#pragma once

// The remote-control server of one sheet: listens on the sheet's port on
// every local address, accepts any number of clients and executes their JSON
// commands through the sheet's NetCmdProcesser. Lives on the GUI thread.

#include <QObject>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <functional>
#include <vector>

#include "RecResult.h"

class NetCmdProcesser;
class QTcpServer;
class TcpClient;

class TcpServer : public QObject {
    Q_OBJECT
public:
    // Lists the descriptions of the offered cameras for "getScanner".
    using CameraLister = std::function<QStringList()>;

    // Port 0 picks a free port (see serverPort()). A failure to listen is
    // logged; the server then simply has no clients.
    TcpServer(uint16_t port, NetCmdProcesser* processer, QObject* parent = nullptr);
    ~TcpServer() override;

    bool isListening() const;
    uint16_t serverPort() const;

    // Replaces the camera enumeration used by "getScanner" (tests, tools).
    void setCameraLister(CameraLister lister);

    // Serves "getStats" (the reply's bytes) and "resetStats"; unset, both
    // commands are unknown ones.
    using StatsReplier = std::function<QByteArray()>;
    using StatsResetter = std::function<void()>;
    void setStatsHandlers(StatsReplier replier, StatsResetter resetter);
    QByteArray statsReply() const { return statsReplier ? statsReplier() : QByteArray(); }
    bool servesStats() const { return static_cast<bool>(statsReplier); }
    void resetStats() const {
        if (statsResetter) statsResetter();
    }

    // Answers a "scan" request of client. Nothing happens when the client
    // has disconnected meanwhile.
    void sendScanResult(TcpClient* client, int32_t code, const std::vector<RecResult>& results);

    // Connected clients in order of acceptance.
    const QVector<TcpClient*>& connectedClients() const { return clients; }

    // Used by TcpClient.
    NetCmdProcesser* cmdProcesser() const { return processer; }
    QStringList cameraDescriptions() const;
    void removeClient(TcpClient* client);

signals:
    // A client has gone; a handle kept for a pending "scan" may be dropped.
    // Its address may be reused by a later connection once it is deleted.
    // The client is never handed to NetCmdProcesser::scan after this signal.
    void clientDisconnected(TcpClient* client);

private slots:
    void onNewConnection();

private:
    QTcpServer* server;
    QVector<TcpClient*> clients;
    NetCmdProcesser* processer;
    CameraLister cameraLister;
    StatsReplier statsReplier;
    StatsResetter statsResetter;
};

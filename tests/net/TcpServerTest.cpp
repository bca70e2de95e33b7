// The server over real loopback connections: accepting, replying, protocol
// errors that close the connection, several clients, scan answers and
// destruction with clients connected.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CameraEnumeration.h"
#include "FakeProcesser.h"
#include "LogCapture.h"
#include "NetCmdStream.h"
#include "NetReply.h"
#include "TcpClient.h"
#include "TcpServer.h"

namespace {

constexpr int kTimeoutMs = 5000;

const QByteArray kPass = R"({"result":"PASS","message":""})";

// Polls the event loop until condition holds or the timeout passes.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kTimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QTest::qWait(2);
    }
    return true;
}

// A line controller on the other end of one connection.
class Peer {
public:
    explicit Peer(uint16_t port, const QHostAddress& host = QHostAddress(QHostAddress::LocalHost)) {
        QObject::connect(&socket, &QTcpSocket::readyRead,
                         [this] { received.append(socket.readAll()); });
        socket.connectToHost(host, port);
    }

    bool connected() {
        return waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    // Waits until at least size bytes have arrived.
    bool receivedAtLeast(int size) {
        return waitUntil([&] { return received.size() >= size; });
    }
    bool closedByServer() {
        return waitUntil([this] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }

    QTcpSocket socket;
    QByteArray received;
};

class TcpServerTest : public testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<TcpServer>(0, &processer);
        ASSERT_TRUE(server->isListening());
        server->setCameraLister([this] { return cameras; });
    }

    // A peer whose connection the server has accepted.
    std::unique_ptr<Peer> connectPeer() {
        const int before = server->connectedClients().size();
        auto peer = std::make_unique<Peer>(server->serverPort());
        EXPECT_TRUE(peer->connected());
        EXPECT_TRUE(waitUntil([&] { return server->connectedClients().size() == before + 1; }));
        return peer;
    }

    bool allClientsGone() {
        return waitUntil([this] { return server->connectedClients().isEmpty(); });
    }

    LogCapture log;
    FakeProcesser processer;
    QStringList cameras;
    std::unique_ptr<TcpServer> server;
};

TEST_F(TcpServerTest, RunSplitOverThreeSegmentsIsAnsweredOnce) {
    auto peer = connectPeer();
    QSignalSpy serverRead(server->connectedClients().front()->tcpSocket(), &QTcpSocket::readyRead);
    // Each piece is read by the server before the next one is sent.
    peer->send(R"({"cm)");
    ASSERT_TRUE(serverRead.wait(kTimeoutMs));
    peer->send(R"(d":"ru)");
    ASSERT_TRUE(serverRead.wait(kTimeoutMs));
    EXPECT_TRUE(processer.calls.empty());
    peer->send(R"(n"})");
    ASSERT_TRUE(peer->receivedAtLeast(kPass.size()));
    EXPECT_EQ(kPass, peer->received);
    EXPECT_EQ(std::vector<std::string>{"run"}, processer.calls);
    EXPECT_TRUE(log.hasLine("PROMP", "SOCK", "Accept socket 0x"));
}

TEST_F(TcpServerTest, TwoRequestsInOneSegmentAreAnsweredBackToBack) {
    processer.codes["setProductName"] = -2;
    auto peer = connectPeer();
    peer->send("{\"cmd\":\"run\"}\n{\"cmd\":\"setProductName\",\"name\":\"X\"}");
    const QByteArray expected = kPass + R"({"result":"FAIL","message":"Object gone"})";
    ASSERT_TRUE(peer->receivedAtLeast(expected.size()));
    EXPECT_EQ(expected, peer->received);
    EXPECT_EQ((std::vector<std::string>{"run", "setProductName:X"}), processer.calls);
}

struct ClosingCase {
    const char* label;
    QByteArray bytes;
    const char* logText;
};

void PrintTo(const ClosingCase& c, std::ostream* out) {
    *out << c.label;
}

class ClosingErrors : public TcpServerTest, public testing::WithParamInterface<ClosingCase> {};

TEST_P(ClosingErrors, LogCloseAndSendNothing) {
    auto peer = connectPeer();
    peer->send(GetParam().bytes);
    ASSERT_TRUE(peer->closedByServer());
    ASSERT_TRUE(allClientsGone());
    EXPECT_TRUE(peer->received.isEmpty()) << peer->received.constData();
    EXPECT_TRUE(processer.calls.empty());
    EXPECT_TRUE(
        log.hasLine("ERROR", "SOCK", std::string("Socket read error: ") + GetParam().logText))
        << log.text();
    EXPECT_TRUE(waitUntil([this] { return log.hasLine("PROMP", "SOCK", "Disconnect socket 0x"); }));
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ClosingErrors,
    testing::Values(ClosingCase{"LeadingClosingBrace", "}", "invalid JSON"},
                    ClosingCase{"ProductWithoutName", R"({"cmd":"setProductName"})",
                                "JSON no name field"},
                    ClosingCase{"ZeroByteInsideBraces", QByteArray("{\"cmd\":\"run\"\0}", 14),
                                "failed to parse JSON"},
                    ClosingCase{"StrayQuoteAfterString",
                                R"({"cmd":"setProductName","name":"12""}{"cmd":"run"})",
                                "failed to parse JSON"},
                    ClosingCase{"NoCmd", R"({"command":"run"})", "JSON no cmd field"},
                    ClosingCase{"UnknownCmd", R"({"cmd":"reset"})", "JSON unknow cmd"}),
    [](const testing::TestParamInfo<ClosingCase>& info) { return info.param.label; });

TEST_F(TcpServerTest, ObjectsBehindAFailedOneStillRunWhileTheConnectionCloses) {
    auto peer = connectPeer();
    peer->send(R"({"cmd":"nope"} {"cmd":"run"}{"cmd":"getScanner"})");
    ASSERT_TRUE(peer->closedByServer());
    ASSERT_TRUE(allClientsGone());
    EXPECT_EQ(std::vector<std::string>{"run"}, processer.calls);
    EXPECT_TRUE(log.hasLine("ERROR", "SOCK", "Socket read error: JSON unknow cmd"));
}

TEST_F(TcpServerTest, MoreThanEightMebibytesWithoutAnObjectIsOutOfBuffer) {
    auto peer = connectPeer();
    const QByteArray start = R"({"cmd":"setProductName","name":")";
    peer->send(start + QByteArray(NetCmdStream::kBufferLimit + 1 - start.size(), 'a'));
    ASSERT_TRUE(peer->closedByServer());
    EXPECT_TRUE(peer->received.isEmpty());
    EXPECT_TRUE(log.hasLine("ERROR", "SOCK", "Socket read error: out of buffer"));
}

TEST_F(TcpServerTest, ScanWhileStoppedIsAnsweredAtOnce) {
    processer.codes["scan"] = -3;
    auto peer = connectPeer();
    peer->send(R"({"cmd":"scan"})");
    const QByteArray expected = R"({"result":"FAIL","message":"No running"})";
    ASSERT_TRUE(peer->receivedAtLeast(expected.size()));
    EXPECT_EQ(expected, peer->received);
}

TEST_F(TcpServerTest, GetScannerWithNoCamera) {
    auto peer = connectPeer();
    peer->send(R"({"cmd":"getScanner"})");
    const QByteArray expected = R"({"data":[],"message":"","result":"PASS"})";
    ASSERT_TRUE(peer->receivedAtLeast(expected.size()));
    EXPECT_EQ(expected, peer->received);
}

TEST_F(TcpServerTest, ProductNameWithBracesSelectsThatProduct) {
    auto peer = connectPeer();
    peer->send(R"({"cmd":"setProductName","name":"A{1}"} {"cmd":"setProductName","name":"}"})");
    ASSERT_TRUE(peer->receivedAtLeast(2 * kPass.size()));
    EXPECT_EQ(kPass + kPass, peer->received);
    EXPECT_EQ((std::vector<std::string>{"setProductName:A{1}", "setProductName:}"}),
              processer.calls);
    EXPECT_EQ(QAbstractSocket::ConnectedState, peer->socket.state());
}

TEST_F(TcpServerTest, SnapRepliesWithBase64) {
    processer.snapBytes = {0xff, 0xd8, 0xff};
    auto peer = connectPeer();
    peer->send(R"({"cmd":"snap"})");
    const QByteArray expected = R"({"result":"PASS","message":"","data":"/9j/"})";
    ASSERT_TRUE(peer->receivedAtLeast(expected.size()));
    EXPECT_EQ(expected, peer->received);
}

TEST_F(TcpServerTest, ScanAnswerGoesOnlyToTheClientThatAsked) {
    auto asking = connectPeer();
    auto other = connectPeer();
    asking->send(R"({"cmd":"scan"})");
    ASSERT_TRUE(waitUntil([this] { return processer.scanRequesters.size() == 1; }));
    TcpClient* handle = processer.scanRequesters.front();
    EXPECT_EQ(server->connectedClients().front(), handle);

    RecResult box2;
    box2.boxId = 2;
    box2.texts = {RecText{1.0f, "AB"}, RecText{1.0f, "12"}};
    RecResult box10;
    box10.boxId = 10;
    box10.texts = {RecText{1.0f, "X"}};
    server->sendScanResult(handle, -5, {box2, box10});
    const QByteArray expected =
        R"({"data":{"content10":"X","content2":"AB 12"},"message":"Regular expression mismatch","result":"FAIL"})";
    ASSERT_TRUE(asking->receivedAtLeast(expected.size()));
    EXPECT_EQ(expected, asking->received);

    // The other client's own reply is the only thing it gets.
    other->send(R"({"cmd":"run"})");
    // A misrouted answer would have been written before this reply.
    ASSERT_TRUE(other->receivedAtLeast(kPass.size()));
    EXPECT_EQ(kPass, other->received);
}

TEST_F(TcpServerTest, ScanAnswerToADisconnectedClientIsDropped) {
    auto asking = connectPeer();
    auto other = connectPeer();
    QSignalSpy gone(server.get(), &TcpServer::clientDisconnected);
    asking->send(R"({"cmd":"scan"})");
    ASSERT_TRUE(waitUntil([this] { return processer.scanRequesters.size() == 1; }));
    TcpClient* handle = processer.scanRequesters.front();
    asking->socket.disconnectFromHost();
    ASSERT_TRUE(gone.wait(kTimeoutMs));
    EXPECT_EQ(handle, gone.at(0).at(0).value<TcpClient*>());
    EXPECT_EQ(1, server->connectedClients().size());

    server->sendScanResult(handle, 0, {});
    other->send(R"({"cmd":"stopRun"})");
    // A misrouted answer would have been written before this reply.
    ASSERT_TRUE(other->receivedAtLeast(kPass.size()));
    EXPECT_EQ(kPass, other->received);
}

// The protocol error closes the connection at once, before the objects behind
// it run: a "scan" among them must not leave the sheet a handle of a client
// it was already told is gone (a later client may get its address).
TEST_F(TcpServerTest, ScanBehindAFailedObjectIsNotQueuedForAGoneClient) {
    auto peer = connectPeer();
    QObject::connect(server.get(), &TcpServer::clientDisconnected,
                     [this](TcpClient*) { processer.calls.push_back("gone"); });
    peer->send(R"({"cmd":"nope"}{"cmd":"scan"}{"cmd":"run"})");
    ASSERT_TRUE(peer->closedByServer());
    ASSERT_TRUE(allClientsGone());
    EXPECT_EQ((std::vector<std::string>{"gone", "run"}), processer.calls);
    EXPECT_TRUE(processer.scanRequesters.empty());
    EXPECT_TRUE(peer->received.isEmpty());
}

// A scan accepted while earlier replies are still being written is queued as
// usual; the client's later disconnection tells the sheet to drop it.
TEST_F(TcpServerTest, ScanBehindAFailedObjectWithRepliesPendingIsDroppedOnDisconnect) {
    auto peer = connectPeer();
    QObject::connect(server.get(), &TcpServer::clientDisconnected,
                     [this](TcpClient*) { processer.calls.push_back("gone"); });
    peer->send(R"({"cmd":"run"}{"cmd":"nope"}{"cmd":"scan"})");
    ASSERT_TRUE(peer->closedByServer());
    ASSERT_TRUE(allClientsGone());
    const auto gone = std::find(processer.calls.begin(), processer.calls.end(), "gone");
    ASSERT_NE(processer.calls.end(), gone);
    EXPECT_EQ(processer.calls.end(), std::find(gone, processer.calls.end(), "scan"));
}

// Peers that reset the connection while a large reply is still on its way:
// the server notices, forgets the client and goes on serving others.
TEST_F(TcpServerTest, PeerGoneMidReplyIsForgotten) {
    processer.snapBytes.assign(6 << 20, 0xab);
    auto leaving = connectPeer();
    auto staying = connectPeer();
    leaving->send(R"({"cmd":"snap"})");
    ASSERT_TRUE(leaving->receivedAtLeast(64));
    leaving->socket.abort();
    ASSERT_TRUE(waitUntil([this] { return server->connectedClients().size() == 1; }));
    EXPECT_TRUE(log.hasLine("PROMP", "SOCK", "Disconnect socket 0x"));

    staying->send(R"({"cmd":"run"})");
    ASSERT_TRUE(staying->receivedAtLeast(kPass.size()));
    EXPECT_EQ(kPass, staying->received);
}

TEST_F(TcpServerTest, ScanAnswerWrittenAfterThePeerResetIsHarmless) {
    auto leaving = connectPeer();
    auto staying = connectPeer();
    leaving->send(R"({"cmd":"scan"})");
    ASSERT_TRUE(waitUntil([this] { return processer.scanRequesters.size() == 1; }));
    leaving->socket.abort();
    // The server has not seen the reset yet: the answer is written into a
    // dead connection.
    RecResult box;
    box.boxId = 1;
    box.texts = {RecText{1.0f, std::string(1 << 20, 'x')}};
    server->sendScanResult(processer.scanRequesters.front(), 0, {box});
    ASSERT_TRUE(waitUntil([this] { return server->connectedClients().size() == 1; }));

    staying->send(R"({"cmd":"stopRun"})");
    ASSERT_TRUE(staying->receivedAtLeast(kPass.size()));
    EXPECT_EQ(kPass, staying->received);
}

TEST_F(TcpServerTest, ManyClientsAreServedIndependently) {
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 5; ++i) peers.push_back(connectPeer());
    for (int i = 0; i < 5; ++i) {
        peers[i]->send(QByteArray(R"({"cmd":"setScanner","name":"cam)") + QByteArray::number(i) +
                       R"("})");
    }
    for (auto& peer : peers) ASSERT_TRUE(peer->receivedAtLeast(kPass.size()));
    for (auto& peer : peers) EXPECT_EQ(kPass, peer->received);
    EXPECT_EQ(5u, processer.calls.size());
}

TEST_F(TcpServerTest, ClientsLeaveTheListWhenTheyDisconnect) {
    auto first = connectPeer();
    auto second = connectPeer();
    TcpClient* secondHandle = server->connectedClients().at(1);
    first->socket.disconnectFromHost();
    ASSERT_TRUE(waitUntil([this] { return server->connectedClients().size() == 1; }));
    EXPECT_EQ(secondHandle, server->connectedClients().front());
}

TEST_F(TcpServerTest, DestructionClosesEveryClient) {
    auto first = connectPeer();
    auto second = connectPeer();
    first->send(R"({"cmd":"run"})");
    ASSERT_TRUE(first->receivedAtLeast(kPass.size()));
    QSignalSpy gone(server.get(), &TcpServer::clientDisconnected);
    server.reset();
    EXPECT_TRUE(first->closedByServer());
    EXPECT_TRUE(second->closedByServer());
    EXPECT_EQ(0, gone.count());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Destroyed while one peer does not read a large reply, one client has
// already disconnected and waits for its deferred deletion, and one is idle.
TEST_F(TcpServerTest, DestructionWithRepliesPendingAndClientsAwaitingDeletion) {
    // Larger than what the kernel buffers of both ends can take.
    processer.snapBytes.assign(16 << 20, 0x5a);
    auto stalled = connectPeer();
    auto leaving = connectPeer();
    auto idle = connectPeer();
    stalled->socket.setReadBufferSize(1);
    stalled->send(R"({"cmd":"snap"})");
    ASSERT_TRUE(waitUntil([this] { return !processer.calls.empty(); }));

    QSignalSpy gone(server.get(), &TcpServer::clientDisconnected);
    leaving->socket.disconnectFromHost();
    // QSignalSpy::wait leaves the client's deferred deletion pending.
    ASSERT_TRUE(gone.wait(kTimeoutMs));
    ASSERT_EQ(2, server->connectedClients().size());
    ASSERT_GT(server->connectedClients().front()->tcpSocket()->bytesToWrite(), 0);

    server.reset();
    EXPECT_TRUE(idle->closedByServer());
    // The unread reply stands between the stalled peer and the end of its
    // connection; what had not left the server goes with it.
    stalled->socket.setReadBufferSize(0);
    EXPECT_TRUE(stalled->closedByServer());
    EXPECT_LT(stalled->received.size(),
              netSnapshotReply(QByteArray(16 << 20, 0x5a).toBase64()).size());
    EXPECT_EQ(1, gone.count());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Operations may show message boxes: their nested event loops deliver the
// connection's other events while the command is still on the stack.
class NestedLoopTest : public TcpServerTest {
protected:
    // Spins a nested loop inside the next "run": start is called in it, and
    // the loop goes on for a while after stop() has been called, as a message
    // box stays open, so that deferred deletions are delivered meanwhile.
    // afterLoop is called when the loop has ended, before "run" returns.
    void runNestedLoopDuringRun(std::function<void()> start,
                                std::function<void()> afterLoop = nullptr) {
        processer.duringRun = [this, start, afterLoop] {
            QEventLoop loop;
            stop = [&loop] { QTimer::singleShot(50, &loop, &QEventLoop::quit); };
            QTimer::singleShot(0, &loop, start);
            QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
            stop = nullptr;
            if (afterLoop) afterLoop();
        };
    }

    std::function<void()> stop;
};

TEST_F(NestedLoopTest, PeerAbortingDuringTheLoopLeavesTheClientUntilTheCommandReturns) {
    auto peer = connectPeer();
    QPointer<TcpClient> client = server->connectedClients().front();
    QSignalSpy gone(server.get(), &TcpServer::clientDisconnected);
    QObject::connect(server.get(), &TcpServer::clientDisconnected, [this] { stop(); });
    bool aliveWhenLoopEnded = false;
    runNestedLoopDuringRun([&] { peer->socket.abort(); },
                           [&] { aliveWhenLoopEnded = !client.isNull(); });
    peer->send(R"({"cmd":"run"}{"cmd":"scan"}{"cmd":"stopRun"})");
    ASSERT_TRUE(waitUntil([&] { return client.isNull(); }));
    EXPECT_TRUE(aliveWhenLoopEnded);
    EXPECT_EQ(1, gone.count());
    EXPECT_TRUE(server->connectedClients().isEmpty());
    // The scan is not handed over for a client already reported gone; the
    // objects behind it still run, their replies go nowhere.
    EXPECT_EQ((std::vector<std::string>{"run", "stopRun"}), processer.calls);
    EXPECT_TRUE(processer.scanRequesters.empty());
}

TEST_F(NestedLoopTest, ServerDestroyedDuringTheLoopRunsNothingMore) {
    auto peer = connectPeer();
    QPointer<TcpClient> client = server->connectedClients().front();
    runNestedLoopDuringRun([this] {
        server.reset();
        stop();
    });
    peer->send(R"({"cmd":"run"}{"cmd":"stopRun"})");
    ASSERT_TRUE(peer->closedByServer());
    ASSERT_TRUE(waitUntil([&] { return client.isNull(); }));
    // The processer belongs to the server's owner: it is not called again.
    EXPECT_EQ(std::vector<std::string>{"run"}, processer.calls);
    EXPECT_TRUE(peer->received.isEmpty());
}

TEST_F(NestedLoopTest, BytesArrivingDuringTheLoopRunAfterTheCommand) {
    auto peer = connectPeer();
    QTcpSocket* serverSide = server->connectedClients().front()->tcpSocket();
    QTimer arrived;
    QObject::connect(&arrived, &QTimer::timeout, [&] {
        if (serverSide->bytesAvailable() > 0) {
            arrived.stop();
            stop();
        }
    });
    runNestedLoopDuringRun([&] {
        peer->send(R"({"cmd":"stopRun"})");
        arrived.start(2);
    });
    peer->send(R"({"cmd":"run"})");
    ASSERT_TRUE(peer->receivedAtLeast(2 * kPass.size()));
    EXPECT_EQ(kPass + kPass, peer->received);
    EXPECT_EQ((std::vector<std::string>{"run", "stopRun"}), processer.calls);
}

TEST(TcpServerCameras, GetScannerListsTheOfferedCamerasByDefault) {
    QList<QCameraInfo> cameras;
    QList<int> indexes;
    enumerateCameras(cameras, indexes);
    QStringList descriptions;
    for (const QCameraInfo& camera : cameras) descriptions.append(camera.description());
    const QByteArray expected = netCameraListReply(descriptions);

    FakeProcesser processer;
    TcpServer server(0, &processer);
    Peer peer(server.serverPort());
    ASSERT_TRUE(peer.connected());
    peer.send(R"({"cmd":"getScanner"})");
    ASSERT_TRUE(peer.receivedAtLeast(expected.size()));
    EXPECT_EQ(expected, peer.received);
}

TEST(TcpServerListen, BusyPortIsLoggedAndLeavesNoListener) {
    LogCapture log;
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, 0));
    FakeProcesser processer;
    TcpServer server(occupant.serverPort(), &processer);
    EXPECT_FALSE(server.isListening());
    EXPECT_TRUE(log.hasLine("ERROR", "SOCK",
                            "Failed to listen port " + std::to_string(occupant.serverPort())))
        << log.text();
}

TEST(TcpServerListen, AcceptsOnIpv4Loopback) {
    FakeProcesser processer;
    TcpServer server(0, &processer);
    ASSERT_TRUE(server.isListening());
    Peer peer(server.serverPort());
    ASSERT_TRUE(peer.connected());
    peer.send(R"({"cmd":"run"})");
    ASSERT_TRUE(peer.receivedAtLeast(kPass.size()));
    EXPECT_EQ(kPass, peer.received);
}

TEST(TcpServerListen, AcceptsOnIpv6Loopback) {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0)) {
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    FakeProcesser processer;
    TcpServer server(0, &processer);
    ASSERT_TRUE(server.isListening());
    Peer peer(server.serverPort(), QHostAddress(QHostAddress::LocalHostIPv6));
    ASSERT_TRUE(peer.connected());
    peer.send(R"({"cmd":"run"})");
    ASSERT_TRUE(peer.receivedAtLeast(kPass.size()));
    EXPECT_EQ(kPass, peer.received);
}

}  // namespace

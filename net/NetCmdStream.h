#pragma once

// One connection's request stream without the socket: cuts the received bytes
// into JSON objects, executes each object's command through the
// NetCmdProcesser and hands the replies to a sink. TcpClient feeds it from its
// socket; tests and the fuzz target feed it directly.
//
// Framing resumes where the previous read stopped. It checks the JSON grammar
// as the bytes come (see JsonObjectScanner), so braces inside strings do not
// count and a stream that can no longer be an object fails at that byte;
// bytes outside objects other than a closing brace are ignored.

#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "JsonObjectScanner.h"

class NetCmdProcesser;
class QJsonObject;
class TcpClient;

struct NetCmdHooks {
    // Writes one reply to the peer.
    std::function<void(const QByteArray&)> sendReply;
    // Closes the connection after a protocol error.
    std::function<void()> disconnectPeer;
    // The descriptions of the offered cameras, in enumeration order.
    std::function<QStringList()> listCameras;
    // True once the connection has closed and its owner has been told so.
    // A "scan" is then not handed over: its answer could reach nobody, and
    // the handle would be kept past the client's life.
    std::function<bool()> peerGone;
};

class NetCmdStream {
public:
    // Most bytes the stream holds while waiting for an object to complete.
    static constexpr int32_t kBufferLimit = 0x800000;

    // requester is the handle passed to NetCmdProcesser::scan.
    NetCmdStream(NetCmdProcesser* processer, TcpClient* requester, NetCmdHooks hooks);

    // Takes newly received bytes and executes every object they complete.
    void receive(const QByteArray& bytes);

    // Drops the buffered bytes and every later one: nothing more is executed,
    // also not behind a command that is running now.
    void abandon();

    // Bytes kept for an object that is not complete yet.
    int32_t pendingBytes() const { return int32_t(buffer.size()) - head; }

private:
    // Runs the framing over the buffer; returns at its end or at a framing
    // error.
    void frame();
    void execute(const QByteArray& object);
    void fail(const char* text);
    void runCommand(const QString& cmd, const QJsonObject& request);

    NetCmdProcesser* processer;
    TcpClient* requester;
    NetCmdHooks hooks;

    QByteArray buffer;
    // Bytes at the front of buffer that belong to objects already cut off;
    // removed once per read so that many small objects cost linear time.
    int32_t head = 0;
    int32_t scanPos = 0;   // absolute index in buffer of the next byte to examine
    int32_t objStart = 0;  // absolute index of the opening brace of the object
    JsonObjectScanner scanner;
    bool framing = false;  // frame() is running; a nested receive only appends
    bool abandoned = false;
};

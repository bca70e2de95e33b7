/*
 * Cuts one connection's received bytes into JSON objects and runs each object's command. receive()
 * appends to buffer and starts frame(), which feeds the bytes one at a time to the scanner. At
 * each completed object, frame() copies it out for execute(), which parses it and passes the "cmd"
 * string to runCommand(). runCommand() calls the processer and sends the answer through the hooks.
 * Every protocol error goes to fail(), which logs and asks the hooks to disconnect. head, scanPos,
 * objStart and the scanner persist between reads, so a partial object resumes where the last read
 * stopped, and the framing flag stops a nested receive() from starting a second frame().
 */
#include "NetCmdStream.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "Log.h"
#include "NetCmdProcesser.h"
#include "NetReply.h"

NetCmdStream::NetCmdStream(NetCmdProcesser* processer, TcpClient* requester, NetCmdHooks hooks)
    : processer(processer), requester(requester), hooks(std::move(hooks)) {}

void NetCmdStream::receive(const QByteArray& bytes) {
    if (abandoned) return;
    // Only bytes not yet consumed count, plus the new chunk, summed in 64 bits; a chunk that would
    // pass the limit is not appended at all. Example: 0x7FFF00 pending plus 0x200 new gives
    // 0x800100, above kBufferLimit, so the connection fails.
    if (qint64(pendingBytes()) + bytes.size() > kBufferLimit) {
        fail("out of buffer");
        return;
    }
    buffer.append(bytes);
    // A command that runs a nested event loop may bring more bytes of this
    // connection; the frame() already running reads them in order.
    if (framing) return;
    frame();
}

void NetCmdStream::abandon() {
    // Once set, every later receive() returns at once, and nothing resets it.
    abandoned = true;
    // A frame() on the stack finds the end of the buffer and returns.
    buffer.clear();
    head = 0;
    scanPos = 0;
    objStart = 0;
    // A fresh scanner forgets any half-read object, matching the emptied buffer.
    scanner = JsonObjectScanner();
}

void NetCmdStream::frame() {
    framing = true;
    // The bound is read again on every pass because a command's nested receive() may have grown
    // buffer meanwhile.
    while (scanPos < buffer.size()) {
        const JsonObjectScanner::Step step = scanner.take(buffer.at(scanPos));
        if (step == JsonObjectScanner::Step::ObjectStart) {
            objStart = scanPos;
        } else if (step == JsonObjectScanner::Step::ObjectEnd) {
            // The object runs from objStart to scanPos inclusive, e.g. bytes x{"a":1} give
            // objStart 1, scanPos 7 and a 7-byte copy; the copy stays intact if execute() changes
            // buffer.
            QByteArray object = buffer.mid(objStart, scanPos - objStart + 1);
            // The positions move past the object before execute() runs, so bytes appended or
            // cleared by the command are scanned from after this object, never rescanned.
            head = scanPos + 1;
            scanPos = head;
            objStart = head;
            execute(object);
            // Skips the ++scanPos below, since scanPos already points past the object.
            continue;
        } else if (step != JsonObjectScanner::Step::Next) {
            // The stream stays as it is: the connection is closing, and
            // later reads fail at the same byte.
            fail(step == JsonObjectScanner::Step::StrayBrace ? "invalid JSON"
                                                             : "failed to parse JSON");
            break;
        }
        ++scanPos;
    }
    // Consumed bytes are removed once per call and every position shifts down by head. Example: 20
    // bytes, one object ending at index 11, so head 12 and scanPos 20 becomes 8.
    if (head == buffer.size()) {
        buffer.clear();
    } else {
        buffer.remove(0, head);
    }
    scanPos -= head;
    objStart -= head;
    head = 0;
    framing = false;
}

void NetCmdStream::execute(const QByteArray& object) {
    // The scanner has checked the grammar; the parser may still refuse what
    // it cannot represent, such as a number beyond the range of a double.
    const QJsonDocument document =
        QJsonDocument::fromJson(QString::fromLocal8Bit(object).toUtf8(), nullptr);
    if (document.isNull()) {
        fail("failed to parse JSON");
        return;
    }
    if (!document.isObject()) {
        fail("JSON document is not an object");
        return;
    }
    const QJsonObject request = document.object();
    // A missing or non-string cmd reads as an empty string and is refused below.
    const QString cmd = request.value(QStringLiteral("cmd")).toString();
    if (cmd.isEmpty()) {
        fail("JSON no cmd field");
        return;
    }
    runCommand(cmd, request);
}

void NetCmdStream::runCommand(const QString& cmd, const QJsonObject& request) {
    // Without a sendReply hook the answers are discarded.
    const auto reply = [this](const QByteArray& bytes) {
        if (hooks.sendReply) hooks.sendReply(bytes);
    };
    const auto readName = [&request]() { return request.value(QStringLiteral("name")).toString(); };

    if (cmd == QLatin1String("setProductName")) {
        const QString name = readName();
        if (name.isEmpty()) return fail("JSON no name field");
        reply(netResultReply(processer->setProductName(name)));
    } else if (cmd == QLatin1String("snap")) {
        std::vector<unsigned char> jpeg;
        const int32_t code = processer->snap(jpeg);
        // A failed snap answers with the code's result reply instead of image data.
        if (code != NET_OK) return reply(netResultReply(code));
        const QByteArray bytes(reinterpret_cast<const char*>(jpeg.data()), int(jpeg.size()));
        reply(netSnapshotReply(bytes.toBase64()));
    } else if (cmd == QLatin1String("snapToLocal")) {
        std::string path;
        const int32_t code = processer->snapToLocal(path);
        if (code != NET_OK) return reply(netResultReply(code));
        reply(netSnapshotReply(QByteArray(path.data(), int(path.size()))));
    } else if (cmd == QLatin1String("scan")) {
        // A closed connection is never handed to scan as requester; the command is then dropped
        // without reply. A successful scan sends nothing here.
        if (hooks.peerGone && hooks.peerGone()) return;
        const int32_t code = processer->scan(requester);
        if (code != NET_OK) reply(netResultReply(code));
    } else if (cmd == QLatin1String("getScanner")) {
        reply(netCameraListReply(hooks.listCameras ? hooks.listCameras() : QStringList()));
    } else if (cmd == QLatin1String("setScanner")) {
        const QString name = readName();
        if (name.isEmpty()) return fail("JSON no name field");
        reply(netResultReply(processer->setScanner(name)));
    } else if (cmd == QLatin1String("run")) {
        reply(netResultReply(processer->run()));
    } else if (cmd == QLatin1String("stopRun")) {
        reply(netResultReply(processer->stopRun()));
    } else {
        // An unknown command closes the connection like malformed input.
        fail("JSON unknow cmd");
    }
}

// Only logs and calls the disconnect hook; it does not set abandoned, so each caller stops on its
// own after it.
void NetCmdStream::fail(const char* text) {
    LOGE("SOCK", "Socket read error: %s\n", text);
    if (hooks.disconnectPeer) hooks.disconnectPeer();
}

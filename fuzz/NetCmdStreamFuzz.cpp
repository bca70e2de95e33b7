// Feeds arbitrary bytes to one connection's request stream: the first byte
// picks the result code every operation returns, the next one how the rest
// is cut into reads. Every reply must be one of the few the protocol allows
// for that code, and the stream fed in pieces must do exactly what the same
// stream fed whole does: the same operations and replies in the same order,
// and a disconnection in both or in neither.

#include <QByteArray>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Log.h"
#include "NetCmdProcesser.h"
#include "NetCmdStream.h"
#include "NetReply.h"

namespace {

const std::vector<unsigned char> kJpeg = {0xff, 0xd8, 0xff, 0xd9};
const char kSnapshotName[] = "20240101_000000_000.jpg";
const QStringList kCameras = {QStringLiteral("USB \"cam\"")};

class FuzzProcesser : public NetCmdProcesser {
public:
    int32_t code = 0;
    std::vector<std::string> calls;

    int32_t setProductName(const QString& name) override {
        if (name.isEmpty()) std::abort();
        return record("setProductName:" + name.toStdString());
    }
    int32_t snap(std::vector<unsigned char>& jpeg) override {
        jpeg = kJpeg;
        return record("snap");
    }
    int32_t scan(TcpClient*) override { return record("scan"); }
    int32_t setScanner(const QString& description) override {
        if (description.isEmpty()) std::abort();
        return record("setScanner:" + description.toStdString());
    }
    int32_t run() override { return record("run"); }
    int32_t stopRun() override { return record("stopRun"); }
    int32_t snapToLocal(std::string& path) override {
        path = kSnapshotName;
        return record("snapToLocal");
    }

private:
    int32_t record(std::string call) {
        calls.push_back(std::move(call));
        return code;
    }
};

bool allowedReply(const QByteArray& reply, int32_t code) {
    if (reply == netResultReply(code) || reply == netCameraListReply(kCameras)) return true;
    if (code != NET_OK) return false;
    const QByteArray jpeg(reinterpret_cast<const char*>(kJpeg.data()), int(kJpeg.size()));
    return reply == netSnapshotReply(jpeg.toBase64()) ||
           reply == netSnapshotReply(QByteArray(kSnapshotName));
}

struct Run {
    FuzzProcesser processer;
    std::vector<QByteArray> replies;
    int disconnects = 0;
    NetCmdStream stream;

    explicit Run(int32_t code)
        : stream(&processer, nullptr,
                 NetCmdHooks{[this](const QByteArray& reply) {
                                 if (!allowedReply(reply, processer.code)) std::abort();
                                 replies.push_back(reply);
                             },
                             [this] { ++disconnects; }, [] { return kCameras; }, nullptr}) {
        processer.code = code;
    }

    void feed(const uint8_t* data, size_t size) {
        stream.receive(QByteArray(reinterpret_cast<const char*>(data), int(size)));
        if (stream.pendingBytes() < 0 || stream.pendingBytes() > NetCmdStream::kBufferLimit) {
            std::abort();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogLevel(LOG_FATAL + 1);  // protocol errors are expected by the thousand
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int32_t kCodes[] = {0, -1, -2, -3, -4, -5, 7};
    const int32_t code = kCodes[data[0] % 7];
    const size_t pieceSize = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    Run pieces(code);
    for (size_t at = 0; at < size; at += pieceSize) {
        pieces.feed(data + at, size - at < pieceSize ? size - at : pieceSize);
    }
    Run whole(code);
    whole.feed(data, size);

    if (pieces.processer.calls != whole.processer.calls || pieces.replies != whole.replies ||
        (pieces.disconnects > 0) != (whole.disconnects > 0) ||
        pieces.stream.pendingBytes() != whole.stream.pendingBytes()) {
        std::abort();
    }
    return 0;
}

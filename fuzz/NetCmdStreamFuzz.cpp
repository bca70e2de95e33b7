// Feeds arbitrary bytes to one connection's request stream: the first byte
// picks the result code every operation returns, the next ones how the rest
// is cut into reads. Checks that every reply is one of the protocol's forms.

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

namespace {

class FuzzProcesser : public NetCmdProcesser {
public:
    int32_t code = 0;
    int32_t setProductName(const QString& name) override {
        if (name.isEmpty()) std::abort();
        return code;
    }
    int32_t snap(std::vector<unsigned char>& jpeg) override {
        jpeg.assign({0xff, 0xd8, 0xff, 0xd9});
        return code;
    }
    int32_t scan(TcpClient*) override { return code; }
    int32_t setScanner(const QString& description) override {
        if (description.isEmpty()) std::abort();
        return code;
    }
    int32_t run() override { return code; }
    int32_t stopRun() override { return code; }
    int32_t snapToLocal(std::string& path) override {
        path = "20240101_000000_000.jpg";
        return code;
    }
};

bool plausibleReply(const QByteArray& reply) {
    return reply.startsWith("{\"result\":\"") || reply.startsWith("{\"data\":");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogLevel(LOG_FATAL + 1);  // protocol errors are expected by the thousand
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int32_t kCodes[] = {0, -1, -2, -3, -4, -5, 7};
    FuzzProcesser processer;
    processer.code = kCodes[data[0] % 7];
    const size_t pieceSize = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    int disconnects = 0;
    size_t replies = 0;
    NetCmdStream stream(&processer, nullptr,
                        NetCmdHooks{[&](const QByteArray& reply) {
                                        if (!plausibleReply(reply)) std::abort();
                                        ++replies;
                                    },
                                    [&] { ++disconnects; },
                                    [] { return QStringList{QStringLiteral("USB \"cam\"")}; }});
    for (size_t at = 0; at < size; at += pieceSize) {
        const size_t length = size - at < pieceSize ? size - at : pieceSize;
        stream.receive(QByteArray(reinterpret_cast<const char*>(data + at), int(length)));
        if (stream.pendingBytes() < 0 || stream.pendingBytes() > NetCmdStream::kBufferLimit) {
            std::abort();
        }
    }
    return 0;
}

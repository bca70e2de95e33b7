// Feeds arbitrary bytes to one connection's request stream: the first byte
// picks the result code every operation returns, the next one how the rest
// is cut into reads. Every reply must be one of the few the protocol allows
// for that code, and the stream fed in pieces must do exactly what the same
// stream fed whole does: the same operations and replies in the same order,
// and a disconnection in both or in neither.
//
// A reading of the JSON grammar written apart from the stream's scanner finds
// the first byte that no sequence of objects (with anything but braces
// between them) can continue with. The stream must fail at that very byte
// and not before; a stream without such a byte must never fail its framing.
// A framing failure is told from a failed command by its persistence: the
// framing stays stopped at the failing byte, so even an empty read fails
// again.

#include <QByteArray>
#include <QStringList>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

    // True when the framing has failed: it then fails again on every read.
    bool framingFailed() {
        const int before = disconnects;
        stream.receive(QByteArray());
        return disconnects > before;
    }

    void feed(const uint8_t* data, size_t size) {
        stream.receive(QByteArray(reinterpret_cast<const char*>(data), int(size)));
        if (stream.pendingBytes() < 0 || stream.pendingBytes() > NetCmdStream::kBufferLimit) {
            std::abort();
        }
    }
};

// The JSON grammar (RFC 8259) by recursive descent, nesting limited as the
// parser the server uses limits it.
class ReferenceGrammar {
public:
    static constexpr int kMaxDepth = 1024;

    ReferenceGrammar(const uint8_t* data, size_t size) : data(data), size(size) {}

    // Index of the first byte no valid stream continues with, or size.
    size_t firstInvalidByte() {
        while (at < size) {
            if (data[at] == '}') return at;
            if (data[at] != '{') {
                ++at;
                continue;
            }
            const Outcome outcome = container(1);
            if (outcome == Outcome::Bad) return at;
            if (outcome == Outcome::End) return size;
        }
        return size;
    }

private:
    // Bad leaves at on the offending byte; End means the bytes ran out first.
    enum class Outcome { Ok, Bad, End };

    static bool isDigit(int byte) { return byte >= '0' && byte <= '9'; }

    int peek() const { return at < size ? data[at] : -1; }

    void blanks() {
        while (at < size &&
               (data[at] == ' ' || data[at] == '\t' || data[at] == '\n' || data[at] == '\r')) {
            ++at;
        }
    }

    // Expects byte after blanks.
    Outcome expect(char byte) {
        blanks();
        if (at == size) return Outcome::End;
        if (data[at] != static_cast<uint8_t>(byte)) return Outcome::Bad;
        ++at;
        return Outcome::Ok;
    }

    // An object or array starting at the current byte, at nesting depth.
    Outcome container(int depth) {
        if (depth > kMaxDepth) return Outcome::Bad;
        const bool isObject = data[at] == '{';
        const char closing = isObject ? '}' : ']';
        ++at;
        blanks();
        if (at == size) return Outcome::End;
        if (data[at] == static_cast<uint8_t>(closing)) {
            ++at;
            return Outcome::Ok;
        }
        for (;;) {
            if (isObject) {
                blanks();
                if (at == size) return Outcome::End;
                if (data[at] != '"') return Outcome::Bad;
                Outcome outcome = string();
                if (outcome != Outcome::Ok) return outcome;
                outcome = expect(':');
                if (outcome != Outcome::Ok) return outcome;
            }
            const Outcome outcome = value(depth);
            if (outcome != Outcome::Ok) return outcome;
            blanks();
            if (at == size) return Outcome::End;
            if (data[at] == static_cast<uint8_t>(closing)) {
                ++at;
                return Outcome::Ok;
            }
            if (data[at] != ',') return Outcome::Bad;
            ++at;
        }
    }

    Outcome value(int depth) {
        blanks();
        const int byte = peek();
        if (byte < 0) return Outcome::End;
        if (byte == '{' || byte == '[') return container(depth + 1);
        if (byte == '"') return string();
        if (byte == '-' || isDigit(byte)) return number();
        if (byte == 't') return literal("true");
        if (byte == 'f') return literal("false");
        if (byte == 'n') return literal("null");
        return Outcome::Bad;
    }

    Outcome string() {
        ++at;
        for (;;) {
            const int byte = peek();
            if (byte < 0) return Outcome::End;
            if (byte < 0x20) return Outcome::Bad;
            ++at;
            if (byte == '"') return Outcome::Ok;
            if (byte != '\\') continue;
            const int escaped = peek();
            if (escaped < 0) return Outcome::End;
            if (escaped == 'u') {
                ++at;
                for (int digit = 0; digit < 4; ++digit) {
                    const int hex = peek();
                    if (hex < 0) return Outcome::End;
                    if (!std::isxdigit(hex)) return Outcome::Bad;
                    ++at;
                }
            } else if (escaped != 0 && std::strchr("\"\\/bfnrt", escaped)) {
                ++at;
            } else {
                return Outcome::Bad;
            }
        }
    }

    // One or more digits.
    Outcome digits() {
        if (peek() < 0) return Outcome::End;
        if (!isDigit(peek())) return Outcome::Bad;
        while (isDigit(peek())) ++at;
        return Outcome::Ok;
    }

    Outcome number() {
        if (peek() == '-') ++at;
        if (peek() == '0') {
            ++at;
        } else {
            const Outcome outcome = digits();
            if (outcome != Outcome::Ok) return outcome;
        }
        if (peek() == '.') {
            ++at;
            const Outcome outcome = digits();
            if (outcome != Outcome::Ok) return outcome;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at;
            if (peek() == '+' || peek() == '-') ++at;
            const Outcome outcome = digits();
            if (outcome != Outcome::Ok) return outcome;
        }
        return Outcome::Ok;
    }

    Outcome literal(const char* word) {
        for (; *word; ++word) {
            if (peek() < 0) return Outcome::End;
            if (peek() != static_cast<uint8_t>(*word)) return Outcome::Bad;
            ++at;
        }
        return Outcome::Ok;
    }

    const uint8_t* data;
    size_t size;
    size_t at = 0;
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

    const size_t invalidAt = ReferenceGrammar(data, size).firstInvalidByte();
    if (whole.framingFailed() != (invalidAt < size)) std::abort();
    if (invalidAt < size) {
        Run upToInvalid(code);
        upToInvalid.feed(data, invalidAt);
        if (upToInvalid.framingFailed()) std::abort();
        upToInvalid.feed(data + invalidAt, 1);
        if (!upToInvalid.framingFailed()) std::abort();
    }
    return 0;
}

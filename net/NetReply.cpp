/*
 * Builds the byte strings sent back for remote commands. The result and snapshot replies are
 * assembled by appending fixed pieces, while the camera list and scan replies go through
 * QJsonObject and toWire(), so their keys come out in the sorted order that object keeps. A code
 * maps to its PASS or FAIL word and its message through netResultWord and netResultMessage, which
 * both styles share.
 */
#include "NetReply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace {

// The JSON writer emits UTF-8; the wire carries the local 8-bit code page.
QByteArray toWire(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)).toLocal8Bit();
}

}  // namespace

const char* netResultWord(int32_t code) {
    return code == NET_OK ? "PASS" : "FAIL";
}

const char* netResultMessage(int32_t code) {
    switch (code) {
        case NET_OBJECT_GONE:
            return "Object gone";
        case NET_NOT_RUNNING:
            return "No running";
        case NET_ENCODE_FAILED:
            return "Failed to encode";
        case NET_PATTERN_MISMATCH:
            return "Regular expression mismatch";
        default:
            return "";
    }
}

QByteArray netResultReply(int32_t code) {
    // Example: code 7, not in the switch, yields FAIL with an empty message.
    QByteArray reply("{\"result\":\"");
    reply.append(netResultWord(code));
    reply.append("\",\"message\":\"");
    reply.append(netResultMessage(code));
    reply.append("\"}");
    return reply;
}

QByteArray netSnapshotReply(const QByteArray& data) {
    QByteArray reply;
    // The reserve covers the data plus the fixed wrapper text, so the three appends need no
    // reallocation.
    reply.reserve(data.size() + 256);
    reply.append("{\"result\":\"PASS\",\"message\":\"\",\"data\":\"");
    reply.append(data);
    reply.append("\"}");
    return reply;
}

QByteArray netCameraListReply(const QStringList& descriptions) {
    QJsonArray cameras;
    // Each description becomes an object with a single name key, in the list's order.
    for (const QString& description : descriptions) {
        QJsonObject camera;
        camera.insert(QStringLiteral("name"), description);
        cameras.append(camera);
    }
    QJsonObject reply;
    reply.insert(QStringLiteral("data"), cameras);
    reply.insert(QStringLiteral("message"), QString());
    reply.insert(QStringLiteral("result"), QStringLiteral("PASS"));
    return toWire(reply);
}

std::string joinRecTexts(const RecResult& result) {
    std::string joined;
    for (const RecText& piece : result.texts) {
        if (piece.text.empty()) continue;
        if (!joined.empty()) joined.push_back(' ');
        joined.append(piece.text);
    }
    return joined;
}

QByteArray netScanReply(int32_t status, const std::vector<RecResult>& results) {
    QJsonObject contents;
    for (const RecResult& result : results) {
        const std::string joined = joinRecTexts(result);
        // Keys are content plus the box id, e.g. box 3 gives content3. Keys sort as strings, so
        // content10 comes before content2.
        contents.insert(QStringLiteral("content%1").arg(result.boxId),
                        QString::fromLocal8Bit(joined.data(), int(joined.size())));
    }
    QJsonObject reply;
    reply.insert(QStringLiteral("data"), contents);
    // The status drives both word and message, e.g. -5 gives FAIL with "Regular expression
    // mismatch".
    reply.insert(QStringLiteral("message"), QString::fromLatin1(netResultMessage(status)));
    reply.insert(QStringLiteral("result"), QString::fromLatin1(netResultWord(status)));
    return toWire(reply);
}

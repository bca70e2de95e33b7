/*
 * Runs one Qt Modbus TCP server for a sheet. The constructor declares the four tables with the
 * sizes from modbusmap, installs a frame guard and connects dataWritten. publish copies a
 * ModbusRegisterMap into the input registers, discrete inputs and product register, with
 * publishing_ set so those writes are not taken as controller requests. Controller writes reach
 * onDataWritten: a rising coil becomes a trigger, run, stop or reset signal. A write to the
 * product register becomes productRequested, and the register is put back to the published value.
 * loadModbusSettings reads the [modbus] section of the config file.
 */
#include "SheetModbusServer.h"

#include <QHostAddress>
#include <QModbusTcpServer>
#include <QPointer>
#include <QTcpSocket>
#include <algorithm>

#include "Log.h"
#include "Profile.h"

using namespace modbusmap;

// Watches every connection's byte stream for frames that cannot be Modbus
// TCP (a protocol id other than 0, a length outside 2..254) and closes such
// a connection; the library itself would wait for bytes that never come.
// Its reading slot is connected before the library's, so it sees each
// chunk of bytes before the library takes them.
class ModbusFrameGuard : public QModbusTcpConnectionObserver {
public:
    bool acceptNewConnection(QTcpSocket* socket) override {
        // Each accepted socket gets its own parse state, parented to the socket so it is deleted
        // with it; every connection is accepted.
        auto* state = new StreamState(socket);
        QObject::connect(socket, &QTcpSocket::readyRead, state, [socket, state] {
            // peek leaves the bytes in the socket's buffer for the library's slot to read.
            const QByteArray bytes = socket->peek(socket->bytesAvailable());
            if (!state->feed(bytes)) {
                LOGW("MODB", "malformed Modbus TCP frame from %s, closing the connection\n",
                     socket->peerAddress().toString().toUtf8().constData());
                // The queued call may run after the socket is gone; the QPointer turns it into a
                // no-op then.
                QPointer<QTcpSocket> guarded(socket);
                // Not now: the library's own slot runs after this one.
                QMetaObject::invokeMethod(
                    socket,
                    [guarded] {
                        if (guarded) guarded->abort();
                    },
                    Qt::QueuedConnection);
            }
        });
        return true;
    }

private:
    // Tracks where the stream stands between chunks: collecting the 7-byte MBAP header, or
    // skipping bodyLeft bytes of PDU. A header split across reads is still parsed, and once valid
    // is false it stays false for that connection.
    struct StreamState : QObject {
        explicit StreamState(QObject* parent) : QObject(parent) {}
        bool feed(const QByteArray& bytes) {
            for (int i = 0; i < bytes.size() && valid; ++i) {
                if (bodyLeft > 0) {
                    // The rest of the body in this chunk is skipped at once; take - 1 because the
                    // loop's ++i adds the last one.
                    const int take = std::min(bodyLeft, bytes.size() - i);
                    bodyLeft -= take;
                    i += take - 1;
                    continue;
                }
                header[headerHave++] = static_cast<unsigned char>(bytes[i]);
                if (headerHave < 7) continue;
                headerHave = 0;
                const int protocol = header[2] << 8 | header[3];
                const int length = header[4] << 8 | header[5];
                // The length field counts the unit id plus the PDU. A read-holding-registers
                // request has length 6 (unit, function, address and count), which leaves 5 body
                // bytes.
                if (protocol != 0 || length < 2 || length > 254) valid = false;
                bodyLeft = length - 1;  // the unit id was part of the header
            }
            return valid;
        }
        unsigned char header[7] = {};
        int headerHave = 0;
        int bodyLeft = 0;
        bool valid = true;
    };
};

namespace {

// Serves the functions the map needs and answers every other one with
// "illegal function" under its own function code.
class StationModbusTcpServer : public QModbusTcpServer {
public:
    using QModbusTcpServer::QModbusTcpServer;

protected:
    // The library's handling is used only for the ten functions below; any other code gets an
    // IllegalFunction exception response without reaching it.
    QModbusResponse processRequest(const QModbusPdu& request) override {
        switch (request.functionCode()) {
            case QModbusPdu::ReadCoils:
            case QModbusPdu::ReadDiscreteInputs:
            case QModbusPdu::ReadHoldingRegisters:
            case QModbusPdu::ReadInputRegisters:
            case QModbusPdu::WriteSingleCoil:
            case QModbusPdu::WriteSingleRegister:
            case QModbusPdu::WriteMultipleCoils:
            case QModbusPdu::WriteMultipleRegisters:
            case QModbusPdu::MaskWriteRegister:
            case QModbusPdu::ReadWriteMultipleRegisters:
                return QModbusTcpServer::processRequest(request);
            default:
                return QModbusExceptionResponse(request.functionCode(),
                                                QModbusExceptionResponse::IllegalFunction);
        }
    }
};

}  // namespace

ModbusSettings loadModbusSettings(const std::string& path) {
    ModbusSettings s;
    // A missing or empty key quietly gives the fallback. Text that is not wholly a decimal number,
    // like "502x", or a value outside low..high logs a warning and also gives the fallback.
    auto readInt = [&](const char* key, int fallback, int low, int high) {
        char text[64] = {};
        if (!profileGetString("modbus", key, "", text, sizeof text, path.c_str(), true) || !text[0])
            return fallback;
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end == text || *end != '\0' || value < low || value > high) {
            LOGW("MODB", "[modbus] %s %s out of range %d..%d, using %d\n", key, text, low, high,
                 fallback);
            return fallback;
        }
        return static_cast<int>(value);
    };
    // Port 0, the default, leaves Modbus off: SheetLineLink starts a server only for a port above
    // 0. The unit defaults to 1, within 0..247.
    s.port = readInt("port", 0, 0, 65535);
    s.unit = readInt("unit", 1, 0, 247);
    char bind[256] = {};
    // Defaults to the loopback address; an empty value leaves s.bind at the struct's own default.
    profileGetString("modbus", "bind", "127.0.0.1", bind, sizeof bind, path.c_str(), true);
    if (bind[0]) s.bind = QString::fromUtf8(bind);
    return s;
}

SheetModbusServer::SheetModbusServer(QObject* parent)
    : QObject(parent), server_(new StationModbusTcpServer(this)), coils_(kCoilCount, false) {
    // The server owns its observer.
    server_->installConnectionObserver(new ModbusFrameGuard);
    // Every table starts at address 0, with the counts from modbusmap.
    QModbusDataUnitMap tables;
    tables.insert(QModbusDataUnit::Coils, QModbusDataUnit(QModbusDataUnit::Coils, 0, kCoilCount));
    tables.insert(QModbusDataUnit::DiscreteInputs,
                  QModbusDataUnit(QModbusDataUnit::DiscreteInputs, 0, kInputCount));
    tables.insert(QModbusDataUnit::InputRegisters,
                  QModbusDataUnit(QModbusDataUnit::InputRegisters, 0, kInputRegisterCount));
    tables.insert(QModbusDataUnit::HoldingRegisters,
                  QModbusDataUnit(QModbusDataUnit::HoldingRegisters, 0, kHoldingCount));
    server_->setMap(tables);
    // setData raises dataWritten as well as client writes do, which is why publish and the product
    // write-back set publishing_.
    connect(server_, &QModbusServer::dataWritten, this, &SheetModbusServer::onDataWritten);
}

SheetModbusServer::~SheetModbusServer() {
    // Stops listening and closes the server's connections before the object goes.
    server_->disconnectDevice();
}

bool SheetModbusServer::start(const QString& bind, quint16 port, int unit) {
    server_->setConnectionParameter(QModbusDevice::NetworkAddressParameter, bind);
    server_->setConnectionParameter(QModbusDevice::NetworkPortParameter, port);
    // The unit is the server address the library answers to on requests.
    server_->setServerAddress(unit);
    if (!server_->connectDevice()) {
        LOGE("MODB", "Modbus server cannot listen on %s:%u: %s\n", bind.toUtf8().constData(), port,
             server_->errorString().toUtf8().constData());
        return false;
    }
    LOGP("MODB", "Modbus server on %s:%u, unit %d\n", bind.toUtf8().constData(), port, unit);
    return true;
}

bool SheetModbusServer::listening() const {
    return server_->state() == QModbusDevice::ConnectedState;
}

void SheetModbusServer::publish(const ModbusRegisterMap& map) {
    // The dataWritten signals from the setData calls below arrive while this flag is set, and
    // onDataWritten ignores them.
    publishing_ = true;
    const auto& registers = map.inputRegisters();
    QModbusDataUnit inputs(QModbusDataUnit::InputRegisters, 0,
                           QVector<quint16>(registers.begin(), registers.end()));
    server_->setData(inputs);
    const auto& bits = map.discreteInputs();
    QModbusDataUnit discrete(QModbusDataUnit::DiscreteInputs, 0, kInputCount);
    // Each bool goes in as 0 or 1.
    for (int i = 0; i < kInputCount; ++i) discrete.setValue(i, bits[i] ? 1 : 0);
    server_->setData(discrete);
    // Kept so a controller's write to the product register can be undone in onDataWritten.
    publishedProduct_ = map.holdingRegisters()[kHoldProduct];
    server_->setData(QModbusDataUnit::HoldingRegisters, kHoldProduct, publishedProduct_);
    publishing_ = false;
}

void SheetModbusServer::onDataWritten(QModbusDataUnit::RegisterType table, int address, int size) {
    if (publishing_) return;
    if (table == QModbusDataUnit::Coils) {
        // Only addresses inside the coil table are handled. A coil held at 1 acts once: writes of
        // 1, 1, 0, 1 give signals on the first and fourth only.
        for (int a = address; a < address + size && a < kCoilCount; ++a) {
            if (a < 0) continue;
            quint16 value = 0;
            server_->data(QModbusDataUnit::Coils, static_cast<quint16>(a), &value);
            const bool now = value != 0;
            const bool rising = now && !coils_[a];
            // Stored even when not rising, so a write of 0 re-arms the coil for the next edge.
            coils_[a] = now;
            if (!rising) continue;
            switch (a) {
                case kCoilTrigger:
                    emit triggerRequested();
                    break;
                case kCoilRun:
                    emit runRequested();
                    break;
                case kCoilStop:
                    emit stopRequested();
                    break;
                case kCoilReset:
                    emit resetRequested();
                    break;
                default:
                    break;
            }
        }
    } else if (table == QModbusDataUnit::HoldingRegisters && address <= kHoldProduct &&
               kHoldProduct < address + size) {
        quint16 value = 0;
        server_->data(QModbusDataUnit::HoldingRegisters, kHoldProduct, &value);
        // The register reads back the current product; the request may fail.
        publishing_ = true;
        server_->setData(QModbusDataUnit::HoldingRegisters, kHoldProduct, publishedProduct_);
        publishing_ = false;
        // The written value is passed on as it is; the sheet decides whether that product number
        // exists.
        emit productRequested(value);
    }
}

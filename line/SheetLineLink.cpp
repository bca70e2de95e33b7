/*
 * Keeps the process-wide LineServices pointer and, for each sheet, its reporter and an optional
 * Modbus server fed from a ModbusRegisterMap. A QTimer fires every kHeartbeatMs to run the
 * reporter's heartbeat and refresh the register counters. Calls from the sheet about product, run
 * state, results and queued triggers update the map, and publishMap then copies it into the
 * server. Without a server, most of these calls return early or only reach the reporter. The
 * server's requests come back out as this object's signals.
 */
#include "SheetLineLink.h"

#include <QTimer>

#include "LineServices.h"
#include "Log.h"
#include "SheetModbusServer.h"

namespace {
// Atomic, so a thread other than the one that set it reads the pointer without a data race.
std::atomic<LineServices*> installedServices{nullptr};
}

LineServices* lineServices() {
    return installedServices.load();
}
void setLineServices(LineServices* services) {
    installedServices.store(services);
}

SheetLineLink::SheetLineLink(LineServices* services, uint16_t port, int position, QObject* parent)
    : QObject(parent),
      reporter_(std::make_unique<SheetReporter>(services, port, position)),
      heartbeat_(new QTimer(this)) {
    heartbeat_->setInterval(kHeartbeatMs);
    // The heartbeat runs first, so publishMap's counter snapshot comes after the reporter has
    // taken in the publisher's and archive's drops.
    connect(heartbeat_, &QTimer::timeout, this, [this] {
        reporter_->heartbeat();
        publishMap();
    });
    heartbeat_->start();

    if (services && services->modbus().port > 0) {
        const ModbusSettings& settings = services->modbus();
        // Each sheet listens on its own port: the configured base plus its position, a negative
        // position counting as 0; base 5020 at position 2 gives 5022.
        const int modbusPort = settings.port + std::max(0, position);
        // Out of range, no server is made: modbusPort_ stays 0 and modbusListening returns false.
        if (modbusPort > 65535) {
            LOGE("MODB", "Modbus port %d of the sheet on %u is out of range\n", modbusPort, port);
            return;
        }
        modbusPort_ = static_cast<uint16_t>(modbusPort);
        modbus_ = std::make_unique<SheetModbusServer>();
        connect(modbus_.get(), &SheetModbusServer::triggerRequested, this,
                &SheetLineLink::modbusTrigger);
        connect(modbus_.get(), &SheetModbusServer::runRequested, this, &SheetLineLink::modbusRun);
        connect(modbus_.get(), &SheetModbusServer::stopRequested, this, &SheetLineLink::modbusStop);
        connect(modbus_.get(), &SheetModbusServer::resetRequested, this,
                &SheetLineLink::resetStats);
        connect(modbus_.get(), &SheetModbusServer::productRequested, this,
                &SheetLineLink::modbusProduct);
        LOGP("MODB", "sheet on TCP port %u: Modbus port %u\n", port, modbusPort_);
        // A server that cannot listen is dropped, so later calls stop at their !modbus_ check;
        // otherwise publishMap fills its tables with the current state at once.
        if (!modbus_->start(settings.bind, modbusPort_, settings.unit)) modbus_.reset();
        publishMap();
    }
}

SheetLineLink::~SheetLineLink() = default;

TcpClient* SheetLineLink::modbusRequester() const {
    // The address of a member of this object: no connection can have it.
    return reinterpret_cast<TcpClient*>(const_cast<char*>(&requesterToken_));
}

bool SheetLineLink::modbusListening() const {
    return modbus_ && modbus_->listening();
}

void SheetLineLink::publishMap() {
    if (!modbus_) return;
    // The counters are refreshed on every publish, so any change the controller sees carries
    // current PASS, FAIL, no-read and dropped counts.
    map_.applyCounters(reporter_->stats()->snapshot().sinceStart);
    modbus_->publish(map_);
}

void SheetLineLink::productChanged(const ProductConfig& product, int index) {
    reporter_->setProduct(product);
    map_.setProduct(index);
    publishMap();
}

void SheetLineLink::runStateChanged(bool running, const QString& source) {
    reporter_->setRunning(running, source.toStdString());
    map_.setRunning(running);
    publishMap();
}

void SheetLineLink::resultListShown(const std::vector<RecResult>& results,
                                    const std::vector<std::string>& patterns, int waitingTriggers) {
    if (!modbus_) return;
    // The record is only used for the map, which reads its status, cycle time and boxes, so no
    // product name is needed.
    InspectionRecord record = makeInspectionRecord(results, patterns, std::string());
    // The result list carries no cycle time; the reporter's value from its last inspected frame is
    // used instead.
    record.cycleMs = reporter_->lastCycleMs();
    map_.applyResult(record);
    // Busy stays set while further Modbus triggers are still waiting.
    map_.setBusy(waitingTriggers > 0);
    publishMap();
}

void SheetLineLink::triggerQueued(int waitingTriggers) {
    if (!modbus_) return;
    map_.setBusy(waitingTriggers > 0);
    publishMap();
}

void SheetLineLink::triggersEndedWithoutResult(int32_t status) {
    if (!modbus_) return;
    // The status register holds a signed 16-bit value, so the status is narrowed first.
    map_.applyNoResult(static_cast<int16_t>(status));
    map_.setBusy(false);
    publishMap();
}

QByteArray SheetLineLink::statsReply() {
    const std::string reply = reporter_->statsReply();
    return QByteArray(reply.data(), static_cast<int>(reply.size()));
}

void SheetLineLink::resetStats() {
    reporter_->resetStats();
    publishMap();
}

#pragma once

// Joins one sheet to the line services on the GUI thread: owns the sheet's
// reporter (counters, broker, archive, web view) and, when Modbus is
// configured, its Modbus server and register map. The sheet tells it what
// changes; it tells the sheet what a controller asks for over Modbus.

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "ModbusRegisterMap.h"
#include "RecResult.h"
#include "SheetReporter.h"

class LineServices;
class SheetModbusServer;
class QTimer;
class TcpClient;

// The station's services, set once at start-up (null: none configured).
LineServices* lineServices();
void setLineServices(LineServices* services);

class SheetLineLink : public QObject {
    Q_OBJECT
public:
    static constexpr int kHeartbeatMs = 10000;

    SheetLineLink(LineServices* services, uint16_t port, int position, QObject* parent = nullptr);
    ~SheetLineLink() override;

    SheetReporter& reporter() { return *reporter_; }

    // The handle that stands for "a Modbus trigger" in the sheet's queue of
    // waiting scans: never a real client, only compared.
    TcpClient* modbusRequester() const;
    bool modbusListening() const;
    uint16_t modbusPort() const { return modbusPort_; }

    void productChanged(const ProductConfig& product, int index);
    void runStateChanged(bool running, const QString& source);
    // A result list reached the sheet; waitingTriggers Modbus triggers are
    // still queued after it.
    void resultListShown(const std::vector<RecResult>& results,
                         const std::vector<std::string>& patterns, int waitingTriggers);
    // A Modbus trigger was queued.
    void triggerQueued(int waitingTriggers);
    // Waiting Modbus triggers ended without a result (the sheet stopped).
    void triggersEndedWithoutResult(int32_t status);

    QByteArray statsReply();
    void resetStats();

signals:
    void modbusTrigger();
    void modbusRun();
    void modbusStop();
    void modbusProduct(int index);

private:
    void publishMap();

    std::unique_ptr<SheetReporter> reporter_;
    std::unique_ptr<SheetModbusServer> modbus_;
    ModbusRegisterMap map_;
    QTimer* heartbeat_;
    uint16_t modbusPort_ = 0;
    char requesterToken_ = 0;
};

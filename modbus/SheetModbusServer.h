#pragma once

// The Modbus TCP server of one sheet (Qt SerialBus, on the GUI thread's
// event loop, like the sheet's JSON server): answers reads from the register
// map the sheet last published, and turns a controller's writes into
// requests: a rising edge of a coil, a product number in the holding
// register. Addresses outside the map are answered with "illegal data
// address", unknown functions with "illegal function", by the library.

#include <QModbusDataUnit>
#include <QObject>
#include <QString>
#include <QVector>

#include "ModbusRegisterMap.h"

class QModbusTcpServer;

struct ModbusSettings {
    int port = 0;  // 0: off; sheet N listens on port + N
    QString bind = QStringLiteral("127.0.0.1");
    int unit = 1;
};

// [modbus] port, bind and unit from the station's configuration, range-checked.
ModbusSettings loadModbusSettings(const std::string& configPath);

class SheetModbusServer : public QObject {
    Q_OBJECT
public:
    explicit SheetModbusServer(QObject* parent = nullptr);
    ~SheetModbusServer() override;

    // Listens; false (logged) when the address cannot be bound.
    bool start(const QString& bind, quint16 port, int unit);
    bool listening() const;

    // Copies the map into the tables clients read.
    void publish(const ModbusRegisterMap& map);

signals:
    void triggerRequested();
    void runRequested();
    void stopRequested();
    void resetRequested();
    void productRequested(int index);

private slots:
    void onDataWritten(QModbusDataUnit::RegisterType table, int address, int size);

private:
    QModbusTcpServer* server_;
    QVector<bool> coils_;  // last values seen, for edges
    bool publishing_ = false;
    uint16_t publishedProduct_ = 0;
};

#pragma once

// The station-wide services every sheet reports to, each off unless
// configured: the MQTT publisher, the image archive, the web view (with the
// board the sheets publish their views on) and the Modbus settings. Made
// once at start-up from rec.s; the sheets hold a pointer and never own it.

#include <memory>
#include <string>

#include "ImageArchive.h"
#include "MqttPublisher.h"
#include "SheetBoard.h"
#include "SheetModbusServer.h"
#include "StationWebServer.h"

class LineServices {
public:
    // Reads [mqtt], [archive], [web] and [modbus] from configPath and starts
    // what is configured. Nothing here can stop the station from starting:
    // failures are logged and the service stays off.
    LineServices(const std::string& configPath, const std::string& appDirectory);
    ~LineServices();

    LineServices(const LineServices&) = delete;
    LineServices& operator=(const LineServices&) = delete;

    // Each may be null (off).
    MqttPublisher* publisher() { return publisher_.get(); }
    ImageArchive* archive() { return archive_.get(); }
    StationWebServer* webServer() { return web_.get(); }
    SheetBoard& board() { return board_; }
    const ModbusSettings& modbus() const { return modbus_; }
    const std::string& station() const { return station_; }

private:
    std::string station_;
    SheetBoard board_;
    std::unique_ptr<MqttPublisher> publisher_;
    std::unique_ptr<ImageArchive> archive_;
    std::unique_ptr<StationWebServer> web_;
    ModbusSettings modbus_;
};

/*
 * Builds the station's services from one config file. It sets the station name, then the MQTT
 * publisher, image archive and web view, each started at once and reset to null if start fails.
 * Last it reads the Modbus settings, which are only stored here.
 */
#include "LineServices.h"

#include <unistd.h>

#include "Log.h"

namespace {

std::string hostName() {
    char name[256] = {};
    // Falls back to "station" when gethostname fails or leaves the name empty; passing one byte
    // less than the buffer keeps a terminating zero even when the name is cut.
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "station";
    return name;
}

}  // namespace

LineServices::LineServices(const std::string& configPath, const std::string& appDirectory) {
    const MqttSettings mqtt = loadMqttSettings(configPath);
    station_ = mqtt.station.empty() ? hostName() : mqtt.station;
    if (mqtt.enabled()) {
        publisher_ = std::make_unique<MqttPublisher>(mqtt);
        if (!publisher_->start()) publisher_.reset();
    }
    const ArchiveSettings archive = loadArchiveSettings(configPath, appDirectory);
    if (archive.mode != ArchiveMode::Off) {
        archive_ = std::make_unique<ImageArchive>(archive, appDirectory);
        if (!archive_->start()) archive_.reset();
    }
    const WebSettings web = loadWebSettings(configPath);
    // A port of 0 or below leaves the web view off and web_ null.
    if (web.port > 0) {
        web_ = std::make_unique<StationWebServer>(board_, station_);
        if (!web_->start(web.bind, web.port)) web_.reset();
    }
    modbus_ = loadModbusSettings(configPath);
}

LineServices::~LineServices() {
    // The web view reads the board; it goes first.
    web_.reset();
    archive_.reset();
    publisher_.reset();
}

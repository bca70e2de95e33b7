#pragma once

// Surroundings for sheet tests: a stand-in for the main window, a presenter
// that records operator messages, a station reset to a known configuration,
// a line controller on a loopback connection, and a hand-fed image source.

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "Log.h"
#include "OperatorMessages.h"
#include "RecognizerDoubles.h"
#include "RecognizerWidget.h"
#include "SheetHost.h"
#include "TestSupport.h"

namespace sheettest {

constexpr int kTimeoutMs = 30000;

// Runs the event loop until condition holds or the timeout passes.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kTimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QTest::qWait(2);
    }
    return true;
}

// The main window as far as its sheets see it.
class FakeHost : public SheetHost {
public:
    std::vector<RecognizerWidget*> sheets;

    bool isCameraInUse(RecognizerWidget* caller, int index) override {
        return std::any_of(sheets.begin(), sheets.end(), [&](RecognizerWidget* sheet) {
            return sheet != caller && sheet->isCameraRunning(index);
        });
    }
    void broadcastProductAdded(RecognizerWidget* caller, const ProductConfig& product) override {
        for (RecognizerWidget* sheet : sheets) {
            if (sheet != caller)
                sheet->appendProductName(QString::fromLocal8Bit(product.name.c_str()));
        }
    }
    bool releaseProduct(RecognizerWidget* caller, const QString& name) override {
        const std::string bytes = name.toLocal8Bit().toStdString();
        for (RecognizerWidget* sheet : sheets) {
            if (sheet != caller && sheet->currentProduct().name == bytes) return false;
        }
        for (RecognizerWidget* sheet : sheets) {
            if (sheet != caller) sheet->removeProductName(name);
        }
        return true;
    }
    void reloadOtherSheets(RecognizerWidget* caller) override {
        ++reloads;
        for (RecognizerWidget* sheet : sheets) {
            if (sheet != caller) sheet->reloadBoxes();
        }
    }
    int reloads = 0;
};

// Records every message instead of showing it.
class RecordingMessages : public OperatorMessages {
public:
    RecordingMessages() { setOperatorMessages(this); }
    ~RecordingMessages() override { setOperatorMessages(nullptr); }
    void information(QWidget*, const QString& title, const QString& text) override {
        titles.append(title);
        texts.append(text);
    }
    bool askYesNo(QWidget*, const QString&, const QString& text) override {
        texts.append(text);
        return false;
    }
    QStringList titles;
    QStringList texts;
};

inline std::string appPath(const std::string& relative) {
    return testsupport::appDirectory() + "/" + relative;
}

// A station with no rec.s, no images and no reference images, and the given
// capture type; everything else at its defaults.
inline GlobalSettings& resetStation(int captureType = CAPTURE_DIR_LOOP) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    const std::string home = testsupport::appDirectory();
    fs::remove(home + "/rec.s", ignored);
    for (const char* dir : {"/images", "/refimg", "/snapshot", "/other"}) {
        fs::remove_all(home + dir, ignored);
    }
    fs::create_directories(home + "/refimg");
    for (const auto& entry : fs::directory_iterator(home)) {
        if (entry.path().extension() == ".jpg") fs::remove(entry.path(), ignored);
    }
    ConfigStore& store = ConfigStore::instance();
    store.setConfigPath(std::string());
    store.settings() = GlobalSettings();
    store.settings().captureType = captureType;
    store.settings().rate = 10;
    store.settings().ocr = 0;
    return store.settings();
}

inline void makeImageFolders(const std::vector<std::string>& relative) {
    for (const std::string& dir : relative) std::filesystem::create_directories(appPath(dir));
}

// A port that is free at the moment of asking.
inline uint16_t freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A line controller on the other end of one connection.
class Peer {
public:
    explicit Peer(uint16_t port) {
        QObject::connect(&socket, &QTcpSocket::readyRead,
                         [this] { received.append(socket.readAll()); });
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }
    bool connected() {
        return waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    bool receivedAtLeast(int size) {
        return waitUntil([&] { return received.size() >= size; });
    }
    // Sends one request and waits for a reply of at least one byte more.
    QByteArray request(const QByteArray& bytes) {
        const int before = received.size();
        send(bytes);
        if (!receivedAtLeast(before + 1)) return QByteArray();
        // A reply is written at once; let the rest of it arrive.
        QTest::qWait(20);
        return received.mid(before);
    }
    QTcpSocket socket;
    QByteArray received;
};

// Installs a hand-fed source and a barcode group that reads `text` in every
// barcode box into a sheet that has not started yet.
struct FedSheet {
    doubles::ManualSource* source = nullptr;
    int sourcesMade = 0;

    void install(RecognizerWidget& sheet, const std::string& text = "ABC-123") {
        RecognizerFactories factories;
        factories.source = [this](void* owner, FrameCallback callback, uint32_t rate) {
            auto made = std::make_unique<doubles::ManualSource>(owner, callback, rate);
            source = made.get();
            ++sourcesMade;
            return made;
        };
        factories.barcodeGroup = [text](void* owner, BarcodeScanCallback callback) {
            return doubles::groupWith(owner, callback,
                                      std::make_unique<doubles::ConstantScanner>(text));
        };
        factories.ocrEngine = [](void* owner, OcrCallback callback) {
            return std::make_unique<doubles::FakeOcr>(owner, callback);
        };
        sheet.recognizer()->setFactories(std::move(factories));
    }
    void deliver(const cv::Mat& frame, const std::string& name = "frame") {
        ASSERT_NE(source, nullptr);
        source->deliver(frame, name);
    }
};

inline cv::Mat greyFrame(int width = 640, int height = 480) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(120, 130, 140));
}

inline BoxConfig rectBox(int number, BoxType type, int x, int y, int w, int h, float scale = 1.0f,
                         int param = 0) {
    BoxConfig box;
    box.number = number;
    box.type = type;
    box.scale = scale;
    box.param = param;
    box.points = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    return box;
}

}  // namespace sheettest

#pragma once

// A NetCmdProcesser that records every call and answers with chosen codes.

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "NetCmdProcesser.h"

class FakeProcesser : public NetCmdProcesser {
public:
    int32_t setProductName(const QString& name) override {
        return record("setProductName:" + name.toStdString());
    }
    int32_t snap(std::vector<unsigned char>& jpeg) override {
        jpeg = snapBytes;
        return record("snap");
    }
    int32_t scan(TcpClient* client) override {
        scanRequesters.push_back(client);
        return record("scan");
    }
    int32_t setScanner(const QString& description) override {
        return record("setScanner:" + description.toStdString());
    }
    int32_t run() override {
        const int32_t code = record("run");
        // Runs once, so that a hook feeding more commands cannot recurse.
        if (duringRun) std::exchange(duringRun, nullptr)();
        return code;
    }
    int32_t stopRun() override { return record("stopRun"); }
    int32_t snapToLocal(std::string& path) override {
        path = snapFileName;
        return record("snapToLocal");
    }

    // Code returned by an operation, by its name; 0 when not set.
    std::map<std::string, int32_t> codes;
    std::vector<unsigned char> snapBytes;
    std::string snapFileName;
    // Called inside the next "run", after it has been recorded: what an
    // operation showing a message box lets happen meanwhile.
    std::function<void()> duringRun;

    std::vector<std::string> calls;
    std::vector<TcpClient*> scanRequesters;

private:
    int32_t record(const std::string& call) {
        calls.push_back(call);
        const auto colon = call.find(':');
        const auto found = codes.find(call.substr(0, colon));
        return found == codes.end() ? 0 : found->second;
    }
};

#pragma once

// The register map a line controller reads and writes over Modbus TCP. Plain
// data: the sheet fills it from its results and counters, the server copies
// it into the protocol's tables. Addresses are zero-based protocol
// addresses (a PLC that counts from 1 adds 1).
//
// Coils (FC 1, 5, 15; the PLC writes, a rising edge acts):
//   0 trigger (one inspection, like a TCP "scan"), 1 run, 2 stop, 3 reset counters
// Discrete inputs (FC 2):
//   0 running, 1 busy (a triggered inspection in flight), 2 result PASS,
//   3 result FAIL, 4 no result or error
// Input registers (FC 4):
//   0 result sequence (+1 per result list, wraps at 65535)
//   1 status (signed: 0 PASS, -5 mismatch, -3 not running, ...)
//   2 number of boxes in the result list (at most 32 reported)
//   3 cycle time in ms (saturates at 65535)
//   4-5 PASS count, 6-7 FAIL count, 8-9 no-read count, 10-11 dropped count:
//       32-bit unsigned, high word first
//   16-47 per box position: 0 none, 1 Yes, 2 No, 3 Empty (no pattern)
//   100 + 40 * i (box position i, 0 to 31): +0 box id, +1 text length in
//       bytes (before any cut), +2 flags (bit 0: text cut), +3 to +34 the
//       first 64 bytes of the UTF-8 text, two per register, first byte in
//       the high half; unused bytes are 0
// Holding registers (FC 3, 6, 16):
//   0 product number (0-based position): write to select, read back the current one

#include <cstdint>
#include <string>
#include <vector>

#include "InspectionRecord.h"
#include "SheetStats.h"

namespace modbusmap {
constexpr uint16_t kCoilTrigger = 0;
constexpr uint16_t kCoilRun = 1;
constexpr uint16_t kCoilStop = 2;
constexpr uint16_t kCoilReset = 3;
constexpr uint16_t kCoilCount = 4;

constexpr uint16_t kInputRunning = 0;
constexpr uint16_t kInputBusy = 1;
constexpr uint16_t kInputPass = 2;
constexpr uint16_t kInputFail = 3;
constexpr uint16_t kInputNoResult = 4;
constexpr uint16_t kInputCount = 5;

constexpr uint16_t kRegSequence = 0;
constexpr uint16_t kRegStatus = 1;
constexpr uint16_t kRegBoxCount = 2;
constexpr uint16_t kRegCycleMs = 3;
constexpr uint16_t kRegPassCount = 4;
constexpr uint16_t kRegFailCount = 6;
constexpr uint16_t kRegNoReadCount = 8;
constexpr uint16_t kRegDroppedCount = 10;
constexpr uint16_t kRegMatchBase = 16;
constexpr uint16_t kRegBoxBase = 100;
constexpr uint16_t kBoxBlock = 40;
constexpr uint16_t kMaxBoxes = 32;
constexpr uint16_t kTextBytes = 64;
constexpr uint16_t kInputRegisterCount = kRegBoxBase + kBoxBlock * kMaxBoxes;

constexpr uint16_t kHoldProduct = 0;
constexpr uint16_t kHoldingCount = 1;
}  // namespace modbusmap

class ModbusRegisterMap {
public:
    ModbusRegisterMap();

    // A result list: the sequence moves on, status, PASS/FAIL bits, boxes.
    void applyResult(const InspectionRecord& record);
    // A triggered inspection that ends without a result (the sheet stopped):
    // the sequence moves on, the no-result bit is set, no boxes.
    void applyNoResult(int16_t status);
    void applyCounters(const StatsCounters& counters);
    void setRunning(bool running) { inputs_[modbusmap::kInputRunning] = running; }
    void setBusy(bool busy) { inputs_[modbusmap::kInputBusy] = busy; }
    void setProduct(int index) {
        holding_[modbusmap::kHoldProduct] = static_cast<uint16_t>(index < 0 ? 0 : index);
    }

    const std::vector<uint16_t>& inputRegisters() const { return registers_; }
    const std::vector<bool>& discreteInputs() const { return inputs_; }
    const std::vector<uint16_t>& holdingRegisters() const { return holding_; }
    uint16_t sequence() const { return registers_[modbusmap::kRegSequence]; }

    // The text of box position i as a controller decodes it from the
    // registers (tests, tools).
    static std::string decodeBoxText(const std::vector<uint16_t>& registers, int position);

private:
    void clearBoxes();

    std::vector<uint16_t> registers_;
    std::vector<bool> inputs_;
    std::vector<uint16_t> holding_;
};

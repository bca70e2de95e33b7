/*
 * Fills the Modbus tables laid out in the header. Their sizes are fixed at construction: 1380
 * input registers (100 + 40*32), 5 discrete inputs and 1 holding register. applyResult and
 * applyNoResult both clear the box area and advance the sequence, so a controller that watches
 * register 0 sees each new outcome. applyCounters writes the counters on its own, and
 * decodeBoxText reads box text back the way a controller would.
 */
#include "ModbusRegisterMap.h"

#include <algorithm>
#include <cmath>

using namespace modbusmap;

ModbusRegisterMap::ModbusRegisterMap()
    : registers_(kInputRegisterCount, 0), inputs_(kInputCount, false), holding_(kHoldingCount, 0) {}

void ModbusRegisterMap::clearBoxes() {
    // Zeroes everything from register 16 on: the match states, the unused gap up to 99 and every
    // box block. The counters in 4 to 11 are left as they are.
    std::fill(registers_.begin() + kRegMatchBase, registers_.end(), 0);
    registers_[kRegBoxCount] = 0;
}

void ModbusRegisterMap::applyResult(const InspectionRecord& record) {
    clearBoxes();
    // A 16-bit counter, so it wraps from 65535 to 0.
    ++registers_[kRegSequence];
    // The status is clamped to the int16 range and stored as its bit pattern; -5 becomes 0xFFFB
    // (65531).
    registers_[kRegStatus] = static_cast<uint16_t>(static_cast<int16_t>(
        std::max<int32_t>(INT16_MIN, std::min<int32_t>(INT16_MAX, record.status))));
    // NaN or infinite cycle times become 0; others are rounded and held to 0..65535, so 12.6 ms
    // gives 13.
    const double cycle = std::isfinite(record.cycleMs) ? std::round(record.cycleMs) : 0.0;
    registers_[kRegCycleMs] = static_cast<uint16_t>(std::min(65535.0, std::max(0.0, cycle)));
    // Only the first 32 boxes are written, and the box count register holds the number written.
    const std::size_t count = std::min<std::size_t>(record.boxes.size(), kMaxBoxes);
    registers_[kRegBoxCount] = static_cast<uint16_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const InspectionBox& box = record.boxes[i];
        // Any match state other than Yes or No is reported as 3.
        uint16_t state = 3;
        if (box.match == MatchState::Yes) state = 1;
        if (box.match == MatchState::No) state = 2;
        registers_[kRegMatchBase + i] = state;
        // Box position 2 starts at 100 + 40*2 = 180.
        const std::size_t base = kRegBoxBase + kBoxBlock * i;
        registers_[base] = static_cast<uint16_t>(std::max(0, std::min(65535, box.id)));
        // The full byte length before any cut, capped at 65535.
        registers_[base + 1] = static_cast<uint16_t>(std::min<std::size_t>(box.text.size(), 65535));
        // Cut between whole UTF-8 characters.
        std::size_t kept = std::min<std::size_t>(box.text.size(), kTextBytes);
        // When the text is cut, this steps back over UTF-8 continuation bytes (10xxxxxx), so the
        // cut lands on a lead byte. If byte 64 continues a character that starts at byte 63, kept
        // becomes 63.
        if (kept < box.text.size())
            while (kept > 0 && (static_cast<unsigned char>(box.text[kept]) & 0xC0) == 0x80) --kept;
        registers_[base + 2] = kept < box.text.size() ? 1 : 0;
        // An even byte sets the high half and clears the low one, and the next odd byte is ORed
        // into the low half, so "AB" gives 0x4142. Bytes past kept stay 0 from clearBoxes.
        for (std::size_t b = 0; b < kept; ++b) {
            const uint16_t byte = static_cast<unsigned char>(box.text[b]);
            uint16_t& reg = registers_[base + 3 + b / 2];
            reg =
                (b % 2 == 0) ? static_cast<uint16_t>(byte << 8) : static_cast<uint16_t>(reg | byte);
        }
    }
    // PASS only for status 0; any other status sets FAIL. The no-result bit from an earlier
    // applyNoResult is cleared.
    inputs_[kInputPass] = record.status == 0;
    inputs_[kInputFail] = record.status != 0;
    inputs_[kInputNoResult] = false;
}

void ModbusRegisterMap::applyNoResult(int16_t status) {
    clearBoxes();
    ++registers_[kRegSequence];
    registers_[kRegStatus] = static_cast<uint16_t>(status);
    registers_[kRegCycleMs] = 0;
    inputs_[kInputPass] = false;
    inputs_[kInputFail] = false;
    inputs_[kInputNoResult] = true;
}

void ModbusRegisterMap::applyCounters(const StatsCounters& counters) {
    auto put = [&](uint16_t address, uint64_t value) {
        // Values above UINT32_MAX saturate. The high word goes first, so 70000 becomes 1 and 4464.
        const uint32_t v = static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
        registers_[address] = static_cast<uint16_t>(v >> 16);
        registers_[address + 1] = static_cast<uint16_t>(v & 0xFFFF);
    };
    put(kRegPassCount, counters.pass);
    put(kRegFailCount, counters.fail);
    put(kRegNoReadCount, counters.noRead);
    put(kRegDroppedCount, counters.dropped);
}

std::string ModbusRegisterMap::decodeBoxText(const std::vector<uint16_t>& registers, int position) {
    const std::size_t base = kRegBoxBase + kBoxBlock * static_cast<std::size_t>(position);
    // A position outside 0..31, or a vector too short for the whole block, gives an empty string.
    if (position < 0 || position >= kMaxBoxes || registers.size() < base + 3 + kTextBytes / 2)
        return std::string();
    // The length register holds the length before the cut, so it is capped at 64. A zero byte
    // marks where the kept bytes end.
    const std::size_t length = std::min<std::size_t>(registers[base + 1], kTextBytes);
    std::string text;
    for (std::size_t b = 0; b < length; ++b) {
        const uint16_t reg = registers[base + 3 + b / 2];
        const char byte = static_cast<char>(b % 2 == 0 ? reg >> 8 : reg & 0xFF);
        if (byte == 0) break;  // cut before a partial character
        text += byte;
    }
    return text;
}

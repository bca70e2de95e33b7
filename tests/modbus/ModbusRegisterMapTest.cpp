/*
 * Tests ModbusRegisterMap, which turns inspection results and counters into Modbus input registers
 * and discrete inputs. Each applyResult advances the sequence register and rewrites the status,
 * box count and cycle time. It also writes one match code per box, and for each box a block
 * holding its id, its byte length, a cut flag and its text packed two bytes per register, high
 * byte first. decodeBoxText reads such a block back. applyCounters writes 32-bit counters as two
 * registers each, and applyNoResult clears the boxes and raises the no-result input.
 */
#include <gtest/gtest.h>

#include "ModbusRegisterMap.h"

using namespace modbusmap;

namespace {

InspectionRecord sample() {
    InspectionRecord r;
    r.status = -5;
    r.cycleMs = 41.6;
    r.boxes = {InspectionBox{1, 2, "", MatchState::Empty},
               InspectionBox{2, 0, "QR-4711", MatchState::Yes},
               InspectionBox{3, 1, "Lot Ä/ß 12", MatchState::No}};
    return r;
}

TEST(ModbusRegisterMapTest, ResultFillsStatusBitsBoxesAndTexts) {
    ModbusRegisterMap map;
    map.applyResult(sample());
    const auto& r = map.inputRegisters();
    EXPECT_EQ(r[kRegSequence], 1);
    EXPECT_EQ(static_cast<int16_t>(r[kRegStatus]), -5);
    EXPECT_EQ(r[kRegBoxCount], 3);
    // 41.6 ms is rounded to 42.
    EXPECT_EQ(r[kRegCycleMs], 42);
    // Match codes: Empty 3, Yes 1, No 2, and 0 for the slots beyond the box count.
    EXPECT_EQ(r[kRegMatchBase + 0], 3);
    EXPECT_EQ(r[kRegMatchBase + 1], 1);
    EXPECT_EQ(r[kRegMatchBase + 2], 2);
    EXPECT_EQ(r[kRegMatchBase + 3], 0);
    EXPECT_EQ(r[kRegBoxBase + kBoxBlock * 1], 2);  // box id
    // Offset 1 holds the byte length, 7 for "QR-4711"; the text starts at offset 3, with its first
    // byte in the high half.
    EXPECT_EQ(r[kRegBoxBase + kBoxBlock * 1 + 1], 7);
    EXPECT_EQ(r[kRegBoxBase + kBoxBlock * 1 + 3], ('Q' << 8) | 'R');
    EXPECT_EQ(ModbusRegisterMap::decodeBoxText(r, 1), "QR-4711");
    EXPECT_EQ(ModbusRegisterMap::decodeBoxText(r, 2), "Lot Ä/ß 12");
    EXPECT_FALSE(map.discreteInputs()[kInputPass]);
    EXPECT_TRUE(map.discreteInputs()[kInputFail]);
    EXPECT_FALSE(map.discreteInputs()[kInputNoResult]);

    // The next list leaves nothing of the last one behind.
    InspectionRecord pass;
    pass.boxes = {InspectionBox{1, 0, "AB", MatchState::Yes}};
    map.applyResult(pass);
    EXPECT_EQ(r[kRegSequence], 2);
    EXPECT_EQ(r[kRegBoxCount], 1);
    // A shorter list clears the match codes and texts of the boxes it no longer has.
    EXPECT_EQ(r[kRegMatchBase + 1], 0);
    EXPECT_EQ(ModbusRegisterMap::decodeBoxText(r, 0), "AB");
    EXPECT_EQ(ModbusRegisterMap::decodeBoxText(r, 1), "");
    EXPECT_TRUE(map.discreteInputs()[kInputPass]);
}

TEST(ModbusRegisterMapTest, LongTextsAreCutBetweenCharactersAndFlagged) {
    const struct {
        std::string text;
        std::size_t kept;
    } cases[] = {
        {std::string(64, 'a'), 64},
        {std::string(65, 'a'), 64},
        {std::string(63, 'a') + "Ä", 63},  // the two-byte character does not fit
        {std::string(200, 'z'), 64},
    };
    for (const auto& c : cases) {
        ModbusRegisterMap map;
        InspectionRecord r;
        r.boxes = {InspectionBox{1, 0, c.text, MatchState::Empty}};
        map.applyResult(r);
        const auto& regs = map.inputRegisters();
        EXPECT_EQ(regs[kRegBoxBase + 1], c.text.size());
        EXPECT_EQ(regs[kRegBoxBase + 2], c.text.size() > 64 ? 1 : 0) << c.text.size();
        EXPECT_EQ(ModbusRegisterMap::decodeBoxText(regs, 0), c.text.substr(0, c.kept));
    }
}

TEST(ModbusRegisterMapTest, CountersAreHighWordFirstAndNoResultIsFlagged) {
    ModbusRegisterMap map;
    StatsCounters c;
    c.pass = 0x12345678;
    c.fail = 7;
    // 2^40 does not fit in 32 bits, so both words read 0xFFFF. 65536 is 0x00010000, which gives a
    // high word of 1 and a low word of 0.
    c.noRead = 1ULL << 40;  // saturates
    c.dropped = 65536;
    map.applyCounters(c);
    const auto& r = map.inputRegisters();
    EXPECT_EQ(r[kRegPassCount], 0x1234);
    EXPECT_EQ(r[kRegPassCount + 1], 0x5678);
    EXPECT_EQ(r[kRegFailCount + 1], 7);
    EXPECT_EQ(r[kRegNoReadCount], 0xFFFF);
    EXPECT_EQ(r[kRegNoReadCount + 1], 0xFFFF);
    EXPECT_EQ(r[kRegDroppedCount], 1);
    EXPECT_EQ(r[kRegDroppedCount + 1], 0);

    map.applyResult(sample());
    // The sequence reaches 2 after one result and one no-result; the no-result leaves no boxes and
    // clears both Pass and Fail.
    map.applyNoResult(-3);
    EXPECT_EQ(r[kRegSequence], 2);
    EXPECT_EQ(static_cast<int16_t>(r[kRegStatus]), -3);
    EXPECT_EQ(r[kRegBoxCount], 0);
    EXPECT_TRUE(map.discreteInputs()[kInputNoResult]);
    EXPECT_FALSE(map.discreteInputs()[kInputPass]);
    EXPECT_FALSE(map.discreteInputs()[kInputFail]);
}

TEST(ModbusRegisterMapTest, SequenceWrapsAndStatusSaturates) {
    ModbusRegisterMap map;
    InspectionRecord r;
    r.status = -100000;
    // 65536 results take the 16-bit sequence once round, from 0 back to 0. The status -100000 is
    // clamped to the lowest int16 value.
    for (int i = 0; i < 65536; ++i) map.applyResult(r);
    EXPECT_EQ(map.sequence(), 0);
    EXPECT_EQ(static_cast<int16_t>(map.inputRegisters()[kRegStatus]), INT16_MIN);
}

}  // namespace

/*
 * Starts a SheetModbusServer on a free loopback port for each test, publishes one inspection
 * result through a ModbusRegisterMap, and then drives the server with a real libmodbus client. The
 * client runs inside runClient on its own thread while the test thread spins the Qt event loop the
 * server needs, so every counter the lambda fills is read only after runClient has joined. The
 * tests check what a client reads, which writes become request signals, which requests get
 * exception replies, and that a malformed frame closes only its own connection. A last test checks
 * how the Modbus settings fall back on out-of-range values.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cerrno>

#include "ModbusTestClient.h"
#include "Profile.h"
#include "SheetModbusServer.h"

using namespace modbusmap;

namespace {

class SheetModbusServerTest : public ::testing::Test {
protected:
    // Publishing must come after setRunning, setProduct and applyResult because the server answers
    // from the map as published. The record holds two boxes, the second with non-ASCII text, and
    // these are what the read test expects to find.
    void SetUp() override {
        port = freeTcpPort();
        ASSERT_TRUE(server.start(QStringLiteral("127.0.0.1"), static_cast<quint16>(port), 1));
        InspectionRecord r;
        r.status = 0;
        r.cycleMs = 12;
        r.boxes = {InspectionBox{1, 0, "QR-4711", MatchState::Yes},
                   InspectionBox{2, 1, "Lot Ä 2026", MatchState::Empty}};
        map.setRunning(true);
        map.setProduct(1);
        map.applyResult(r);
        server.publish(map);
    }
    int port = 0;
    ModbusRegisterMap map;
    SheetModbusServer server;
};

TEST_F(SheetModbusServerTest, ClientReadsBitsRegistersAndTexts) {
    std::vector<uint16_t> registers(kInputRegisterCount, 0);
    uint8_t bits[kInputCount] = {};
    uint16_t product = 99;
    int readFailures = 0;
    ASSERT_TRUE(runClient([&] {
        ModbusConnection c(port);
        // A failed connect counts as a read failure, so the assertion below fails instead of the
        // reads running on an unconnected context.
        if (!c.ok()) return void(++readFailures);
        // In blocks of at most 125 registers, as the protocol allows.
        for (int at = 0; at < kInputRegisterCount; at += 125) {
            // The last block takes whatever remains, so the loop reads each input register exactly
            // once whatever kInputRegisterCount is.
            const int n = std::min(125, kInputRegisterCount - at);
            if (modbus_read_input_registers(c.get(), at, n, registers.data() + at) != n)
                ++readFailures;
        }
        if (modbus_read_input_bits(c.get(), 0, kInputCount, bits) != kInputCount) ++readFailures;
        if (modbus_read_registers(c.get(), kHoldProduct, 1, &product) != 1) ++readFailures;
    }));
    ASSERT_EQ(readFailures, 0);
    // One published result gives a sequence of 1 and a box count of 2. decodeBoxText rebuilds each
    // box's text from the register block, including the non-ASCII second text.
    EXPECT_EQ(registers[kRegSequence], 1);
    EXPECT_EQ(registers[kRegBoxCount], 2);
    EXPECT_EQ(ModbusRegisterMap::decodeBoxText(registers, 0), "QR-4711");
    EXPECT_EQ(ModbusRegisterMap::decodeBoxText(registers, 1), "Lot Ä 2026");
    EXPECT_EQ(bits[kInputRunning], 1);
    EXPECT_EQ(bits[kInputPass], 1);
    EXPECT_EQ(bits[kInputFail], 0);
    EXPECT_EQ(product, 1);
}

TEST_F(SheetModbusServerTest, CoilEdgesAndProductWritesBecomeRequests) {
    QSignalSpy triggers(&server, &SheetModbusServer::triggerRequested);
    QSignalSpy runs(&server, &SheetModbusServer::runRequested);
    QSignalSpy stops(&server, &SheetModbusServer::stopRequested);
    QSignalSpy resets(&server, &SheetModbusServer::resetRequested);
    QSignalSpy products(&server, &SheetModbusServer::productRequested);
    uint16_t readBack = 0;
    ASSERT_TRUE(runClient([&] {
        ModbusConnection c(port);
        // A trigger counts on a rising edge: 1 then 1 gives one edge, and 0 then 1 gives a second,
        // hence two triggers expected below.
        modbus_write_bit(c.get(), kCoilTrigger, 1);
        modbus_write_bit(c.get(), kCoilTrigger, 1);  // still high: no new edge
        modbus_write_bit(c.get(), kCoilTrigger, 0);
        modbus_write_bit(c.get(), kCoilTrigger, 1);
        const uint8_t runStopReset[] = {1, 1, 1};
        // One multiple-coil write that sets run, stop and reset together must raise each request
        // once.
        modbus_write_bits(c.get(), kCoilRun, 3, runStopReset);
        // The write is reported as a productRequested signal carrying 3, not stored in the map.
        modbus_write_register(c.get(), kHoldProduct, 3);
        modbus_read_registers(c.get(), kHoldProduct, 1, &readBack);
    }));
    EXPECT_EQ(triggers.count(), 2);
    EXPECT_EQ(runs.count(), 1);
    EXPECT_EQ(stops.count(), 1);
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(products.count(), 1);
    EXPECT_EQ(products.at(0).at(0).toInt(), 3);
    EXPECT_EQ(readBack, 1) << "the register shows the product in use until it changes";
}

TEST_F(SheetModbusServerTest, BadAddressesAndFunctionsGetExceptions) {
    int outside = 0, beyond = 0, coilBeyond = 0, writeInputs = 0, function = 0;
    bool fifoAnsweredWithItsCode = false;
    ASSERT_TRUE(runClient([&] {
        ModbusConnection c(port);
        uint16_t values[8];
        uint8_t bits[8];
        // Reading at the first address past the input registers must fail with illegal data
        // address, as must the next block, which starts inside the range but runs two registers
        // past its end.
        if (modbus_read_input_registers(c.get(), kInputRegisterCount, 1, values) == -1)
            outside = errno;
        if (modbus_read_input_registers(c.get(), kInputRegisterCount - 2, 4, values) == -1)
            beyond = errno;
        if (modbus_read_bits(c.get(), kCoilCount, 1, bits) == -1) coilBeyond = errno;
        // Holding register 5 is not writable, and the write must be refused with illegal data
        // address rather than stored.
        if (modbus_write_register(c.get(), 5, 1) == -1) writeInputs = errno;
        // Read FIFO queue (0x18) is a known function the station does not
        // serve; 0x41 is a user-defined one. Both get exception 1.
        for (const uint8_t code : {uint8_t(0x18), uint8_t(0x41)}) {
            // libmodbus adds the seven-byte MBAP header for TCP, so this raw request is unit 1,
            // the function code and two data bytes.
            const uint8_t raw[] = {1, code, 0x00, 0x00};
            uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH] = {};
            if (modbus_send_raw_request(c.get(), raw, sizeof raw) == -1) continue;
            if (modbus_receive_confirmation(c.get(), reply) < 9) continue;
            // Byte 7 is the function with the exception bit, byte 8 the code.
            if ((reply[7] & 0x80) && reply[8] == MODBUS_EXCEPTION_ILLEGAL_FUNCTION) ++function;
            // 0x98 is 0x18 with the exception bit 0x80 set, which shows that the reply names the
            // function that was requested.
            if (code == 0x18) fifoAnsweredWithItsCode = reply[7] == 0x98;
        }
    }));
    EXPECT_EQ(outside, EMBXILADD);
    EXPECT_EQ(beyond, EMBXILADD);
    EXPECT_EQ(coilBeyond, EMBXILADD);
    EXPECT_EQ(writeInputs, EMBXILADD);
    EXPECT_EQ(function, 2);
    EXPECT_TRUE(fifoAnsweredWithItsCode);
}

TEST_F(SheetModbusServerTest, MalformedFramesCloseTheConnectionOthersGoOn) {
    ssize_t afterGarbage = 1;
    int goodReads = 0;
    ASSERT_TRUE(runClient([&] {
        // The healthy connection is opened before the garbage is sent, so the later reads show
        // that an established client survives another connection being closed.
        ModbusConnection healthy(port);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        // Protocol id 7 and a length that does not fit: not Modbus TCP.
        const uint8_t garbage[] = {0, 1, 0, 7, 0xFF, 0xFF, 1, 4, 0, 0, 0, 1};
        if (write(fd, garbage, sizeof garbage) != static_cast<ssize_t>(sizeof garbage)) return;
        timeval timeout{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        uint8_t reply[64];
        // With a five-second SO_RCVTIMEO, recv returns 0 when the server closes and -1 on timeout.
        // Any positive count means the server answered the malformed frame.
        afterGarbage = recv(fd, reply, sizeof reply, 0);
        close(fd);
        uint16_t value = 0;
        for (int i = 0; i < 20; ++i)
            goodReads += modbus_read_input_registers(healthy.get(), 0, 1, &value) == 1;
    }));
    EXPECT_LE(afterGarbage, 0) << "the server answered a malformed frame instead of closing";
    EXPECT_EQ(goodReads, 20);
}

TEST(ModbusSettingsTest, OffByDefaultAndRangeChecked) {
    const std::string config = testsupport::makeTempDir("modbuscfg") + "/rec.s";
    // The temporary directory is new, so the file does not exist yet and every value comes from
    // the defaults.
    ModbusSettings s = loadModbusSettings(config);
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(s.unit, 1);
    EXPECT_EQ(s.bind, QStringLiteral("127.0.0.1"));
    profileSetString("modbus", "port", "1502", config.c_str(), true);
    profileSetString("modbus", "unit", "300", config.c_str(), true);  // above 247
    s = loadModbusSettings(config);
    EXPECT_EQ(s.port, 1502);
    // The valid port is kept while the out-of-range unit falls back to 1 on its own.
    EXPECT_EQ(s.unit, 1);
    profileSetString("modbus", "port", "99999", config.c_str(), true);
    // A port above 65535 turns back into 0, the same as having no port.
    EXPECT_EQ(loadModbusSettings(config).port, 0);
}

}  // namespace

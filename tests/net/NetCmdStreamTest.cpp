// The request stream without sockets: framing, command dispatch, replies and
// protocol errors.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>
#include <ostream>
#include <string>
#include <vector>

#include "FakeProcesser.h"
#include "LogCapture.h"
#include "NetCmdStream.h"

namespace {

using Calls = std::vector<std::string>;
using Replies = std::vector<QByteArray>;

// The reply to a command that succeeded, with an empty message.
const QByteArray kPass = R"({"result":"PASS","message":""})";

// Builds a NetCmdStream on a FakeProcesser. Its hooks record replies, count disconnects, return
// the camera list and report whether the peer is gone. Each test builds a fresh harness, so
// nothing carries over between tests.
class StreamHarness {
public:
    FakeProcesser processer;
    Replies replies;
    int disconnects = 0;
    bool peerGone = false;
    QStringList cameras;
    // Never dereferenced: the stream only hands it to scan().
    TcpClient* const handle = reinterpret_cast<TcpClient*>(&disconnects);
    // The hooks capture this and write into the members above.
    NetCmdStream stream{&processer, handle,
                        NetCmdHooks{[this](const QByteArray& bytes) { replies.push_back(bytes); },
                                    [this] { ++disconnects; }, [this] { return cameras; },
                                    [this] { return peerGone; }}};

    // Each call hands the bytes to the stream as one received segment.
    void feed(const QByteArray& bytes) { stream.receive(bytes); }
};

TEST(Framing, RequestSplitOverThreeSegmentsRunsOnceAtItsClosingBrace) {
    StreamHarness h;
    // Neither of the first two segments closes the object, so nothing runs until the third one
    // brings the closing brace.
    h.feed(R"({"cm)");
    h.feed(R"(d":"ru)");
    EXPECT_TRUE(h.processer.calls.empty());
    h.feed(R"(n"})");
    EXPECT_EQ(Calls{"run"}, h.processer.calls);
    EXPECT_EQ(Replies{kPass}, h.replies);
    EXPECT_EQ(0, h.stream.pendingBytes());
}

TEST(Framing, TwoRequestsInOneSegmentRunInOrder) {
    StreamHarness h;
    // A code of -3 turns the reply into FAIL with the message "No running".
    h.processer.codes["stopRun"] = -3;
    h.feed("{\"cmd\":\"run\"}\n{\"cmd\":\"stopRun\"}");
    EXPECT_EQ((Calls{"run", "stopRun"}), h.processer.calls);
    EXPECT_EQ((Replies{kPass, R"({"result":"FAIL","message":"No running"})"}), h.replies);
}

TEST(Framing, ByteByByteEqualsWholeSegment) {
    // Leading whitespace, braces inside a string, junk between objects and a nested value must all
    // frame the same way, whether the bytes come at once or one at a time.
    const QByteArray requests =
        " \r\n{\"cmd\":\"setProductName\",\"name\":\"P{1}\"}junk{\"cmd\":\"run\",\"x\":{\"y\":[1,"
        "{}]}}\n{\"cmd\":\"getScanner\"}";
    StreamHarness whole;
    whole.feed(requests);
    StreamHarness pieces;
    for (char byte : requests) pieces.feed(QByteArray(1, byte));
    EXPECT_EQ((Calls{"setProductName:P{1}", "run"}), whole.processer.calls);
    EXPECT_EQ(whole.processer.calls, pieces.processer.calls);
    EXPECT_EQ(whole.replies, pieces.replies);
    // There are three replies: setProductName, run and getScanner. getScanner answers from the
    // camera hook without calling the processer, so calls holds only two entries.
    EXPECT_EQ(3u, whole.replies.size());
    EXPECT_EQ(0, whole.disconnects);
    EXPECT_EQ(0, pieces.disconnects);
}

TEST(Framing, BytesArrivingWhileACommandRunsAreFramedAfterIt) {
    FakeProcesser processer;
    Replies replies;
    // Only the reply hook is given, since none of these requests needs the others.
    NetCmdStream stream(&processer, nullptr,
                        NetCmdHooks{[&](const QByteArray& bytes) { replies.push_back(bytes); },
                                    nullptr, nullptr, nullptr});
    processer.codes["stopRun"] = -3;
    // While run executes, this feeds a whole stopRun and the start of a snap. They are framed only
    // after setScanner, which was already in the buffer from the current segment.
    processer.duringRun = [&] { stream.receive(R"({"cmd":"stopRun"}{"cmd":"sn)"); };
    stream.receive(R"({"cmd":"run"}{"cmd":"setScanner","name":"c"})");
    EXPECT_EQ((Calls{"run", "setScanner:c", "stopRun"}), processer.calls);
    EXPECT_EQ((Replies{kPass, kPass, R"({"result":"FAIL","message":"No running"})"}), replies);
    // The unfinished {"cmd":"sn is 10 bytes and stays pending until the rest arrives.
    EXPECT_EQ(10, stream.pendingBytes());
    stream.receive(R"(ap"})");
    EXPECT_EQ((Calls{"run", "setScanner:c", "stopRun", "snap"}), processer.calls);
    EXPECT_EQ(0, stream.pendingBytes());
}

TEST(Framing, BytesOutsideObjectsAreDiscardedWithTheNextObject) {
    StreamHarness h;
    h.feed("garbage \"quoted\" text ");
    // The 22 bytes outside any object stay buffered and count as pending without raising an error.
    // The next object discards them.
    EXPECT_EQ(22, h.stream.pendingBytes());
    h.feed(R"({"cmd":"run"})");
    EXPECT_EQ(Calls{"run"}, h.processer.calls);
    EXPECT_EQ(0, h.stream.pendingBytes());
    EXPECT_EQ(0, h.disconnects);
}

struct NameCase {
    const char* request;
    const char* name;
};

// Prints the request, so a failing case is named in the gtest output.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.request;
}

class BracesInStrings : public testing::TestWithParam<NameCase> {};

// Braces inside JSON strings do not count, also when the string is cut into
// several segments or holds escaped quotes and backslashes.
TEST_P(BracesInStrings, SelectTheProductWholeAndInPieces) {
    const QByteArray request = GetParam().request;
    const Calls expected{std::string("setProductName:") + GetParam().name};
    StreamHarness whole;
    whole.feed(request + R"({"cmd":"run"})");
    EXPECT_EQ((Calls{expected[0], "run"}), whole.processer.calls);
    EXPECT_EQ((Replies{kPass, kPass}), whole.replies);
    EXPECT_EQ(0, whole.disconnects);

    // Every cut position splits the request into two segments, including cuts inside strings and
    // between an escape's backslash and the character it escapes.
    for (int cut = 1; cut < request.size(); ++cut) {
        StreamHarness split;
        split.feed(request.left(cut));
        split.feed(request.mid(cut));
        EXPECT_EQ(expected, split.processer.calls) << "cut at " << cut;
        EXPECT_EQ(0, split.disconnects) << "cut at " << cut;
    }
}

// The cases cover braces in names, escaped quotes, a trailing escaped backslash and cmd placed
// after name. Each expected name is the string as the processer receives it after unescaping.
INSTANTIATE_TEST_SUITE_P(
    Names, BracesInStrings,
    testing::Values(NameCase{R"({"cmd":"setProductName","name":"A{1}"})", "A{1}"},
                    NameCase{R"({"cmd":"setProductName","name":"}{"})", "}{"},
                    NameCase{R"({"cmd":"setProductName","name":"a\"}"})", "a\"}"},
                    NameCase{R"({"cmd":"setProductName","name":"a\\"})", "a\\"},
                    NameCase{R"({"cmd":"setProductName","name":"x\\\"}{\\"})", "x\\\"}{\\"},
                    NameCase{R"({"name":"{{{","cmd":"setProductName"})", "{{{"}));

struct ErrorCase {
    const char* label;
    QByteArray bytes;
    const char* logText;
    Calls calls;  // operations run anyway (objects behind the failing one)
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.label;
}

class ProtocolErrors : public testing::TestWithParam<ErrorCase> {};

// Each case must log the error exactly once, disconnect exactly once, and reply only to the
// objects that ran, since every command run here answers at once.
TEST_P(ProtocolErrors, LogDisconnectAndSendNothingForTheFailingObject) {
    LogCapture log;
    StreamHarness h;
    h.feed(GetParam().bytes);
    const std::string message = std::string("Socket read error: ") + GetParam().logText;
    EXPECT_TRUE(log.hasLine("ERROR", "SOCK", message)) << log.text();
    EXPECT_EQ(1, log.count(message)) << log.text();
    EXPECT_EQ(1, h.disconnects);
    EXPECT_EQ(GetParam().calls, h.processer.calls);
    EXPECT_EQ(GetParam().calls.size(), h.replies.size());
}

// A stray brace or a quoted brace outside an object fails the framing, even right after a complete
// object that already ran. A complete object with a bad or missing cmd or name is logged and
// disconnects too, but objects after it in the same segment still run. The zero-byte cases pass an
// explicit length of 14 so the zero stays in the QByteArray.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolErrors,
    testing::Values(
        ErrorCase{"LeadingClosingBrace", R"(}{"cmd":"run"})", "invalid JSON", {}},
        ErrorCase{"ClosingBraceAfterObject", R"({"cmd":"run"}})", "invalid JSON", {"run"}},
        ErrorCase{"QuotedBraceOutsideObject", R"("}")", "invalid JSON", {}},
        ErrorCase{"NotJson", R"({cmd:run})", "failed to parse JSON", {}},
        ErrorCase{"ZeroByteInsideBraces",
                  QByteArray("{\"cmd\":\"run\"\0}", 14),
                  "failed to parse JSON",
                  {}},
        ErrorCase{"ZeroByteInsideString",
                  QByteArray("{\"cmd\":\"r\0un\"}", 14),
                  "failed to parse JSON",
                  {}},
        ErrorCase{"NoCmd", R"({"name":"x"})", "JSON no cmd field", {}},
        ErrorCase{"EmptyCmd", R"({"cmd":""})", "JSON no cmd field", {}},
        ErrorCase{"NumericCmd", R"({"cmd":5})", "JSON no cmd field", {}},
        ErrorCase{"EmptyObject", R"({})", "JSON no cmd field", {}},
        ErrorCase{"UnknownCmd", R"({"cmd":"reboot"})", "JSON unknow cmd", {}},
        ErrorCase{"CmdIsCaseSensitive", R"({"cmd":"Run"})", "JSON unknow cmd", {}},
        ErrorCase{"ProductWithoutName", R"({"cmd":"setProductName"})", "JSON no name field", {}},
        ErrorCase{"ProductWithEmptyName",
                  R"({"cmd":"setProductName","name":""})",
                  "JSON no name field",
                  {}},
        ErrorCase{
            "ScannerWithNumericName", R"({"cmd":"setScanner","name":3})", "JSON no name field", {}},
        ErrorCase{"LaterObjectsStillRun",
                  "{\"cmd\":\"nope\"}\n{\"cmd\":\"run\"}",
                  "JSON unknow cmd",
                  {"run"}}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.label; });

// After the stray brace the stream stays stopped. The later valid object runs nothing, and each
// feed calls disconnect again, which gives two.
TEST(ProtocolErrors, FramingStaysStoppedAtTheStrayBrace) {
    StreamHarness h;
    h.feed("}");
    h.feed(R"({"cmd":"run"})");
    EXPECT_TRUE(h.processer.calls.empty());
    EXPECT_TRUE(h.replies.empty());
    EXPECT_EQ(2, h.disconnects);
}

struct InvalidCase {
    const char* label;
    QByteArray valid;    // a stream that can still become a valid object
    QByteArray invalid;  // its first byte makes the stream invalid
};

void PrintTo(const InvalidCase& c, std::ostream* out) {
    *out << c.label;
}

class InvalidJson : public testing::TestWithParam<InvalidCase> {};

// The stream fails at the first byte that no JSON object can continue with,
// without waiting for a closing brace that may never come, and nothing
// behind it runs.
TEST_P(InvalidJson, FailsAtTheFirstInvalidByte) {
    // When invalid is empty, the appended closing brace is itself the first invalid byte. The run
    // object behind it shows that nothing after the failure runs.
    const QByteArray stream = GetParam().valid + GetParam().invalid + R"(}{"cmd":"run"})";
    LogCapture log;
    StreamHarness h;
    int failedAt = -1;
    // Feeding one byte at a time finds the exact byte at which the stream first disconnects.
    for (int at = 0; at < stream.size() && failedAt < 0; ++at) {
        h.feed(stream.mid(at, 1));
        if (h.disconnects > 0) failedAt = at;
    }
    EXPECT_EQ(GetParam().valid.size(), failedAt);
    EXPECT_TRUE(log.hasLine("ERROR", "SOCK", "Socket read error: failed to parse JSON"))
        << log.text();

    StreamHarness whole;
    whole.feed(stream);
    // Fed whole, the stream fails once and the trailing run object never executes.
    EXPECT_EQ(1, whole.disconnects);
    EXPECT_TRUE(whole.processer.calls.empty());
    EXPECT_TRUE(whole.replies.empty());
}

// Opens one object and levels - 1 arrays, so nested(1024) is 1024 levels deep. One more bracket
// makes 1025, which TooDeeplyNested expects to fail.
QByteArray nested(int levels) {
    return QByteArray(R"({"cmd":"run","x":)") + QByteArray(levels - 1, '[');
}

// In each case the valid part can still grow into an object. In LeadingZero, for example, "0" is a
// complete number, but a digit after it is not allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidJson,
    testing::Values(InvalidCase{"QuoteAfterString", R"({"cmd":"setProductName","name":"12")", "\""},
                    InvalidCase{"LetterAfterString", R"({"cmd":"run")", "x"},
                    InvalidCase{"LineEndInString", R"({"cmd":"r)", "\nun\""},
                    InvalidCase{"TabInString", R"({"cmd":"run","name":"a)", "\tb\""},
                    InvalidCase{"ZeroInString", R"({"cmd":"r)", QByteArray("\0un\"", 4)},
                    InvalidCase{"ZeroBetweenMembers", R"({"cmd":"run")", QByteArray("\0", 1)},
                    InvalidCase{"UnknownEscape", R"({"cmd":"\)", "x\""},
                    InvalidCase{"ShortUnicodeEscape", R"({"cmd":"\u00)", "g0\""},
                    InvalidCase{"UnquotedKey", "{", "cmd:\"run\""},
                    InvalidCase{"SingleQuotes", "{", "'cmd':'run'"},
                    InvalidCase{"ObjectAsKey", "{", R"({"cmd":"run"})"},
                    InvalidCase{"MissingColon", R"({"cmd" )", R"("run")"},
                    InvalidCase{"DoubleColon", R"({"cmd":)", R"(:"run")"},
                    InvalidCase{"MissingValue", R"({"cmd":)", ""},
                    InvalidCase{"MissingComma", R"({"cmd":"run" )", R"("x":1)"},
                    InvalidCase{"TrailingComma", R"({"cmd":"run",)", ""},
                    InvalidCase{"TrailingCommaInArray", R"({"cmd":"run","x":[1,)", "]"},
                    InvalidCase{"ArrayClosedByBrace", R"({"cmd":"run","x":[1)", ""},
                    InvalidCase{"ObjectClosedByBracket", R"({"cmd":"run")", "]"},
                    InvalidCase{"LeadingZero", R"({"cmd":"run","x":0)", "1"},
                    InvalidCase{"PlusSign", R"({"cmd":"run","x":)", "+1"},
                    InvalidCase{"LoneMinus", R"({"cmd":"run","x":-)", ""},
                    InvalidCase{"PointWithoutDigits", R"({"cmd":"run","x":1.)", ""},
                    InvalidCase{"ExponentWithoutDigits", R"({"cmd":"run","x":1e+)", ""},
                    InvalidCase{"MisspelledLiteral", R"({"cmd":"run","x":tru)", "x"},
                    InvalidCase{"CutLiteral", R"({"cmd":"run","x":nul)", ""},
                    InvalidCase{"CapitalLiteral", R"({"cmd":"run","x":)", "True"},
                    InvalidCase{"HighByteOutsideString", R"({"cmd":"run",)", "\xc3\xa4"},
                    InvalidCase{"TooDeeplyNested", nested(1024), "["}),
    [](const testing::TestParamInfo<InvalidCase>& info) { return info.param.label; });

class ValidJson : public testing::TestWithParam<QByteArray> {};

// Every form the grammar allows runs the command, whole and byte by byte.
TEST_P(ValidJson, RunsTheCommand) {
    StreamHarness whole;
    whole.feed(GetParam());
    EXPECT_EQ(Calls{"run"}, whole.processer.calls);
    EXPECT_EQ(0, whole.disconnects);
    StreamHarness bytes;
    for (char byte : GetParam()) bytes.feed(QByteArray(1, byte));
    EXPECT_EQ(Calls{"run"}, bytes.processer.calls);
    EXPECT_EQ(0, bytes.disconnects);
}

// The forms cover every number shape and literal, every escape including a surrogate pair,
// whitespace in every allowed place, raw high bytes inside a string, and 1024 levels of nesting
// closed again.
INSTANTIATE_TEST_SUITE_P(
    Forms, ValidJson,
    testing::Values(
        QByteArray(
            R"({"n":[0,-0,7,-0.5,10.25,1e3,1E+2,-12.5e-2,true,false,null,{},[],{"a":[{}]}],"cmd":"run"})"),
        QByteArray(R"({"s":"\" \\ \/ \b \f \n \r \t \u00e4 \uD83D\uDE00 } { ] [","cmd":"run"})"),
        QByteArray(" \t\r\n{ \t\r\n\"cmd\" \t\r\n: \"run\" , \"x\" : [ 1 , { } ] \n}\r\n"),
        QByteArray("{\"cmd\":\"run\",\"s\":\"\xc3\xa4\x7f\xff\"}"),
        QByteArray(R"({"cmd":"run","x":1})"), QByteArray(R"({"cmd":"run","x":0})"),
        QByteArray(R"({"cmd":"run","x":true})"), nested(1024) + QByteArray(1023, ']') + "}"));

// The quote right after the value stops framing. The next segment causes another disconnect, which
// gives two, and runs no command.
TEST(InvalidJson, FramingStaysStoppedAtTheInvalidByte) {
    StreamHarness h;
    h.feed(R"({"cmd":"run"")");
    h.feed(R"(}{"cmd":"run"})");
    EXPECT_TRUE(h.processer.calls.empty());
    EXPECT_EQ(2, h.disconnects);
}

TEST(BufferLimit, ExactlyEightMebibytesAreAcceptedAndConsumedBytesDoNotCount) {
    const QByteArray request = R"({"cmd":"run"})";
    // Padding the run request with spaces makes exactly kBufferLimit bytes. The second feed is
    // accepted too, because the first object no longer counts once it has run.
    const QByteArray full = QByteArray(NetCmdStream::kBufferLimit - request.size(), ' ') + request;
    StreamHarness h;
    h.feed(full);
    h.feed(full);
    EXPECT_EQ((Calls{"run", "run"}), h.processer.calls);
    EXPECT_EQ(0, h.disconnects);
}

TEST(BufferLimit, OneByteMoreIsOutOfBufferAndDropped) {
    LogCapture log;
    StreamHarness h;
    // An object that is still valid but never ends.
    const QByteArray start = R"({"cmd":"setProductName","name":")";
    // The open string fills the buffer to kBufferLimit - 1 bytes. The two closing bytes would take
    // it to kBufferLimit + 1, so they are dropped and pendingBytes stays at kBufferLimit - 1.
    h.feed(start + QByteArray(NetCmdStream::kBufferLimit - 1 - start.size(), 'a'));
    h.feed(R"("})");
    EXPECT_TRUE(log.hasLine("ERROR", "SOCK", "Socket read error: out of buffer"));
    EXPECT_EQ(1, h.disconnects);
    EXPECT_EQ(NetCmdStream::kBufferLimit - 1, h.stream.pendingBytes());
    EXPECT_TRUE(h.processer.calls.empty());
}

struct CommandCase {
    const char* label;
    const char* request;
    const char* operation;  // key of FakeProcesser::codes
    int32_t code;
    Calls calls;
    Replies replies;
};

void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.label;
}

class Commands : public testing::TestWithParam<CommandCase> {};

// Every case gets the same snap bytes, file name and camera list, and only the code of its own
// operation is set.
TEST_P(Commands, RunTheOperationAndReplyByteForByte) {
    StreamHarness h;
    h.processer.codes[GetParam().operation] = GetParam().code;
    h.processer.snapBytes = {0xff, 0xd8, 0xff, 0xe0};
    h.processer.snapFileName = "20240301_101112_013.jpg";
    h.cameras = QStringList{QStringLiteral("USB2.0 Camera"), QStringLiteral("HD Webcam")};
    h.feed(GetParam().request);
    EXPECT_EQ(GetParam().calls, h.processer.calls);
    EXPECT_EQ(GetParam().replies, h.replies);
    EXPECT_EQ(0, h.disconnects);
}

// In these cases, code 0 replies PASS, -2 "Object gone", -3 "No running", -4 "Failed to encode",
// and -1 FAIL with an empty message. snap and snapToLocal add a data field, an accepted scan sends
// no reply yet, and getScanner never reaches the processer.
INSTANTIATE_TEST_SUITE_P(
    Table, Commands,
    testing::Values(
        CommandCase{"SetProductName",
                    R"({"cmd":"setProductName","name":"Lid 4"})",
                    "setProductName",
                    0,
                    {"setProductName:Lid 4"},
                    {kPass}},
        CommandCase{"SetProductNameUnknown",
                    R"({"cmd":"setProductName","name":"Nope","extra":1})",
                    "setProductName",
                    -2,
                    {"setProductName:Nope"},
                    {R"({"result":"FAIL","message":"Object gone"})"}},
        CommandCase{"Snap",
                    R"({"cmd":"snap"})",
                    "snap",
                    0,
                    {"snap"},
                    {R"({"result":"PASS","message":"","data":"/9j/4A=="})"}},
        CommandCase{"SnapFailsToEncode",
                    R"({"cmd":"snap"})",
                    "snap",
                    -4,
                    {"snap"},
                    {R"({"result":"FAIL","message":"Failed to encode"})"}},
        CommandCase{"SnapToLocal",
                    R"({"cmd":"snapToLocal"})",
                    "snapToLocal",
                    0,
                    {"snapToLocal"},
                    {R"({"result":"PASS","message":"","data":"20240301_101112_013.jpg"})"}},
        CommandCase{"SnapToLocalStopped",
                    R"({"cmd":"snapToLocal"})",
                    "snapToLocal",
                    -3,
                    {"snapToLocal"},
                    {R"({"result":"FAIL","message":"No running"})"}},
        CommandCase{"ScanAcceptedRepliesLater", R"({"cmd":"scan"})", "scan", 0, {"scan"}, {}},
        CommandCase{"ScanStopped",
                    R"({"cmd":"scan"})",
                    "scan",
                    -3,
                    {"scan"},
                    {R"({"result":"FAIL","message":"No running"})"}},
        CommandCase{
            "GetScanner",
            R"({"cmd":"getScanner"})",
            "getScanner",
            0,
            {},
            {R"({"data":[{"name":"USB2.0 Camera"},{"name":"HD Webcam"}],"message":"","result":"PASS"})"}},
        CommandCase{"SetScanner",
                    R"({"cmd":"setScanner","name":"HD Webcam"})",
                    "setScanner",
                    0,
                    {"setScanner:HD Webcam"},
                    {kPass}},
        CommandCase{"SetScannerUnknown",
                    R"({"cmd":"setScanner","name":"Nope"})",
                    "setScanner",
                    -2,
                    {"setScanner:Nope"},
                    {R"({"result":"FAIL","message":"Object gone"})"}},
        CommandCase{"RunOtherCode",
                    R"({"cmd":"run"})",
                    "run",
                    -1,
                    {"run"},
                    {R"({"result":"FAIL","message":""})"}},
        CommandCase{"StopRun", R"({"cmd":"stopRun"})", "stopRun", 0, {"stopRun"}, {kPass}}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.label; });

TEST(Commands, ScanHandsOverTheRequesterHandle) {
    StreamHarness h;
    h.feed(R"({"cmd":"scan"}{"cmd":"scan"})");
    // Each scan receives the handle given to the stream, once for each request.
    EXPECT_EQ((std::vector<TcpClient*>{h.handle, h.handle}), h.processer.scanRequesters);
}

TEST(Commands, ScanOfAPeerAlreadyGoneIsNotHandedOver) {
    StreamHarness h;
    h.peerGone = true;
    // With the peer gone, scan is neither called nor answered, while the run behind it still
    // executes and replies.
    h.feed(R"({"cmd":"scan"}{"cmd":"run"})");
    EXPECT_EQ(Calls{"run"}, h.processer.calls);
    EXPECT_TRUE(h.processer.scanRequesters.empty());
    EXPECT_EQ(Replies{kPass}, h.replies);
}

TEST(Commands, GetScannerWithNoCameraListsNone) {
    StreamHarness h;
    h.feed(R"({"cmd":"getScanner"})");
    // An empty camera list still answers PASS, with an empty data array.
    EXPECT_EQ(Replies{R"({"data":[],"message":"","result":"PASS"})"}, h.replies);
}

}  // namespace

// tarnwick-scan: its command line, its output lines, and the binary itself
// on generated images.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "BarcodeSamples.h"
#include "Profile.h"
#include "ScanOptions.h"
#include "ScanOutput.h"
#include "TestSupport.h"

namespace {

using ZXing::BarcodeFormat;

using Outcome = testsupport::ProgramOutcome;

// Runs the built binary; the test's application directory (TARNWICK_HOME) is
// inherited.
Outcome runScan(const std::vector<std::string>& args) {
    return testsupport::runProgram(std::string(TARNWICK_BIN_DIR) + "/tarnwick-scan", args);
}

std::vector<std::string> lines(const std::string& text) {
    return testsupport::splitLines(text);
}

class ScanToolBinary : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = testsupport::makeTempDir("scan");
        cv::imwrite(dir_ + "/qr.png",
                    barcodesamples::region(BarcodeFormat::QRCode, "SCAN-QR-1", {300, 300}));
        cv::imwrite(dir_ + "/code128.png",
                    barcodesamples::region(BarcodeFormat::Code128, "SCAN-128", {400, 200}));
        cv::imwrite(dir_ + "/blank.png", cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(255)));
        testsupport::writeFile(dir_ + "/broken.png", "not an image");
        // A Code 128 with short bars turned 35 degrees: only the fallback
        // straightens it.
        const cv::Mat symbol = barcodesamples::symbol(BarcodeFormat::Code128, "SCAN-TURNED", 2, 50);
        cv::Mat canvas(520, 520, CV_8UC1, cv::Scalar(255));
        symbol.copyTo(canvas(
            cv::Rect((520 - symbol.cols) / 2, (520 - symbol.rows) / 2, symbol.cols, symbol.rows)));
        cv::imwrite(dir_ + "/turned.png", barcodesamples::turned(canvas, 35));
        // An EAN-13 that starts with 0, which zxing-cpp reads as a UPC-A.
        cv::imwrite(dir_ + "/ean13-zero.png",
                    barcodesamples::region(BarcodeFormat::EAN13, "0012345678905", {400, 200}));
    }
    static std::string path(const std::string& name) { return dir_ + "/" + name; }
    static std::string dir_;
};
std::string ScanToolBinary::dir_;

TEST_F(ScanToolBinary, EveryImageReadExitsZero) {
    const Outcome outcome = runScan({path("qr.png"), path("code128.png")});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    const auto printed = lines(outcome.out);
    ASSERT_EQ(printed.size(), 2u) << outcome.out;
    EXPECT_EQ(printed[0].rfind(path("qr.png"), 0), 0u);
    EXPECT_NE(printed[0].find("\"SCAN-QR-1\""), std::string::npos) << printed[0];
    EXPECT_NE(printed[1].find("\"SCAN-128\""), std::string::npos) << printed[1];
    EXPECT_NE(printed[1].find("Code128"), std::string::npos) << printed[1];
}

TEST_F(ScanToolBinary, JsonOneObjectPerImage) {
    const Outcome outcome =
        runScan({"--json", "--engine", "zxing", path("code128.png"), path("blank.png")});
    EXPECT_EQ(outcome.code, 1);
    const auto printed = lines(outcome.out);
    ASSERT_EQ(printed.size(), 2u) << outcome.out;
    EXPECT_EQ(printed[0].rfind(
                  "{\"file\":\"" + path("code128.png") + "\",\"status\":\"READ\",\"time_ms\":", 0),
              0u)
        << printed[0];
    EXPECT_NE(printed[0].find(",\"results\":[{\"box\":null,\"type\":\"barcode\",\"text\":"
                              "\"SCAN-128\",\"engine\":\"zxing\",\"symbology\":\"Code128\","
                              "\"match\":null,\"score\":"),
              std::string::npos)
        << printed[0];
    EXPECT_NE(printed[0].find("\"points\":[["), std::string::npos);
    EXPECT_EQ(printed[1].rfind(
                  "{\"file\":\"" + path("blank.png") + "\",\"status\":\"NOREAD\",\"time_ms\":", 0),
              0u)
        << printed[1];
    EXPECT_EQ(printed[1].substr(printed[1].size() - 14), ",\"results\":[]}") << printed[1];
}

TEST_F(ScanToolBinary, EachEngineAlone) {
    const struct {
        const char* engine;
        const char* image;
        const char* text;
    } cases[] = {{"zbar", "code128.png", "SCAN-128"},
                 {"wechat", "qr.png", "SCAN-QR-1"},
                 {"zxing", "qr.png", "SCAN-QR-1"}};
    for (const auto& c : cases) {
        const Outcome outcome = runScan({"--engine", c.engine, "--json", path(c.image)});
        EXPECT_EQ(outcome.code, 0) << c.engine << outcome.err;
        EXPECT_NE(outcome.out.find(std::string("\"text\":\"") + c.text + "\",\"engine\":\"" +
                                   c.engine + "\""),
                  std::string::npos)
            << outcome.out;
    }
}

TEST_F(ScanToolBinary, UnreadableFilesExitTwoAndOthersStillRead) {
    const Outcome outcome = runScan({path("broken.png"), path("missing.png"), path("qr.png")});
    EXPECT_EQ(outcome.code, 2);
    const auto printed = lines(outcome.out);
    ASSERT_EQ(printed.size(), 3u) << outcome.out;
    EXPECT_EQ(printed[0], path("broken.png") + "  status=ERROR error=\"not an image\"");
    EXPECT_EQ(printed[1],
              path("missing.png") +
                  "  status=ERROR error=\"cannot read image: No such file or directory\"");
    EXPECT_NE(printed[2].find("SCAN-QR-1"), std::string::npos);
    EXPECT_NE(outcome.err.find("tarnwick-scan: " + path("missing.png") + ": cannot read image"),
              std::string::npos)
        << outcome.err;
}

TEST_F(ScanToolBinary, BadArgumentsExitTwoWithMessage) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--engine", "quagga", path("qr.png")},
        {"--threshold", "abc", path("qr.png")},
        {"--threshold"},
        {"--frobnicate", path("qr.png")},
        {"--config", path("no-such-rec.s"), path("qr.png")},
        {"--ocr", "--engine", "zbar", path("qr.png")},
        {"--ocr", "--fallback", path("qr.png")},
        {"--threshold", "-5", path("qr.png")},
        {"--threshold=256", path("qr.png")},
        {"--json", "--csv", path("qr.png")},
        {"--fast-align", path("qr.png")},
        {"--annotate", "x", path("qr.png")},
        {"--product", "P", path("qr.png")},
        {"--json=1", path("qr.png")},
        {"--engine", "zbar", "--engine", "zxing", path("qr.png")},
    };
    for (const auto& args : cases) {
        const Outcome outcome = runScan(args);
        EXPECT_EQ(outcome.code, 2) << testing::PrintToString(args);
        EXPECT_NE(outcome.err.find("tarnwick-scan: "), std::string::npos) << outcome.err;
        EXPECT_TRUE(outcome.out.empty()) << outcome.out;
    }
}

// Without model files the WeChat reader reports on its own: only with
// --verbose, and never on standard output, which the results keep to
// themselves.
TEST_F(ScanToolBinary, QuietUnlessVerbose) {
    const Outcome quiet = runScan({"--json", path("qr.png")});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(lines(quiet.out).size(), 1u) << quiet.out;
    EXPECT_EQ(quiet.err.find("Initialization failed: "), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.err.find("WARN"), std::string::npos) << quiet.err;
    const auto diagnostics = lines(quiet.err);
    ASSERT_EQ(diagnostics.size(), 1u) << quiet.err;
    EXPECT_EQ(diagnostics[0].rfind("1 image: 1 read, 0 not read; median ", 0), 0u) << quiet.err;

    const Outcome verbose = runScan({"--verbose", "--json", path("qr.png")});
    EXPECT_EQ(verbose.code, 0);
    EXPECT_EQ(lines(verbose.out).size(), 1u) << verbose.out;
    EXPECT_NE(verbose.err.find("Initialization failed: "), std::string::npos) << verbose.err;
}

TEST_F(ScanToolBinary, HelpListsEveryOptionAndVersionNamesTheTool) {
    const Outcome help = runScan({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* option :
         {"--engine", "--threshold", "--fallback", "--fast-order", "--ocr", "--product", "--config",
          "--file", "--reference", "--fast-align", "--annotate", "--max-pixels", "--json", "--csv",
          "--verbose", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const Outcome version = runScan({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("tarnwick-scan ") + TARNWICK_VERSION + "\n");
}

TEST_F(ScanToolBinary, CsvHasTheJsonFields) {
    const Outcome outcome =
        runScan({"--csv", "--engine", "zxing", path("code128.png"), path("blank.png")});
    EXPECT_EQ(outcome.code, 1);
    const auto rows = lines(outcome.out);
    ASSERT_EQ(rows.size(), 3u) << outcome.out;
    EXPECT_EQ(rows[0],
              "file,status,time_ms,reason,error,box,type,text,engine,symbology,match,score,points,"
              "file_hex,text_hex");
    EXPECT_EQ(rows[1].rfind(path("code128.png") + ",READ,", 0), 0u) << rows[1];
    EXPECT_NE(rows[1].find(",,,,barcode,SCAN-128,zxing,Code128,,"), std::string::npos) << rows[1];
    EXPECT_EQ(rows[2].rfind(path("blank.png") + ",NOREAD,", 0), 0u) << rows[2];
    EXPECT_EQ(rows[2].substr(rows[2].find(",NOREAD,") + 8).find_first_not_of("0123456789"),
              rows[2].substr(rows[2].find(",NOREAD,") + 8).find(','))
        << rows[2];
    EXPECT_NE(outcome.err.find("2 images: 1 read, 1 not read; median "), std::string::npos)
        << outcome.err;
}

TEST_F(ScanToolBinary, OptionValuesWithEqualsAndTheFileAlias) {
    const std::string config = path("alias-rec.s");
    ASSERT_EQ(profileSetInt("rec", "fallback", 1, config.c_str(), true), 1);
    const Outcome outcome = runScan({"--file=" + config, "--engine=group", path("turned.png")});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    const Outcome plainText = runScan({"--config", path("broken.png"), path("qr.png")});
    EXPECT_EQ(plainText.code, 2);
    EXPECT_NE(plainText.err.find(path("broken.png") +
                                 ": not a station configuration file (plain text? see encode)"),
              std::string::npos)
        << plainText.err;
    const Outcome missing = runScan({"--config", path("none.s"), path("qr.png")});
    EXPECT_NE(missing.err.find("configuration " + path("none.s") + " is missing"),
              std::string::npos)
        << missing.err;
}

TEST_F(ScanToolBinary, PhotoThatAbortsTheLibraryPyramidIsRead) {
    const std::string shared = testsupport::sharedDir();
    const std::string source = shared + "/testdata/zxing-abort/code128.png";
    if (shared.empty() || !std::filesystem::exists(source))
        GTEST_SKIP() << "shared test image testdata/zxing-abort/code128.png missing";
    const std::string photo = path("abort-code128.png");
    std::filesystem::copy_file(source, photo, std::filesystem::copy_options::overwrite_existing);
    for (const char* engine : {"zxing", "group"}) {
        const Outcome outcome = runScan({"--engine", engine, "--json", photo});
        EXPECT_EQ(outcome.code, 0) << engine << ": " << outcome.err;
        EXPECT_NE(outcome.out.find("\"text\":\"123456\""), std::string::npos)
            << engine << ": " << outcome.out;
    }
}

TEST_F(ScanToolBinary, ReadRateChoicesFromOptionsOrConfig) {
    const Outcome baseline = runScan({path("turned.png")});
    EXPECT_EQ(baseline.code, 1) << baseline.out;
    EXPECT_NE(baseline.out.find("status=NOREAD"), std::string::npos) << baseline.out;

    const Outcome fallback = runScan({"--fallback", path("turned.png")});
    EXPECT_EQ(fallback.code, 0) << fallback.err;
    EXPECT_NE(fallback.out.find("\"SCAN-TURNED\""), std::string::npos) << fallback.out;

    const Outcome both =
        runScan({"--fallback", "--fast-order", path("turned.png"), path("qr.png")});
    EXPECT_EQ(both.code, 0) << both.err;

    const Outcome fast = runScan({"--fast-order", path("code128.png"), path("turned.png")});
    EXPECT_EQ(fast.code, 1);
    EXPECT_NE(fast.out.find("\"SCAN-128\""), std::string::npos) << fast.out;

    // The same choices from a station's rec.s ([rec] fallback, engine_order).
    const std::string config = path("rec.s");
    ASSERT_EQ(profileSetInt("rec", "fallback", 1, config.c_str(), true), 1);
    ASSERT_EQ(profileSetInt("rec", "engine_order", 1, config.c_str(), true), 1);
    const Outcome configured = runScan({"--config", config, "--json", path("turned.png")});
    EXPECT_EQ(configured.code, 0) << configured.err;
    EXPECT_NE(configured.out.find("\"text\":\"SCAN-TURNED\""), std::string::npos) << configured.out;

    const std::string plainConfig = path("plain-rec.s");
    ASSERT_EQ(profileSetInt("rec", "fallback", 0, plainConfig.c_str(), true), 1);
    EXPECT_EQ(runScan({"--config", plainConfig, path("turned.png")}).code, 1);
}

TEST_F(ScanToolBinary, UpcaAsEan13FromOptionOrConfig) {
    const Outcome plain = runScan({"--json", path("ean13-zero.png")});
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_NE(plain.out.find("\"text\":\"012345678905\""), std::string::npos) << plain.out;

    const Outcome asEan13 = runScan({"--upca-as-ean13", "--json", path("ean13-zero.png")});
    EXPECT_EQ(asEan13.code, 0) << asEan13.err;
    EXPECT_NE(asEan13.out.find("\"text\":\"0012345678905\",\"engine\":\"zxing\","
                               "\"symbology\":\"EAN-13\""),
              std::string::npos)
        << asEan13.out;

    const std::string config = path("upca-rec.s");
    ASSERT_EQ(profileSetInt("rec", "upca_as_ean13", 1, config.c_str(), true), 1);
    const Outcome configured = runScan({"--config", config, "--json", path("ean13-zero.png")});
    EXPECT_EQ(configured.code, 0) << configured.err;
    EXPECT_NE(configured.out.find("\"text\":\"0012345678905\""), std::string::npos)
        << configured.out;
}

TEST(ScanOptions, ParsesEveryOption) {
    const char* argv[] = {"tarnwick-scan",   "--engine",   "zbar",         "--threshold", "120",
                          "--json",          "--fallback", "--fast-order", "--config",    "rec.s",
                          "--upca-as-ean13", "a.png",      "--",           "--b.png"};
    ScanOptions options;
    std::string error;
    ASSERT_TRUE(parseScanOptions(14, argv, options, error)) << error;
    EXPECT_EQ(options.mode, "barcode");
    EXPECT_EQ(options.engine, "zbar");
    EXPECT_EQ(options.threshold, 120);
    EXPECT_TRUE(options.json && options.fallback && options.fastOrder && options.upcaAsEan13);
    EXPECT_EQ(options.configPath, "rec.s");
    EXPECT_EQ(options.images, (std::vector<std::string>{"a.png", "--b.png"}));
}

TEST(ScanOptions, ModesAndDefaults) {
    ScanOptions options;
    std::string error;
    const char* plain[] = {"tarnwick-scan", "x.png"};
    ASSERT_TRUE(parseScanOptions(2, plain, options, error));
    EXPECT_EQ(options.engine, "group");
    EXPECT_EQ(options.threshold, 0);
    EXPECT_FALSE(options.json || options.fallback || options.fastOrder || options.upcaAsEan13);

    ScanOptions ocr;
    const char* ocrArgs[] = {"tarnwick-scan", "--ocr", "x.png"};
    ASSERT_TRUE(parseScanOptions(3, ocrArgs, ocr, error));
    EXPECT_EQ(ocr.mode, "ocr");

    ScanOptions product;
    const char* productArgs[] = {"tarnwick-scan", "--config", "r.s", "--product", "P1", "x.png"};
    ASSERT_TRUE(parseScanOptions(6, productArgs, product, error));
    EXPECT_EQ(product.mode, "product");
    EXPECT_EQ(product.productName, "P1");

    ScanOptions both;
    const char* bothArgs[] = {"tarnwick-scan", "--ocr", "--product", "P1", "x.png"};
    EXPECT_FALSE(parseScanOptions(5, bothArgs, both, error));
}

TEST(ScanOutput, TextAndJsonLines) {
    ScanRecord record;
    record.file = "dir/a \"b\".png";
    record.status = "READ";
    record.timeMs = 12.4;
    ScanFinding finding;
    finding.type = "barcode";
    finding.text = "Line1\nTab\t\\";
    finding.engine = "zbar";
    finding.symbology = "CODE-128";
    finding.points = {{1, 2}, {3, 4}};
    finding.hasScore = true;
    finding.score = 12;
    record.findings.push_back(finding);
    EXPECT_EQ(ScanOutput::jsonLine(record),
              "{\"file\":\"dir/a \\\"b\\\".png\",\"status\":\"READ\",\"time_ms\":12,"
              "\"results\":[{\"box\":null,\"type\":\"barcode\",\"text\":\"Line1\\nTab\\t\\\\\","
              "\"engine\":\"zbar\",\"symbology\":\"CODE-128\",\"match\":null,\"score\":12,"
              "\"points\":[[1,2],[3,4]]}]}");
    EXPECT_EQ(ScanOutput::textLine(record),
              "dir/a \"b\".png  status=READ time_ms=12  \"Line1\\nTab\\t\\\\\" type=barcode "
              "engine=zbar symbology=CODE-128 score=12 (1,2) (3,4)");

    ScanRecord product;
    product.file = "f.png";
    product.status = "FAIL";
    product.timeMs = 200;
    ScanFinding box;
    box.box = 3;
    box.type = "ocr";
    box.text = "LOT 7";
    box.match = "No";
    box.points = {{0, 0}, {9, 0}, {9, 9}, {0, 9}};
    product.findings.push_back(box);
    EXPECT_EQ(ScanOutput::textLine(product),
              "f.png  status=FAIL time_ms=200  box=3 \"LOT 7\" type=ocr match=No (0,0) (9,0) "
              "(9,9) (0,9)");
    EXPECT_EQ(ScanOutput::jsonLine(product),
              "{\"file\":\"f.png\",\"status\":\"FAIL\",\"time_ms\":200,\"results\":[{\"box\":3,"
              "\"type\":\"ocr\",\"text\":\"LOT 7\",\"engine\":null,\"symbology\":null,"
              "\"match\":false,\"score\":null,\"points\":[[0,0],[9,0],[9,9],[0,9]]}]}");
    EXPECT_EQ(ScanOutput::csvRows(product),
              "f.png,FAIL,200,,,3,ocr,LOT 7,,,false,,\"0,0 9,0 9,9 0,9\",,\n");

    ScanRecord missing;
    missing.file = "e.png";
    missing.status = "NORESULT";
    missing.timeMs = 5;
    missing.reason = "reference not located";
    EXPECT_EQ(ScanOutput::textLine(missing),
              "e.png  status=NORESULT time_ms=5 reason=\"reference not located\"");
    EXPECT_EQ(ScanOutput::jsonLine(missing),
              "{\"file\":\"e.png\",\"status\":\"NORESULT\",\"time_ms\":5,\"reason\":"
              "\"reference not located\",\"results\":[]}");
    EXPECT_EQ(ScanOutput::csvRows(missing), "e.png,NORESULT,5,reference not located,,,,,,,,,,,\n");
    ScanRecord broken;
    broken.file = "b,\"1\".png";
    broken.status = "ERROR";
    broken.error = "not an image";
    EXPECT_EQ(ScanOutput::jsonLine(broken),
              "{\"file\":\"b,\\\"1\\\".png\",\"status\":\"ERROR\",\"time_ms\":null,\"error\":"
              "\"not an image\",\"results\":[]}");
    EXPECT_EQ(ScanOutput::csvRows(broken), "\"b,\"\"1\"\".png\",ERROR,,,not an image,,,,,,,,,,\n");
}

TEST(ScanOutput, SummaryCountsEachStatusAndTheMedianTime) {
    auto record = [](const char* status, double ms) {
        ScanRecord r;
        r.status = status;
        r.timeMs = ms;
        return r;
    };
    std::vector<ScanRecord> product;
    for (int i = 0; i < 10; ++i) product.push_back(record("PASS", 200 + i));
    for (int i = 0; i < 3; ++i) product.push_back(record("FAIL", 230));
    for (int i = 0; i < 2; ++i) product.push_back(record("NORESULT", 300));
    EXPECT_EQ(ScanOutput::summaryLine(product, true),
              "15 images: 10 PASS, 3 FAIL, 2 no result; median 207 ms");
    const std::vector<ScanRecord> barcodes = {record("READ", 10), record("NOREAD", 20),
                                              record("ERROR", -1)};
    EXPECT_EQ(ScanOutput::summaryLine(barcodes, false),
              "3 images: 1 read, 1 not read, 1 error; median 15 ms");
}

// Before: one invalid byte turned every byte above 0x7F into a Latin-1
// escape, so "caf\xe9" and "caf\xc3\xa9" printed the same.
TEST(ScanOutput, JsonStringsKeepUtf8AndMarkOtherBytes) {
    const struct {
        std::string bytes;
        std::string literal;
    } cases[] = {
        {"\xe3\x83\x86", "\"\xe3\x83\x86\""},
        {"\x83\x65\x01", "\"\\ufffde\\u0001\""},
        {"caf\xe9", "\"caf\\ufffd\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        // Valid sequences beside an invalid byte stay as they are.
        {"\xc3\xa9\xff\xe2\x82\xac", "\"\xc3\xa9\\ufffd\xe2\x82\xac\""},
        // Overlong forms, surrogates, cut sequences and code points above
        // U+10FFFF are not UTF-8: one mark per byte.
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xe2\x82", "\"\\ufffd\\ufffd\""},
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) EXPECT_EQ(ScanOutput::jsonString(c.bytes), c.literal) << c.bytes;
}

TEST(ScanOutput, FieldsThatAreNotUtf8CarryTheirBytesInHex) {
    EXPECT_EQ(ScanOutput::jsonField("file", "caf\xe9.png"),
              "\"file\":\"caf\\ufffd.png\",\"file_hex\":\"636166e92e706e67\"");
    EXPECT_EQ(ScanOutput::jsonField("file", "caf\xc3\xa9.png"), "\"file\":\"caf\xc3\xa9.png\"");
    ScanRecord record;
    record.file = "a.png";
    ScanFinding finding;
    finding.text = "\x80";
    record.findings.push_back(finding);
    EXPECT_NE(ScanOutput::jsonLine(record).find(
                  "\"text\":\"\\ufffd\",\"text_hex\":\"80\",\"engine\":null"),
              std::string::npos)
        << ScanOutput::jsonLine(record);
}

}  // namespace

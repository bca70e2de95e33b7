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

// The images are generated once for the whole suite into one temporary folder shared by all its
// tests; path() joins a file name onto that folder.
class ScanToolBinary : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = testsupport::makeTempDir("scan");
        cv::imwrite(dir_ + "/qr.png",
                    barcodesamples::region(BarcodeFormat::QRCode, "SCAN-QR-1", {300, 300}));
        cv::imwrite(dir_ + "/code128.png",
                    barcodesamples::region(BarcodeFormat::Code128, "SCAN-128", {400, 200}));
        // A white image with no code, and broken.png holding text instead of image data, give the
        // read-nothing and cannot-read cases.
        cv::imwrite(dir_ + "/blank.png", cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(255)));
        testsupport::writeFile(dir_ + "/broken.png", "not an image");
        // A Code 128 with short bars turned 35 degrees: only the fallback
        // straightens it.
        const cv::Mat symbol = barcodesamples::symbol(BarcodeFormat::Code128, "SCAN-TURNED", 2, 50);
        // The symbol is centred on a white 520x520 canvas so it has white margin on every side
        // before being turned.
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
    // With every image read the exit code is 0 and there is one line per image, in argument order,
    // each starting with the image's path.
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
    // One image that read nothing makes the exit code 1; in JSON that image still gets an object,
    // with an empty results array.
    EXPECT_EQ(outcome.code, 1);
    const auto printed = lines(outcome.out);
    ASSERT_EQ(printed.size(), 2u) << outcome.out;
    // The object must start with the file name followed directly by the results array, and in each
    // result text, engine and symbology appear in that order.
    EXPECT_EQ(printed[0].rfind("{\"file\":\"" + path("code128.png") + "\",\"results\":[{", 0), 0u)
        << printed[0];
    EXPECT_NE(
        printed[0].find("\"text\":\"SCAN-128\",\"engine\":\"zxing\",\"symbology\":\"Code128\""),
        std::string::npos)
        << printed[0];
    EXPECT_NE(printed[0].find("\"points\":[["), std::string::npos);
    EXPECT_EQ(printed[1], "{\"file\":\"" + path("blank.png") + "\",\"results\":[]}");
}

TEST_F(ScanToolBinary, EachEngineAlone) {
    const struct {
        const char* engine;
        const char* image;
        const char* text;
    } cases[] = {{"zbar", "code128.png", "SCAN-128"},
                 {"wechat", "qr.png", "SCAN-QR-1"},
                 {"zxing", "qr.png", "SCAN-QR-1"}};
    // Each engine is run alone on an image it should read, and the JSON must name that engine next
    // to the text, so a result from any other engine fails the check.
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
    // A file that does not decode and a missing file each make the exit code 2, yet every argument
    // still gets its line, the QR image is read, and the missing file is also reported on standard
    // error with the tool's prefix.
    EXPECT_EQ(outcome.code, 2);
    const auto printed = lines(outcome.out);
    ASSERT_EQ(printed.size(), 3u) << outcome.out;
    EXPECT_NE(printed[0].find("error: cannot read image"), std::string::npos);
    EXPECT_NE(printed[2].find("SCAN-QR-1"), std::string::npos);
    EXPECT_NE(outcome.err.find("tarnwick-scan: " + path("missing.png") + ": cannot read image"),
              std::string::npos)
        << outcome.err;
}

TEST_F(ScanToolBinary, BadArgumentsExitTwoWithMessage) {
    // Cases are no arguments, an unknown engine, a non-numeric threshold, a threshold without
    // value, an unknown option and a configuration file that does not exist; each must exit 2 with
    // a prefixed message on standard error and nothing on standard output.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--engine", "quagga", path("qr.png")},
        {"--threshold", "abc", path("qr.png")},
        {"--threshold"},
        {"--frobnicate", path("qr.png")},
        {"--config", path("no-such-rec.s"), path("qr.png")},
    };
    for (const auto& args : cases) {
        const Outcome outcome = runScan(args);
        EXPECT_EQ(outcome.code, 2) << testing::PrintToString(args);
        EXPECT_NE(outcome.err.find("tarnwick-scan: "), std::string::npos) << outcome.err;
        EXPECT_TRUE(outcome.out.empty()) << outcome.out;
    }
}

TEST_F(ScanToolBinary, DiagnosticsStayOffStandardOutput) {
    // Without model files the WeChat reader reports on its own; results keep
    // standard output to themselves.
    const Outcome outcome = runScan({"--json", path("qr.png")});
    // The exit code stays 0 and exactly one line is printed even though the reader writes its
    // initialization message to standard error.
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(lines(outcome.out).size(), 1u) << outcome.out;
    EXPECT_NE(outcome.err.find("Initialization failed: "), std::string::npos) << outcome.err;
}

TEST_F(ScanToolBinary, PhotoThatAbortsTheLibraryPyramidIsRead) {
    const std::string shared = testsupport::sharedDir();
    const std::string source = shared + "/testdata/zxing-abort/code128.png";
    // The empty check comes first because an empty shared directory would turn source into a path
    // from the file-system root.
    if (shared.empty() || !std::filesystem::exists(source))
        GTEST_SKIP() << "shared test image testdata/zxing-abort/code128.png missing";
    const std::string photo = path("abort-code128.png");
    // overwrite_existing keeps copy_file from failing when the copy already exists in the suite's
    // folder.
    std::filesystem::copy_file(source, photo, std::filesystem::copy_options::overwrite_existing);
    // Both the zxing engine alone and the group engine must read 123456 from the photo with exit
    // 0.
    for (const char* engine : {"zxing", "group"}) {
        const Outcome outcome = runScan({"--engine", engine, "--json", photo});
        EXPECT_EQ(outcome.code, 0) << engine << ": " << outcome.err;
        EXPECT_NE(outcome.out.find("{\"text\":\"123456\""), std::string::npos)
            << engine << ": " << outcome.out;
    }
}

TEST_F(ScanToolBinary, ReadRateChoicesFromOptionsOrConfig) {
    const Outcome baseline = runScan({path("turned.png")});
    // Without options the turned code is not read, so the line says nothing was read and the exit
    // code is 1; --fallback alone reads it.
    EXPECT_EQ(baseline.code, 1) << baseline.out;
    EXPECT_NE(baseline.out.find("(nothing read)"), std::string::npos) << baseline.out;

    const Outcome fallback = runScan({"--fallback", path("turned.png")});
    EXPECT_EQ(fallback.code, 0) << fallback.err;
    EXPECT_NE(fallback.out.find("\"SCAN-TURNED\""), std::string::npos) << fallback.out;

    const Outcome both =
        runScan({"--fallback", "--fast-order", path("turned.png"), path("qr.png")});
    EXPECT_EQ(both.code, 0) << both.err;

    // --fast-order alone still reads code128.png but not turned.png, so one unread image makes the
    // exit code 1; together with --fallback both images are read.
    const Outcome fast = runScan({"--fast-order", path("code128.png"), path("turned.png")});
    EXPECT_EQ(fast.code, 1);
    EXPECT_NE(fast.out.find("\"SCAN-128\""), std::string::npos) << fast.out;

    // The same choices from a station's rec.s ([rec] fallback, engine_order).
    const std::string config = path("rec.s");
    // Writing [rec] fallback and engine_order into a new rec.s must give the same read as the
    // options, while fallback 0 alone leaves the turned code unread.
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
    // By default the EAN-13 starting with 0 comes out as the 12-digit UPC-A text without the
    // leading 0; --upca-as-ean13 or [rec] upca_as_ean13 1 gives back the 13 digits and the EAN-13
    // symbology name.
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
    // argv has 14 entries; the argument after "--" is taken as an image even though it starts with
    // "--", and without --ocr or --product the mode stays barcode.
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
    // Defaults are engine group, threshold 0 and every flag off; --ocr selects ocr mode, --product
    // selects product mode with the given name, and giving both is rejected.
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
    ScanFinding finding;
    finding.text = "Line1\nTab\t\\";
    finding.engine = "zbar";
    finding.symbology = "CODE-128";
    finding.points = {{1, 2}, {3, 4}};
    finding.numbers.emplace_back("quality", 12);
    record.findings.push_back(finding);
    // The text holds a newline, a tab and a backslash and the file name holds quotes; JSON escapes
    // all of them, while the text line prints the file name raw but the found text escaped and
    // quoted, and each entry in numbers appears as name:value in JSON and name=value in text,
    // before the points.
    EXPECT_EQ(ScanOutput::jsonLine(record),
              "{\"file\":\"dir/a \\\"b\\\".png\",\"results\":[{\"text\":\"Line1\\nTab\\t\\\\\","
              "\"engine\":\"zbar\",\"symbology\":\"CODE-128\",\"quality\":12,"
              "\"points\":[[1,2],[3,4]]}]}");
    EXPECT_EQ(ScanOutput::textLine(record),
              "dir/a \"b\".png  \"Line1\\nTab\\t\\\\\" zbar CODE-128 quality=12 (1,2) (3,4)");
    ScanRecord empty;
    empty.file = "e.png";
    // A record without findings prints (nothing read) in text form, and with error set the JSON
    // puts the error before an empty results array.
    EXPECT_EQ(ScanOutput::textLine(empty), "e.png  (nothing read)");
    empty.error = "cannot read image";
    EXPECT_EQ(ScanOutput::jsonLine(empty),
              "{\"file\":\"e.png\",\"error\":\"cannot read image\",\"results\":[]}");
}

TEST(ScanOutput, JsonStringsKeepUtf8AndEscapeOtherBytes) {
    EXPECT_EQ(ScanOutput::jsonString("\xe3\x83\x86"), "\"\xe3\x83\x86\"");
    EXPECT_EQ(ScanOutput::jsonString("\x83\x65\x01"), "\"\\u0083e\\u0001\"");
}

}  // namespace

// The tools on inputs and outputs a careful user could give them: named
// pipes, images far larger than their files, empty folders, file names that
// are not UTF-8, and standard output that cannot be written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "BarcodeSamples.h"
#include "ConfigStore.h"
#include "Profile.h"
#include "TestSupport.h"
#include "ToolRunner.h"

namespace {

namespace fs = std::filesystem;
using toolrunner::Result;

// A tool blocked on its input is killed after this; every case here ends in
// well under a second when the tool works.
constexpr int kDeadlineSeconds = 20;

Result scan(const std::vector<std::string>& args, const std::string& stdoutPath = "") {
    toolrunner::Setup setup;
    setup.timeoutSeconds = kDeadlineSeconds;
    setup.stdoutPath = stdoutPath;
    return toolrunner::run(toolrunner::scanTool(), args, setup);
}

Result config(const std::vector<std::string>& args, const std::string& stdoutPath = "") {
    toolrunner::Setup setup;
    setup.timeoutSeconds = kDeadlineSeconds;
    setup.stdoutPath = stdoutPath;
    return toolrunner::run(toolrunner::configTool(), args, setup);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A station with one product "P1": a barcode box over the QR code of
// qr.png, and no reference box (the box is read where it was drawn).
class ToolInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = testsupport::makeTempDir("input");
        fs::create_directories(dir_ + "/refimg");
        fs::create_directories(dir_ + "/empty");
        cv::imwrite(dir_ + "/qr.png",
                    barcodesamples::region(ZXing::BarcodeFormat::QRCode, "INPUT-QR", {300, 300}));
        ASSERT_EQ(mkfifo((dir_ + "/pipe.png").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo((dir_ + "/pipe.s").c_str(), 0600), 0);

        ConfigStore store(dir_ + "/rec.s");
        store.load();
        ProductConfig product;
        product.name = "P1";
        BoxConfig box;
        box.number = 1;
        box.type = BOX_BARCODE;
        box.points = {{0, 0}, {299, 0}, {299, 299}, {0, 299}};
        product.boxes = {box};
        product.patterns = {"^INPUT-QR$"};
        ASSERT_EQ(store.addProduct(product), 0);
    }
    static std::string path(const std::string& name) { return dir_ + "/" + name; }
    static std::string dir_;
};
std::string ToolInput::dir_;

// Before: every case blocked in open() until the deadline killed the tool.
TEST_F(ToolInput, ScanRefusesANamedPipeInEveryMode) {
    const std::vector<std::vector<std::string>> cases = {
        {path("pipe.png")},
        {"--engine", "zbar", "--json", path("pipe.png")},
        {"--config", path("rec.s"), "--product", "P1", path("pipe.png")},
        {"--config", path("rec.s"), "--product", "P1", "--reference", path("pipe.png"),
         path("qr.png")},
    };
    for (const auto& args : cases) {
        const Result run = scan(args);
        EXPECT_FALSE(run.timedOut) << testing::PrintToString(args);
        EXPECT_EQ(run.code, 2) << testing::PrintToString(args) << run.err;
        EXPECT_TRUE(contains(run.err, path("pipe.png"))) << run.err;
        EXPECT_TRUE(contains(run.err, "not a regular file")) << run.err;
    }
}

// Before: dump, get and set blocked in open() on the pipe.
TEST_F(ToolInput, ConfigRefusesANamedPipe) {
    const std::vector<std::vector<std::string>> cases = {
        {"--file", path("pipe.s"), "dump"},
        {"--file", path("pipe.s"), "get", "rec", "mode"},
        {"--file", path("pipe.s"), "set", "rec", "mode", "0"},
        {"decode", path("pipe.s"), path("decoded.ini")},
    };
    for (const auto& args : cases) {
        const Result run = config(args);
        EXPECT_FALSE(run.timedOut) << testing::PrintToString(args);
        EXPECT_EQ(run.code, 1) << testing::PrintToString(args) << run.err;
        EXPECT_TRUE(contains(run.err, "cannot read " + path("pipe.s") + ": not a regular file"))
            << run.err;
    }
    EXPECT_FALSE(fs::exists(path("decoded.ini")));
    struct stat info {};
    ASSERT_EQ(stat(path("pipe.s").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the pipe was replaced";
}

// Before: the 56-megapixel image was decoded (and read nothing, exit 1); the
// small budget of --max-pixels or of rec.s did not exist.
TEST_F(ToolInput, ImagesAboveThePixelBudgetAreSkippedUndecoded) {
    const std::string large = path("large.png");
    cv::imwrite(large, cv::Mat(7000, 8000, CV_8UC1, cv::Scalar(255)),
                {cv::IMWRITE_PNG_COMPRESSION, 1});
    Result run = scan({large, path("qr.png")});
    EXPECT_EQ(run.code, 2) << run.err;
    std::vector<std::string> lines = testsupport::splitLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0],
              large + "  status=ERROR error=\"image too large (8000x7000, limit 50 megapixels)\"");
    EXPECT_TRUE(contains(lines[1], "\"INPUT-QR\"")) << lines[1];

    run = scan({"--max-pixels", "90000", path("qr.png")});
    EXPECT_EQ(run.code, 0) << run.err;
    run = scan({"--max-pixels", "89999", path("qr.png")});
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(contains(run.out, "image too large (300x300, limit 89999 pixels)")) << run.out;

    // The station's own budget, [capture] max_pixels, applies with --config.
    const std::string small = path("small-budget.s");
    ASSERT_EQ(profileSetInt("capture", "max_pixels", 1000, small.c_str(), true), 1);
    run = scan({"--config", small, "--json", path("qr.png")});
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(contains(run.out, "\"error\":\"image too large (300x300, limit 1000 pixels)\""))
        << run.out;
    // --max-pixels overrides it.
    EXPECT_EQ(scan({"--config", small, "--max-pixels", "100000", path("qr.png")}).code, 0);

    EXPECT_EQ(scan({"--max-pixels", "0", path("qr.png")}).code, 2);
}

TEST_F(ToolInput, ProductModeSkipsImagesAboveTheBudget) {
    const Result run = scan(
        {"--config", path("rec.s"), "--product", "P1", "--max-pixels", "1000", path("qr.png")});
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_TRUE(contains(run.out, "image too large (300x300, limit 1000 pixels)")) << run.out;
}

// Before: exit 0 and no output at all.
TEST_F(ToolInput, ProductModeOnAFolderWithoutImagesFails) {
    const Result run = scan({"--config", path("rec.s"), "--product", "P1", path("empty")});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "no images found")) << run.err;
}

// Before: both file names printed as "caf\u00e9.png".
TEST_F(ToolInput, JsonMarksBytesThatAreNotUtf8) {
    const std::string latin1 = path("caf\xe9.png");
    const std::string utf8 = path("caf\xc3\xa9.png");
    fs::copy_file(path("qr.png"), latin1, fs::copy_options::overwrite_existing);
    fs::copy_file(path("qr.png"), utf8, fs::copy_options::overwrite_existing);
    const Result run = scan({"--json", latin1, utf8});
    EXPECT_EQ(run.code, 0) << run.err;
    const std::vector<std::string> lines = testsupport::splitLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    std::string hex;
    for (unsigned char c : latin1) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    EXPECT_TRUE(
        contains(lines[0], "\"file\":\"" + dir_ + "/caf\\ufffd.png\",\"file_hex\":\"" + hex + "\""))
        << lines[0];
    EXPECT_TRUE(contains(lines[1], "\"file\":\"" + utf8 + "\"")) << lines[1];
    EXPECT_FALSE(contains(lines[1], "file_hex")) << lines[1];
}

// Before: both tools exited 0 with their output lost.
TEST_F(ToolInput, OutputThatCannotBeWrittenIsAFailure) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    Result run = scan({"--json", path("qr.png")}, "/dev/full");
    EXPECT_NE(run.code, 0);
    EXPECT_TRUE(contains(run.err, "cannot write the results: No space left on device")) << run.err;

    run = config({"--file", path("rec.s"), "dump"}, "/dev/full");
    EXPECT_NE(run.code, 0);
    EXPECT_TRUE(contains(run.err, "cannot write the output: No space left on device")) << run.err;

    run = config({"--help"}, "/dev/full");
    EXPECT_NE(run.code, 0);
}

}  // namespace

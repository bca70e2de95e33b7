// tarnwick-scan --product: a station's rec.s and reference image written
// through ConfigStore, a folder of frames of the product moved and turned,
// and the tool run on them as a separate process.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "Profile.h"
#include "SceneMaker.h"
#include "TestSupport.h"

namespace {

using scene::codes;
using scene::kCardOrigin;
using scene::kCardSize;

// Size of every image written for the tool, the three card frames and the empty background alike.
const cv::Size kFrameSize(1280, 720);

// exitCode starts at -1; lines holds the tool's standard output split into lines, one per scanned
// frame in these tests.
struct RunResult {
    int exitCode = -1;
    std::vector<std::string> lines;
};

// Runs the built tarnwick-scan binary from TARNWICK_BIN_DIR as its own process and keeps its exit
// code and output lines.
RunResult runScan(const std::vector<std::string>& arguments) {
    const testsupport::ProgramOutcome outcome =
        testsupport::runProgram(std::string(TARNWICK_BIN_DIR) + "/tarnwick-scan", arguments);
    return {outcome.code, testsupport::splitLines(outcome.out)};
}

// A station directory: rec.s with the product "Card" and refimg/Card.jpg.
class ScanProduct : public ::testing::Test {
protected:
    // Builds a fresh station for each test. rec.s gets product "Card", with one reference box
    // covering the card and two barcode boxes over the card's first two codes. The card is saved
    // as the reference image, and the station also gets three frames of the card in different
    // poses and one frame of bare background.
    void SetUp() override {
        station_ = testsupport::makeTempDir("station");
        std::filesystem::create_directories(station_ + "/refimg");
        config_ = station_ + "/rec.s";
        card_ = scene::makeCard(kCardSize, 7, codes());

        ConfigStore store(config_);
        store.load();
        ProductConfig product;
        product.name = "Card";
        product.boxes = {scene::box(1, BOX_REFIMG, {kCardOrigin, kCardSize}),
                         scene::box(2, BOX_BARCODE, scene::shifted(codes()[0].area, kCardOrigin)),
                         scene::box(3, BOX_BARCODE, scene::shifted(codes()[1].area, kCardOrigin))};
        // One pattern per box, in box order. The reference box has an empty pattern, reported as
        // match=Empty, and boxes 2 and 3 must match their regular expressions.
        product.patterns = {"", "^TW-\\d{4}$", "^CODE128-42$"};
        ASSERT_EQ(store.addProduct(product), 0);
        store.saveRefImage("Card", card_);

        frames_ = station_ + "/frames";
        std::filesystem::create_directories(frames_);
        const cv::Mat background = scene::makeBackground(kFrameSize, 41);
        // Each pose gives a position with fractional coordinates and a turn, the last two in
        // opposite directions.
        const double poses[][3] = {
            {640.3, 360.6, 0.0}, {700.5, 380.2, 15.0}, {600.0, 350.0, -22.0}};
        int index = 0;
        for (const auto& pose : poses) {
            const cv::Mat frame = scene::placeCard(
                background, card_, scene::pose(kCardSize, {pose[0], pose[1]}, pose[2]));
            // Files are named frame0.png to frame2.png, the order in which the tool's output lines
            // are expected.
            cv::imwrite(frames_ + "/frame" + std::to_string(index++) + ".png", frame);
        }
        emptyFrame_ = station_ + "/empty.png";
        cv::imwrite(emptyFrame_, background);
    }

    std::string station_;
    std::string config_;
    std::string frames_;
    std::string emptyFrame_;
    cv::Mat card_;
};

// Given the folder, the tool prints one line per frame; each line starts with that frame's path
// and shows both barcodes read and matched.
TEST_F(ScanProduct, ReadsTheBoxesOfEveryFrameInAFolder) {
    const RunResult run = runScan({"--config", config_, "--product", "Card", frames_});
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.exitCode, 0);
    for (int i = 0; i < 3; ++i) {
        const std::string& line = run.lines[i];
        // rfind from position 0 can only match at the start, so this checks that the line begins
        // with the path.
        EXPECT_EQ(line.rfind(frames_ + "/frame" + std::to_string(i) + ".png", 0), 0u) << line;
        EXPECT_NE(line.find("status=PASS"), std::string::npos) << line;
        EXPECT_NE(line.find("box=2 \"TW-0001\" type=barcode match=Yes"), std::string::npos) << line;
        EXPECT_NE(line.find("box=3 \"CODE128-42\" type=barcode match=Yes"), std::string::npos)
            << line;
        EXPECT_NE(line.find("box=1 \"\" type=reference match=Empty"), std::string::npos) << line;
    }
}

// Fast alignment can come from --fast-align or from align=1 in the rec section of rec.s, which
// ConfigStore reads back as settings().align; either way the cards are still read.
TEST_F(ScanProduct, FastAlignmentFromTheOptionOrFromRecS) {
    RunResult run = runScan({"--config", config_, "--product", "Card", "--fast-align", frames_});
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.exitCode, 0);
    for (const std::string& line : run.lines) {
        EXPECT_NE(line.find("box=2 \"TW-0001\" type=barcode match=Yes"), std::string::npos) << line;
        EXPECT_NE(line.find("box=3 \"CODE128-42\" type=barcode match=Yes"), std::string::npos)
            << line;
    }

    ASSERT_EQ(profileSetInt("rec", "align", 1, config_.c_str(), true), 1);
    ConfigStore store(config_);
    store.load();
    ASSERT_EQ(store.settings().align, 1);
    run = runScan({"--config", config_, "--product", "Card", emptyFrame_, frames_ + "/frame2.png"});
    ASSERT_EQ(run.lines.size(), 2u);
    // One frame with no result and one that passes give exit code 3, so no result outranks a pass.
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.lines[0].find("status=NORESULT"), std::string::npos) << run.lines[0];
    EXPECT_NE(run.lines[1].find("status=PASS"), std::string::npos) << run.lines[1];
}

// With --json each frame's line is a JSON object. The bare background gives NORESULT because the
// reference was not located.
TEST_F(ScanProduct, FrameWithoutTheProductHasNoResult) {
    const RunResult run = runScan(
        {"--config", config_, "--product", "Card", "--json", emptyFrame_, frames_ + "/frame1.png"});
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.lines[0].find("\"status\":\"NORESULT\""), std::string::npos) << run.lines[0];
    EXPECT_NE(run.lines[0].find("\"reason\":\"reference not located\""), std::string::npos)
        << run.lines[0];
    EXPECT_NE(run.lines[1].find("\"status\":\"PASS\""), std::string::npos) << run.lines[1];
    EXPECT_NE(run.lines[1].find("{\"box\":2,\"type\":\"barcode\",\"text\":\"TW-0001\","
                                "\"engine\":null,\"symbology\":null,\"match\":true,"),
              std::string::npos)
        << run.lines[1];
}

TEST_F(ScanProduct, MismatchingPatternFails) {
    ConfigStore store(config_);
    store.load();
    ProductConfig product = store.settings().products[0];
    // Storing the product again under its name with box 3's pattern changed makes the read
    // "CODE128-42" mismatch, so the frame is FAIL and the tool exits with 1.
    product.patterns[2] = "^CODE128-43$";
    ASSERT_EQ(store.addProduct(product), 0);
    const RunResult run =
        runScan({"--config", config_, "--product", "Card", frames_ + "/frame0.png"});
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.lines[0].find("status=FAIL"), std::string::npos) << run.lines[0];
    EXPECT_NE(run.lines[0].find("box=3 \"CODE128-42\" type=barcode match=No"), std::string::npos)
        << run.lines[0];
}

// A box scale that would need terabytes of pixels: the tool goes on and
// reads the region within a sane size.
TEST_F(ScanProduct, HugeBoxScaleDoesNotEndTheTool) {
    ConfigStore store(config_);
    store.load();
    ProductConfig product = store.settings().products[0];
    // boxes[1] is barcode box 2.
    product.boxes[1].scale = 100000.0f;
    ASSERT_EQ(store.addProduct(product), 0);
    const RunResult run =
        runScan({"--config", config_, "--product", "Card", frames_ + "/frame0.png"});
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.lines[0].find("status=PASS"), std::string::npos) << run.lines[0];
}

// Each bad call exits with 2: a missing --config option, an unknown product, a config file that
// does not exist, and a reference image that does not exist.
TEST_F(ScanProduct, BadArgumentsExitWithTwo) {
    EXPECT_EQ(runScan({"--product", "Card", frames_}).exitCode, 2);
    EXPECT_EQ(runScan({"--config", config_, "--product", "Nope", frames_}).exitCode, 2);
    EXPECT_EQ(runScan({"--config", station_ + "/missing.s", "--product", "Card", frames_}).exitCode,
              2);
    EXPECT_EQ(runScan({"--config", config_, "--product", "Card", "--reference",
                       station_ + "/missing.jpg", frames_})
                  .exitCode,
              2);
}

}  // namespace

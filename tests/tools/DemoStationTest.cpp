// The first-run demonstration: what it writes, what it never replaces, and
// that a real inspection of its frames gives the intended verdicts.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "ConfigStore.h"
#include "DemoStation.h"
#include "OcrModelFiles.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Runs DemoStation::create with throwaway output streams and fails the calling test if anything
// reached the error stream; the result code is returned so each test checks created, kept or
// failed itself.
DemoStation::Result createDemo(const std::string& dir, uint16_t port = 6001) {
    std::ostringstream out;
    std::ostringstream err;
    const DemoStation::Result result = DemoStation::create({dir, port}, out, err);
    EXPECT_TRUE(err.str().empty()) << err.str();
    return result;
}

TEST(DemoStation, WritesImagesReferenceAndAConfigurationThatRunsThem) {
    const std::string dir = testsupport::makeTempDir("demo");
    // Port 46123 differs from the 6001 that createDemo passes by default, so the checks below show
    // the port given to create is the one written.
    ASSERT_EQ(createDemo(dir, 46123), DemoStation::kCreated);
    // Every frame listed by DemoStation::frames() must be written under demo/ with its own file
    // name, and the reference image goes to refimg/ under the product name.
    for (const DemoStation::FrameSpec& frame : DemoStation::frames())
        EXPECT_TRUE(fs::is_regular_file(dir + "/demo/" + frame.file)) << frame.file;
    EXPECT_TRUE(fs::is_regular_file(dir + "/refimg/Demo.jpg"));

    // The written rec.s is read back through ConfigStore, so these checks show the configuration
    // loads and not only that the file exists.
    ConfigStore store(dir + "/rec.s");
    store.load();
    const GlobalSettings& settings = store.settings();
    EXPECT_EQ(settings.captureType, 3);
    EXPECT_EQ(settings.rate, 1);
    EXPECT_EQ(settings.mode, 0);
    EXPECT_EQ(settings.ocr, 1);
    EXPECT_EQ(settings.autorun, 1);
    EXPECT_EQ(settings.sheetCount, 1);
    EXPECT_EQ(settings.imgDir, "demo");
    EXPECT_EQ(settings.port, 46123);
    // The single sheet must carry the same port, and that port must resolve to product 0 and
    // camera 0, so a scan on that port runs the demo product.
    EXPECT_EQ(store.sheetPort(0), 46123);
    EXPECT_EQ(store.sheetProductIndex(46123), 0);
    EXPECT_EQ(store.sheetCameraIndex(46123), 0);
    ASSERT_EQ(settings.products.size(), 1u);
    const ProductConfig& product = settings.products[0];
    EXPECT_EQ(product.name, "Demo");
    ASSERT_EQ(product.boxes.size(), 4u);
    // Boxes are counted per type rather than by position, so the check holds whatever order the
    // four boxes are written in.
    std::map<BoxType, int> types;
    for (const BoxConfig& box : product.boxes) ++types[box.type];
    EXPECT_EQ(types[BOX_BARCODE], 2);
    EXPECT_EQ(types[BOX_OCR], 1);
    EXPECT_EQ(types[BOX_REFIMG], 1);
    EXPECT_EQ(product.patterns, DemoStation::product().patterns);

    const cv::Mat reference = store.loadRefImage("Demo");
    // The stored reference must have the size of the label rectangle, not of a whole frame.
    EXPECT_EQ(reference.size(), DemoStation::labelRect().size());
}

TEST(DemoStation, NeverReplacesAConfigurationOrAnImage) {
    const std::string kept = testsupport::makeTempDir("demo-kept");
    // An existing rec.s makes create return kKept, keep the file's content and write no demo
    // folder at all.
    ASSERT_TRUE(testsupport::writeFile(kept + "/rec.s", "operator's"));
    EXPECT_EQ(createDemo(kept), DemoStation::kKept);
    EXPECT_EQ(testsupport::readFile(kept + "/rec.s"), "operator's");
    EXPECT_FALSE(fs::exists(kept + "/demo"));

    const std::string images = testsupport::makeTempDir("demo-images");
    fs::create_directories(images + "/demo");
    fs::create_directories(images + "/refimg");
    ASSERT_TRUE(testsupport::writeFile(images + "/demo/demo_03.png", "mine"));
    ASSERT_TRUE(testsupport::writeFile(images + "/refimg/Demo.jpg", "my reference"));
    // Here only images exist: the configuration is still written, each existing frame or reference
    // keeps its content, and missing frames such as demo_04.png are added.
    EXPECT_EQ(createDemo(images), DemoStation::kCreated);
    EXPECT_EQ(testsupport::readFile(images + "/demo/demo_03.png"), "mine");
    EXPECT_EQ(testsupport::readFile(images + "/refimg/Demo.jpg"), "my reference");
    EXPECT_TRUE(fs::is_regular_file(images + "/demo/demo_04.png"));
    EXPECT_TRUE(fs::is_regular_file(images + "/rec.s"));
}

TEST(DemoStation, RefusesAFolderItCannotWrite) {
    const std::string dir = testsupport::makeTempDir("demo-blocked");
    // A plain file at the demo folder's path makes the folder impossible to create; create must
    // report kFailed with a message and leave no rec.s behind.
    ASSERT_TRUE(testsupport::writeFile(dir + "/demo", "a file where the folder goes"));
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(DemoStation::create({dir, 6001}, out, err), DemoStation::kFailed);
    EXPECT_FALSE(err.str().empty());
    EXPECT_FALSE(fs::exists(dir + "/rec.s"));
}

// The station's own pipeline (the product mode of tarnwick-scan) on the
// frames: every label passes, the wrong serial fails on its box, the empty
// belt gives no result.
TEST(DemoStation, FramesInspectAsIntended) {
    const std::string dir = testsupport::appDirectory();
    // The OCR models are installed in the application directory before the tool runs, so its
    // product mode can load them.
    ASSERT_TRUE(ocrmodels::install(dir + "/model"));
    ASSERT_EQ(createDemo(dir), DemoStation::kCreated);
    const testsupport::ProgramOutcome outcome =
        testsupport::runProgram(std::string(TARNWICK_BIN_DIR) + "/tarnwick-scan",
                                {"--config", dir + "/rec.s", "--product", "Demo", dir + "/demo"});
    // Lines are matched to frames by "/" plus the frame's file name, so each frame keeps the last
    // line naming it; a frame with no line gets an empty string and its checks fail.
    std::map<std::string, std::string> lines;
    for (const std::string& line : testsupport::splitLines(outcome.out)) {
        for (const DemoStation::FrameSpec& frame : DemoStation::frames())
            if (line.find("/" + frame.file) != std::string::npos) lines[frame.file] = line;
    }
    for (const DemoStation::FrameSpec& frame : DemoStation::frames()) {
        const std::string& line = lines[frame.file];
        switch (frame.kind) {
            case DemoStation::FrameKind::Good:
                EXPECT_NE(line.find("status=PASS"), std::string::npos) << line;
                // A good frame must show all three read texts in quotes: its own serial, the lot
                // code and the printed line.
                EXPECT_NE(line.find("\"" + frame.serial + "\""), std::string::npos) << line;
                EXPECT_NE(line.find(std::string("\"") + DemoStation::kLotCode + "\""),
                          std::string::npos)
                    << line;
                EXPECT_NE(line.find(std::string("\"") + DemoStation::kPrintedLine + "\""),
                          std::string::npos)
                    << line;
                break;
            case DemoStation::FrameKind::WrongCode:
                EXPECT_NE(line.find("status=FAIL"), std::string::npos) << line;
                // The wrong-code frame must fail on box 1 as a barcode whose quoted serial does
                // not match.
                EXPECT_NE(line.find("box=1 \"" + frame.serial + "\" type=barcode match=No"),
                          std::string::npos)
                    << line;
                break;
            case DemoStation::FrameKind::NoLabel:
                EXPECT_NE(line.find("status=NORESULT"), std::string::npos) << line;
                break;
        }
    }
    // A frame without a result outranks a failed one.
    EXPECT_EQ(outcome.code, 3) << outcome.err;
}

}  // namespace

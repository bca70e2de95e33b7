// tarnwick-scan --ocr on text lines drawn here, with the models installed in
// the test's application directory (inherited by the tool through
// TARNWICK_HOME).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "OcrModelFiles.h"
#include "TestSupport.h"
#include "TextLineRenderer.h"
#include "ToolRunner.h"

namespace {

using Outcome = testsupport::ProgramOutcome;

Outcome runScan(const std::vector<std::string>& args) {
    // Runs the built tarnwick-scan from the build's bin directory and collects its exit code,
    // standard output and standard error.
    return testsupport::runProgram(std::string(TARNWICK_BIN_DIR) + "/tarnwick-scan", args);
}

std::vector<std::string> lines(const std::string& text) {
    return testsupport::splitLines(text);
}

class ScanOcr : public ::testing::Test {
protected:
    // Each test installs the OCR models into the application directory's model folder and gets a
    // new image folder, so a test that removes the models leaves the next SetUp to install them
    // again.
    void SetUp() override {
        modelDir_ = testsupport::appDirectory() + "/model";
        ASSERT_TRUE(ocrmodels::install(modelDir_));
        imageDir_ = testsupport::makeTempDir("images");
    }

    // Renders the text as one line image at the given pixel size, writes it under the image folder
    // and returns the path for use as a command-line argument.
    std::string writeLine(const std::string& name, const std::string& text, int pixelSize) {
        textlines::LineStyle style;
        style.pixelSize = pixelSize;
        const std::string path = imageDir_ + "/" + name;
        cv::imwrite(path, textlines::renderLine(text, style));
        return path;
    }

    std::string modelDir_;
    std::string imageDir_;
};

TEST_F(ScanOcr, PrintsEachImagesLinesExactly) {
    const std::string serial = writeLine("serial.png", "SN 4711-0815-AB", 28);
    const std::string date = writeLine("date.png", "EXP 2025-12-31", 40);
    const Outcome outcome = runScan({"--ocr", serial, date});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    const std::vector<std::string> out = lines(outcome.out);
    ASSERT_EQ(out.size(), 2u) << outcome.out;
    // rfind(..., 0) == 0 checks that the line begins with the file name followed by the status and
    // time; the score is checked only up to "0.", so any value printed in that form passes.
    EXPECT_EQ(out[0].rfind(serial + "  status=READ time_ms=", 0), 0u) << out[0];
    // The read text must equal the drawn text exactly, spaces and hyphens included, with engine
    // reported as ocr.
    EXPECT_NE(out[0].find("  \"SN 4711-0815-AB\" type=ocr engine=ocr score=0."), std::string::npos)
        << out[0];
    EXPECT_EQ(out[1].rfind(date + "  status=READ time_ms=", 0), 0u) << out[1];
    EXPECT_NE(out[1].find("  \"EXP 2025-12-31\" type=ocr engine=ocr score=0."), std::string::npos)
        << out[1];
    // Four corner points follow the score.
    EXPECT_EQ(std::count(out[0].begin(), out[0].end(), '('), 4) << out[0];
}

TEST_F(ScanOcr, JsonGivesTextScoreAndPoints) {
    const std::string lot = writeLine("lot.png", "LOT 2024A-17", 32);
    const Outcome outcome = runScan({"--ocr", "--json", lot});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    const std::vector<std::string> out = lines(outcome.out);
    ASSERT_EQ(out.size(), 1u) << outcome.out;
    EXPECT_EQ(out[0].rfind("{\"file\":\"" + lot + "\",\"status\":\"READ\",\"time_ms\":", 0), 0u)
        << out[0];
    // In JSON the OCR result carries box, symbology and match as null, and text sits between type
    // and engine.
    EXPECT_NE(out[0].find(",\"results\":[{\"box\":null,\"type\":\"ocr\",\"text\":\"LOT 2024A-17\","
                          "\"engine\":\"ocr\",\"symbology\":null,\"match\":null,\"score\":0."),
              std::string::npos)
        << out[0];
    EXPECT_NE(out[0].find(",\"points\":[["), std::string::npos) << out[0];
}

TEST_F(ScanOcr, ImageWithoutTextIsUnread) {
    const std::string blank = imageDir_ + "/blank.png";
    // A uniform light-grey image holds no text; it must give NOREAD while the second image is
    // still read, and one unread image makes the exit code 1.
    cv::imwrite(blank, cv::Mat(60, 300, CV_8UC3, cv::Scalar::all(220)));
    const std::string serial = writeLine("serial.png", "SN 90-11", 30);
    const Outcome outcome = runScan({"--ocr", blank, serial});
    EXPECT_EQ(outcome.code, 1) << outcome.err;
    const std::vector<std::string> out = lines(outcome.out);
    ASSERT_EQ(out.size(), 2u) << outcome.out;
    EXPECT_EQ(out[0].rfind(blank + "  status=NOREAD time_ms=", 0), 0u) << out[0];
    // A NOREAD line contains no quote at all, so not even an empty text is printed.
    EXPECT_EQ(out[0].find("\""), std::string::npos) << out[0];
    EXPECT_NE(out[1].find("\"SN 90-11\""), std::string::npos) << out[1];
}

TEST_F(ScanOcr, NonAsciiTextIsPrintedAsUtf8) {
    // The dictionary file is replaced by an empty one before the run; the degree sign must still
    // come out as its UTF-8 bytes inside the quoted text.
    ASSERT_TRUE(testsupport::writeFile(ocrmodels::dictPath(modelDir_), ""));
    const std::string degrees = writeLine("degrees.png",
                                          "MAX 25\xC2\xB0"
                                          "C",
                                          40);
    const Outcome outcome = runScan({"--ocr", degrees});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("\"MAX 25\xC2\xB0"
                               "C\""),
              std::string::npos)
        << outcome.out;
}

TEST_F(ScanOcr, MissingModelsAreABadInput) {
    std::filesystem::remove_all(modelDir_);
    const std::string serial = writeLine("serial.png", "SN 1", 30);
    // With the model folder removed the tool must exit 2 before printing any result line and name
    // the models on standard error.
    const Outcome outcome = runScan({"--ocr", serial});
    EXPECT_EQ(outcome.code, 2);
    EXPECT_TRUE(outcome.out.empty()) << outcome.out;
    EXPECT_NE(outcome.err.find("cannot load the OCR models"), std::string::npos) << outcome.err;
}

// Before: the named pipe held the tool in open() for ever.
TEST_F(ScanOcr, UnreadableImageIsABadInputAndTheOthersAreStillRead) {
    const std::string missing = imageDir_ + "/missing.png";
    const std::string pipe = imageDir_ + "/pipe.png";
    // A missing file and a named pipe: the pipe must be refused as not a regular file instead of
    // being opened, and the 60-second timeout turns a hang into a failed check rather than a stuck
    // test.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string serial = writeLine("serial.png", "SN 77-1", 30);
    toolrunner::Setup setup;
    setup.timeoutSeconds = 60;
    const toolrunner::Result outcome =
        toolrunner::run(toolrunner::scanTool(), {"--ocr", missing, pipe, serial}, setup);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.code, 2);
    const std::vector<std::string> out = lines(outcome.out);
    // Each argument gets its own line in order; the two errors make the exit code 2 while the
    // third image is still read.
    ASSERT_EQ(out.size(), 3u) << outcome.out;
    EXPECT_EQ(out[0],
              missing + "  status=ERROR error=\"cannot read image: No such file or directory\"");
    EXPECT_EQ(out[1], pipe + "  status=ERROR error=\"not a regular file\"");
    EXPECT_NE(out[2].find("\"SN 77-1\""), std::string::npos) << out[2];
}

}  // namespace

// The README's worked example, run exactly as written: its shell block is
// taken from the README and run with the built tools on the path, in a
// folder with generated photos of a card.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "SceneMaker.h"
#include "TestSupport.h"
#include "ToolRunner.h"

namespace {

namespace fs = std::filesystem;

// The shell block that follows the worked-example marker.
std::string workedExample() {
    // Takes the first sh-fenced block after the marker comment; start + 6 skips the six characters
    // of the opening fence line. For a block holding the single line echo hi, the substring is
    // that line, and a newline is added so the script ends with one. An empty result means the
    // marker or either fence is missing.
    const std::string readme =
        testsupport::readFile(std::string(TARNWICK_SOURCE_DIR) + "/README.md");
    const auto marker = readme.find("<!-- worked-example -->");
    if (marker == std::string::npos) return "";
    const auto start = readme.find("```sh\n", marker);
    const auto end = readme.find("\n```", start);
    if (start == std::string::npos || end == std::string::npos) return "";
    return readme.substr(start + 6, end - start - 6) + "\n";
}

class WorkedExample : public ::testing::Test {
protected:
    // Runs once for the suite, so both tests share dir_ and its photos. The one background is
    // reused for every photo, so nocard.png is that background alone.
    static void SetUpTestSuite() {
        dir_ = testsupport::makeTempDir("example");
        fs::create_directories(dir_ + "/photos");
        const cv::Size frameSize(1280, 720);
        const cv::Mat background = scene::makeBackground(frameSize, 41);
        const cv::Mat card = scene::card();
        auto place = [&](const cv::Mat& which, cv::Point2d centre, double angle) {
            return scene::placeCard(background, which,
                                    scene::pose(scene::kCardSize, centre, angle));
        };
        // Upright with its top-left corner at 200,150, as the README says.
        cv::imwrite(dir_ + "/photos/good.png", place(card, {400, 300}, 0));
        cv::imwrite(dir_ + "/photos/turned.png", place(card, {700, 380}, 15));
        std::vector<scene::CodeSpot> wrongCodes = scene::codes();
        // The first code's text becomes TW-00AB, which the first test expects to read on box 2
        // with match=No.
        wrongCodes[0].text = "TW-00AB";
        cv::imwrite(dir_ + "/photos/wrong.png",
                    place(scene::makeCard(scene::kCardSize, 7, wrongCodes), {620, 340}, -10));
        cv::imwrite(dir_ + "/photos/nocard.png", background);
    }

    static toolrunner::Result runShell(const std::string& script) {
        // Puts the built tools first on PATH in this test process; bash inherits the environment
        // through execv, so the README's commands find the tools by name. Each call prepends the
        // bin folder again.
        const std::string path = std::string(TARNWICK_BIN_DIR) + ":" + std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
        toolrunner::Setup setup;
        setup.workingDir = dir_;
        setup.timeoutSeconds = 300;
        // With -e the script stops at its first failing command, and that command's status becomes
        // the run's code.
        return toolrunner::run("/bin/bash", {"-e", "-c", script}, setup);
    }

    static std::string dir_;
};
std::string WorkedExample::dir_;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// cv::Mat::at takes the row first, hence y before x.
cv::Vec3b pixel(const cv::Mat& image, int x, int y) {
    return image.at<cv::Vec3b>(y, x);
}

// Each BGR channel may differ by up to 60, which absorbs JPEG blur in the annotated frames.
bool near(const cv::Vec3b& seen, const cv::Vec3b& wanted) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(seen[i]) - int(wanted[i])) > 60) return false;
    return true;
}

TEST_F(WorkedExample, RunsAsWrittenAndChecksEveryPhoto) {
    const std::string script = workedExample();
    ASSERT_FALSE(script.empty()) << "no worked example in the README";
    const toolrunner::Result run = runShell(script);
    EXPECT_FALSE(run.timedOut);
    // One photo without the card: exit status 3 (no result).
    EXPECT_EQ(run.code, 3) << run.out << run.err;

    EXPECT_TRUE(contains(run.out, "box 1 added to 'Card'")) << run.out;
    EXPECT_TRUE(contains(run.out, "box 3 added to 'Card'")) << run.out;
    EXPECT_TRUE(contains(run.out, "product \"Card\"  boxes=3")) << run.out;
    // Scan lines are those starting with photos/; the checks expect them in alphabetical file
    // order: good, nocard, turned, wrong.
    const std::vector<std::string> lines = testsupport::splitLines(run.out);
    std::vector<std::string> scans;
    for (const std::string& line : lines)
        if (line.rfind("photos/", 0) == 0) scans.push_back(line);
    ASSERT_EQ(scans.size(), 4u) << run.out;
    // rfind at position 0 only tests for a prefix, since time_ms changes from run to run.
    EXPECT_EQ(scans[0].rfind("photos/good.png  status=PASS time_ms=", 0), 0u) << scans[0];
    EXPECT_TRUE(contains(scans[0], "box=2 \"TW-0001\" type=barcode match=Yes (220,170)"))
        << scans[0];
    EXPECT_TRUE(contains(scans[0], "box=3 \"CODE128-42\" type=barcode match=Yes")) << scans[0];
    EXPECT_EQ(scans[1].rfind("photos/nocard.png  status=NORESULT time_ms=", 0), 0u) << scans[1];
    EXPECT_TRUE(contains(scans[1], "reason=\"reference not located\"")) << scans[1];
    EXPECT_EQ(scans[2].rfind("photos/turned.png  status=PASS", 0), 0u) << scans[2];
    EXPECT_EQ(scans[3].rfind("photos/wrong.png  status=FAIL", 0), 0u) << scans[3];
    EXPECT_TRUE(contains(scans[3], "box=2 \"TW-00AB\" type=barcode match=No")) << scans[3];
    // The summary goes to standard error, apart from the per-photo lines on standard output.
    EXPECT_TRUE(contains(run.err, "4 images: 2 PASS, 1 FAIL, 1 no result; median ")) << run.err;

    // The annotated frames have the boxes where the station cut them.
    const cv::Mat good = cv::imread(dir_ + "/annotated/good.png.jpg");
    ASSERT_FALSE(good.empty());
    const cv::Vec3b green(0, 200, 0);
    const cv::Vec3b red(0, 0, 230);
    const cv::Vec3b grey(160, 160, 160);
    // In the good frame box 2 spans 220..340 by 170..290 and box 1 200..600 by 150..450, as the
    // reported points show, so these pixels sit just inside their bottom and right edges; the
    // checks expect green for matched boxes and grey for the reference.
    EXPECT_TRUE(near(pixel(good, 280, 289), green)) << pixel(good, 280, 289);  // box 2, bottom
    EXPECT_TRUE(near(pixel(good, 339, 230), green)) << pixel(good, 339, 230);  // box 2, right
    EXPECT_TRUE(near(pixel(good, 475, 429), green)) << pixel(good, 475, 429);  // box 3, bottom
    EXPECT_TRUE(near(pixel(good, 400, 449), grey)) << pixel(good, 400, 449);   // box 1, bottom
    EXPECT_TRUE(near(pixel(good, 599, 300), grey)) << pixel(good, 599, 300);   // box 1, right
    // After alignment the turned card's boxes lie where they were drawn.
    const cv::Mat turned = cv::imread(dir_ + "/annotated/turned.png.jpg");
    ASSERT_FALSE(turned.empty());
    EXPECT_TRUE(near(pixel(turned, 280, 289), green)) << pixel(turned, 280, 289);
    const cv::Mat wrong = cv::imread(dir_ + "/annotated/wrong.png.jpg");
    ASSERT_FALSE(wrong.empty());
    // Box 2 of wrong.png is expected red because its text did not match.
    EXPECT_TRUE(near(pixel(wrong, 280, 289), red)) << pixel(wrong, 280, 289);
    EXPECT_TRUE(fs::exists(dir_ + "/annotated/nocard.png.jpg"));
}

TEST_F(WorkedExample, ProductModeJsonAndCsvHaveOneSchema) {
    // If the first test has not run, station/rec.s is missing, so the worked example is run first
    // to produce it.
    if (!fs::exists(dir_ + "/station/rec.s")) {
        ASSERT_EQ(runShell(workedExample()).code, 3);
    }
    toolrunner::Result run = runShell(
        "tarnwick-scan --config station/rec.s --product Card --json photos/good.png "
        "photos/nocard.png");
    EXPECT_EQ(run.code, 3) << run.err;
    std::vector<std::string> lines = testsupport::splitLines(run.out);
    // --json writes one object per image, so two photos give two lines; nocard.png still makes the
    // exit status 3.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0].rfind("{\"file\":\"photos/good.png\",\"status\":\"PASS\",\"time_ms\":", 0),
              0u)
        << lines[0];
    // Box 1 is the reference, with null engine, symbology, match and score, and its points are the
    // corners of the card placed at 200,150.
    EXPECT_TRUE(contains(lines[0],
                         ",\"results\":[{\"box\":1,\"type\":\"reference\",\"text\":\"\",\"engine\":"
                         "null,\"symbology\":null,\"match\":null,\"score\":null,\"points\":[[200,"
                         "150],[600,150],[600,450],[200,450]]},{\"box\":2,\"type\":\"barcode\","
                         "\"text\":\"TW-0001\",\"engine\":null,\"symbology\":null,\"match\":true,"))
        << lines[0];
    EXPECT_EQ(
        lines[1].rfind("{\"file\":\"photos/nocard.png\",\"status\":\"NORESULT\",\"time_ms\":", 0),
        0u)
        << lines[1];
    EXPECT_TRUE(contains(lines[1], ",\"reason\":\"reference not located\",\"results\":[]}"))
        << lines[1];

    run = runShell("tarnwick-scan --config station/rec.s --product Card --csv photos/wrong.png");
    EXPECT_EQ(run.code, 1) << run.err;
    lines = testsupport::splitLines(run.out);
    // --csv gives a header and one row per box, so three boxes give four lines; lines[2] is box
    // 2's row, with empty fields left as adjacent commas.
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0],
              "file,status,time_ms,reason,error,box,type,text,engine,symbology,match,"
              "score,points,file_hex,text_hex");
    EXPECT_TRUE(contains(lines[2],
                         ",2,barcode,TW-00AB,,,false,,\"220,170 340,170 340,290 "
                         "220,290\",,"))
        << lines[2];

    // Exit statuses seen in these runs: 0 when all pass, 1 for a failing image, 2 for an unknown
    // product, 3 for an image without result.
    run = runShell("tarnwick-scan --config station/rec.s --product Card photos/good.png");
    EXPECT_EQ(run.code, 0) << run.err;
    run = runShell("tarnwick-scan --config station/rec.s --product Nope photos/good.png");
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(contains(run.err, "no product named 'Nope' in station/rec.s (products: 'Card')"))
        << run.err;
}

}  // namespace

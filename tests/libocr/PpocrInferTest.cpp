/*
 * Exercises ppocr_infer end to end with real model files. Each test installs them into a fresh
 * temporary directory and builds a reader from them, with a text height of 32, a search limit of
 * 4000 and a score floor of 0.6. It then feeds the reader lines drawn by textlines, usually pasted
 * onto a black canvas. Results are checked for exact text, score range, and a box whose overlap
 * with the drawn ink exceeds 0.7. Loading tests delete or replace one file and expect a
 * runtime_error naming it. Later groups cover sizes, polarities, channel counts, dictionaries,
 * GB2312 output, the second pass set through the d file, and threads.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "OcrModelFiles.h"
#include "OpenMpThreads.h"
#include "TestSupport.h"
#include "TextLineRenderer.h"
#include "ppocr_infer.h"

namespace {

using textlines::LineStyle;

// Constructor arguments for every reader. One test lowers kMaxSide to 1000 to force a shrunk
// search, and PaddedOnFrameCanvas checks each score against kMinScore.
constexpr int kTextHeight = 32;
constexpr int kMaxSide = 4000;
constexpr float kMinScore = 0.6f;

// Each call makes a new directory, so tests that delete or overwrite files never affect one
// another. An empty result means the install failed, and callers assert against it.
std::string modelDir(const std::string* dictionary = nullptr) {
    const std::string dir = testsupport::makeTempDir("model");
    if (!ocrmodels::install(dir, dictionary)) return "";
    return dir;
}

// Arguments go in the order detection, recognition, dictionary, then the three numbers. The
// loading tests expect this constructor to throw std::runtime_error when a file is missing or
// unusable.
std::unique_ptr<ppocr_infer> makeReader(const std::string& dir, int maxSide = kMaxSide) {
    return std::make_unique<ppocr_infer>(ocrmodels::detPath(dir), ocrmodels::recPath(dir),
                                         ocrmodels::dictPath(dir), kTextHeight, maxSide, kMinScore);
}

std::vector<std::string> texts(const std::vector<PPOCRResult>& results) {
    std::vector<std::string> out;
    for (const PPOCRResult& result : results) out.push_back(result.text);
    return out;
}

// Each box point is an {x, y} pair. The axis-aligned bounding rectangle makes boxes comparable
// with ink boxes.
cv::Rect boxRect(const PPOCRResult& result) {
    std::vector<cv::Point> points;
    for (const std::vector<int>& point : result.box) points.emplace_back(point[0], point[1]);
    return cv::boundingRect(points);
}

// Intersection over union. Two 10×10 boxes that share a 5×10 strip give 50 / (100 + 100 - 50) ≈
// 0.33, well below the 0.7 the tests require.
double overlap(const cv::Rect& a, const cv::Rect& b) {
    const double common = (a & b).area();
    return common / (a.area() + b.area() - common);
}

// Linux lists one numeric directory per thread under /proc/self/task. Skipping names that start
// with '.' drops the . and .. entries. Returns -1 when the directory cannot be opened.
int processThreadCount() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

// ---------------------------------------------------------------- loading

enum class ModelFile { Detection, Recognition, Dictionary };

void PrintTo(ModelFile file, std::ostream* os) {
    *os << (file == ModelFile::Detection     ? "detection settings"
            : file == ModelFile::Recognition ? "recognition model"
                                             : "dictionary");
}

class ReaderLoadErrors : public ::testing::TestWithParam<ModelFile> {};

// FAIL() returns from the test body rather than throwing, so the catch only sees the reader's own
// exception. That exception's message must contain the deleted path.
TEST_P(ReaderLoadErrors, MissingFileThrowsNamingIt) {
    const std::string dir = modelDir();
    ASSERT_FALSE(dir.empty());
    std::string missing;
    switch (GetParam()) {
        case ModelFile::Detection:
            missing = ocrmodels::detPath(dir);
            break;
        case ModelFile::Recognition:
            missing = ocrmodels::recPath(dir);
            break;
        case ModelFile::Dictionary:
            missing = ocrmodels::dictPath(dir);
            break;
    }
    ASSERT_EQ(std::remove(missing.c_str()), 0);
    try {
        makeReader(dir);
        FAIL() << "loaded without " << missing;
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    }
}

TEST_P(ReaderLoadErrors, UnreadableFileThrowsNamingIt) {
    const std::string dir = modelDir();
    ASSERT_FALSE(dir.empty());
    std::string broken;
    switch (GetParam()) {
        case ModelFile::Detection:
            broken = ocrmodels::detPath(dir);
            break;
        case ModelFile::Recognition:
            broken = ocrmodels::recPath(dir);
            break;
        case ModelFile::Dictionary:
            broken = ocrmodels::dictPath(dir);
            break;
    }
    // A directory in place of the file.
    ASSERT_EQ(std::remove(broken.c_str()), 0);
    // A directory at the same path exists but cannot be read as a file, which is a different
    // failure from a missing path.
    ASSERT_EQ(mkdir(broken.c_str(), 0755), 0);
    try {
        makeReader(dir);
        FAIL() << "loaded with a directory as " << broken;
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(broken), std::string::npos) << error.what();
    }
}

// The default branch covers Dictionary, so the lambda returns a name on every path.
INSTANTIATE_TEST_SUITE_P(Files, ReaderLoadErrors,
                         ::testing::Values(ModelFile::Detection, ModelFile::Recognition,
                                           ModelFile::Dictionary),
                         [](const ::testing::TestParamInfo<ModelFile>& info) {
                             switch (info.param) {
                                 case ModelFile::Detection:
                                     return "Detection";
                                 case ModelFile::Recognition:
                                     return "Recognition";
                                 default:
                                     return "Dictionary";
                             }
                         });

TEST(ReaderLoading, RecognitionModelThatIsNoModelThrowsNamingIt) {
    const std::string dir = modelDir();
    ASSERT_FALSE(dir.empty());
    // A 5000-byte file of 'x' is readable but is no model, and the error must still name its path.
    ASSERT_TRUE(testsupport::writeFile(ocrmodels::recPath(dir), std::string(5000, 'x')));
    try {
        makeReader(dir);
        FAIL() << "started with a text file as recognition model";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(ocrmodels::recPath(dir)), std::string::npos)
            << error.what();
    }
}

// Renames the recognition model to a name with a space and no extension, and empties the detection
// settings. The reader must still load and read a bare rendered line with no canvas around it.
TEST(ReaderLoading, LoadsTheModelUnderAnyNameAndEmptySettings) {
    const std::string dir = modelDir();
    ASSERT_FALSE(dir.empty());
    const std::string renamed = dir + "/any name.bin";
    ASSERT_EQ(std::rename(ocrmodels::recPath(dir).c_str(), renamed.c_str()), 0);
    ASSERT_TRUE(testsupport::writeFile(ocrmodels::detPath(dir), ""));
    ppocr_infer reader(ocrmodels::detPath(dir), renamed, ocrmodels::dictPath(dir), kTextHeight,
                       kMaxSide, kMinScore);
    LineStyle style;
    EXPECT_EQ(texts(reader.ocr(textlines::renderLine("LOT 42", style))),
              std::vector<std::string>{"LOT 42"});
}

// ---------------------------------------------------------------- reading

struct LineCase {
    std::string text;
    int pixelSize;
    bool lightOnDark = false;
    cv::Point origin = cv::Point(0, 0);  // where the region lies on the canvas
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.text << " at " << c.pixelSize << " px" << (c.lightOnDark ? " light on dark" : "");
}

// One reader serves every case of an instantiation: SetUpTestSuite builds it once and
// TearDownTestSuite frees it. gtest calls these hooks once per instantiated suite, so each of the
// two instantiations below loads its own reader. The pointers are released from their owners and
// deleted by hand.
class ReaderReadsLines : public ::testing::TestWithParam<LineCase> {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(modelDir());
        reader_ = makeReader(*dir_).release();
    }
    static void TearDownTestSuite() {
        delete reader_;
        delete dir_;
    }
    static std::string* dir_;
    static ppocr_infer* reader_;
};

// Null until SetUpTestSuite runs.
std::string* ReaderReadsLines::dir_ = nullptr;
ppocr_infer* ReaderReadsLines::reader_ = nullptr;

// Exactly the text, and corner points that lie on the drawn line in the
// input image.
TEST_P(ReaderReadsLines, PaddedOnFrameCanvas) {
    LineStyle style;
    style.pixelSize = GetParam().pixelSize;
    style.lightOnDark = GetParam().lightOnDark;
    const cv::Mat region = textlines::renderLine(GetParam().text, style);
    // A black 1920×1080 canvas. The region must fit at its origin: origin (1200, 40), for example,
    // leaves at most 720 columns for the region.
    cv::Mat canvas(1080, 1920, CV_8UC3, cv::Scalar::all(0));
    region.copyTo(canvas(cv::Rect(GetParam().origin, region.size())));
    const std::vector<PPOCRResult> results = reader_->ocr(canvas);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, GetParam().text);
    EXPECT_GE(results[0].score, kMinScore);
    EXPECT_LE(results[0].score, 1.0f);
    // inkBox is in region coordinates. Adding origin moves it to canvas coordinates, where the
    // reader's box must lie.
    const cv::Rect ink = textlines::inkBox(region, style) + GetParam().origin;
    EXPECT_GT(overlap(boxRect(results[0]), ink), 0.7) << boxRect(results[0]) << " vs " << ink;
}

INSTANTIATE_TEST_SUITE_P(
    SerialsLotsDates, ReaderReadsLines,
    ::testing::Values(LineCase{"SN 4711-0815-AB", 20}, LineCase{"LOT 2024A-17", 20},
                      LineCase{"EXP 2025-12-31", 20}, LineCase{"SN 90210-77Q", 30},
                      LineCase{"LOT B7-330", 30}, LineCase{"MFG 2023-01-09", 30},
                      LineCase{"SN X5C-1234-9", 45}, LineCase{"LOT 0042-Z", 45},
                      LineCase{"EXP 31.12.2026", 45}, LineCase{"SN 771-4406", 60},
                      LineCase{"LOT K9-2211", 60}, LineCase{"BB 2027/06/30", 60}),
    [](const ::testing::TestParamInfo<LineCase>& info) {
        // The index keeps names unique even though pixel sizes repeat.
        return "Line" + std::to_string(info.index) + "_" + std::to_string(info.param.pixelSize) +
               "px";
    });

// The origins range from the canvas corner to points far into the frame, so the box check covers
// the offset from the region back to the input image.
INSTANTIATE_TEST_SUITE_P(SizesAndPolarities, ReaderReadsLines,
                         ::testing::Values(LineCase{"SN 4711-0815-AB", 14, false, {0, 0}},
                                           LineCase{"LOT 2024A-17", 14, true, {37, 511}},
                                           LineCase{"EXP 2025-12-31", 20, false, {1200, 40}},
                                           LineCase{"SN 90210-77Q", 20, true, {0, 0}},
                                           LineCase{"LOT B7-330", 40, false, {640, 900}},
                                           LineCase{"MFG 2023-01-09", 40, true, {3, 7}},
                                           LineCase{"SN X5C-1234-9", 72, false, {0, 0}},
                                           LineCase{"BB 2027/06/30", 72, true, {500, 300}}),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             return std::to_string(info.param.pixelSize) + "px" +
                                    (info.param.lightOnDark ? "LightOnDark" : "DarkOnLight") +
                                    std::to_string(info.index);
                         });

TEST(Reader, PointsAreInInputCoordinatesWhereverTheRegionLies) {
    const std::string dir = modelDir();
    auto reader = makeReader(dir);
    LineStyle style;
    style.pixelSize = 36;
    const cv::Mat region = textlines::renderLine("LOT 5521-C", style);
    cv::Mat canvas(800, 1200, CV_8UC3, cv::Scalar::all(0));
    const cv::Point origin(413, 297);
    region.copyTo(canvas(cv::Rect(origin, region.size())));
    const std::vector<PPOCRResult> results = reader->ocr(canvas);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, "LOT 5521-C");
    ASSERT_EQ(results[0].box.size(), 4u);
    const cv::Rect ink = textlines::inkBox(region, style) + origin;
    EXPECT_GT(overlap(boxRect(results[0]), ink), 0.7) << boxRect(results[0]) << " vs " << ink;
    // Corners in order: top-left, top-right, bottom-right, bottom-left.
    EXPECT_LT(results[0].box[0][0], results[0].box[1][0]);
    // Equal y for the top corners and equal x for each side pair: the box is an axis-aligned
    // rectangle, not a rotated quadrilateral.
    EXPECT_EQ(results[0].box[0][1], results[0].box[1][1]);
    EXPECT_EQ(results[0].box[1][0], results[0].box[2][0]);
    EXPECT_LT(results[0].box[1][1], results[0].box[2][1]);
    EXPECT_EQ(results[0].box[3][0], results[0].box[0][0]);
    EXPECT_EQ(results[0].box[3][1], results[0].box[2][1]);
}

// The search for lines sees the region shrunk to the limit; the line itself
// is read at full resolution, where its text is still large enough.
TEST(Reader, ImageLargerThanTheSearchLimitIsSearchedShrunkAndReadWhole) {
    const std::string dir = modelDir();
    // Search limit 1000 against a canvas 2900 pixels wide. If the longest side is scaled to the
    // limit, the 32-pixel text shrinks to about 32 × 1000 / 2900 ≈ 11 pixels during the search.
    auto reader = makeReader(dir, 1000);
    LineStyle style;
    style.pixelSize = 32;
    const cv::Mat region = textlines::renderLine("EXP 2031-07-15", style);
    cv::Mat canvas(600, 2900, CV_8UC3, cv::Scalar::all(0));
    // A 2700-pixel paper strip with the text pasted near its right end, at x = 1900. The strip
    // itself sits at (100, 200) on the canvas.
    cv::Mat wide(region.rows, 2700, CV_8UC3, cv::Scalar::all(style.paper));
    region.copyTo(wide(cv::Rect(1900, 0, region.cols, region.rows)));
    const cv::Point origin(100, 200);
    wide.copyTo(canvas(cv::Rect(origin, wide.size())));
    const std::vector<PPOCRResult> results = reader->ocr(canvas);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, "EXP 2031-07-15");
    // The ink box is shifted by both the strip's origin and the 1900-pixel offset inside the
    // strip.
    const cv::Rect ink = textlines::inkBox(region, style) + origin + cv::Point(1900, 0);
    EXPECT_GT(overlap(boxRect(results[0]), ink), 0.7) << boxRect(results[0]) << " vs " << ink;
}

TEST(Reader, SeveralLinesComeBackTopToBottom) {
    const std::string dir = modelDir();
    auto reader = makeReader(dir);
    LineStyle style;
    style.pixelSize = 30;
    const std::vector<std::string> lines = {"SN 1188-2045", "LOT 77-K2", "EXP 2026-03-01"};
    const cv::Mat region = textlines::renderLines(lines, style);
    // The results must come back in rendering order, top to bottom.
    EXPECT_EQ(texts(reader->ocr(textlines::padOnCanvas(region))), lines);
}

TEST(Reader, RegionsWithoutTextGiveNoLines) {
    const std::string dir = modelDir();
    auto reader = makeReader(dir);
    // An empty Mat, a black frame, a featureless grey patch and a single white pixel must each
    // give no lines.
    EXPECT_TRUE(reader->ocr(cv::Mat()).empty());
    EXPECT_TRUE(reader->ocr(cv::Mat(1080, 1920, CV_8UC3, cv::Scalar::all(0))).empty());
    cv::Mat plain(1080, 1920, CV_8UC3, cv::Scalar::all(0));
    plain(cv::Rect(0, 0, 300, 80)).setTo(cv::Scalar::all(200));
    EXPECT_TRUE(reader->ocr(plain).empty());
    cv::Mat speck(1080, 1920, CV_8UC3, cv::Scalar::all(0));
    speck.at<cv::Vec3b>(5, 5) = cv::Vec3b(255, 255, 255);
    EXPECT_TRUE(reader->ocr(speck).empty());
}

// A plain surface with camera noise: the line finder takes parts of the
// noise for lines of large text, which are shrunk a lot before reading. What
// comes back, if anything, must still lie inside the image.
TEST(Reader, PointsStayInsideTheImageOnANoisySurface) {
    const std::string dir = modelDir();
    auto reader = makeReader(dir);
    // Fixed seed, so the noise and the result are the same on every run. The signed 16-bit buffer
    // holds the normal samples until convertTo saturates them into 0–255.
    cv::RNG random(0);
    cv::Mat noise(400, 1000, CV_16SC1);
    random.fill(noise, cv::RNG::NORMAL, 128, 8);
    cv::Mat surface;
    noise.convertTo(surface, CV_8UC1);
    // cv::Rect::contains excludes the right and bottom edges. The rectangle is one pixel larger so
    // that corners lying exactly on x = cols or y = rows are accepted.
    const cv::Rect image(0, 0, surface.cols + 1, surface.rows + 1);
    for (const PPOCRResult& result : reader->ocr(surface)) {
        ASSERT_EQ(result.box.size(), 4u);
        for (const std::vector<int>& point : result.box) {
            EXPECT_TRUE(image.contains(cv::Point(point[0], point[1])))
                << result.text << " at " << point[0] << "," << point[1];
        }
    }
}

// The station's canvas is black too: a region of white text on pure black
// merges with it, and the trim leaves nothing but the text itself.
TEST(Reader, WhiteTextOnPureBlackRegion) {
    const std::string dir = modelDir();
    auto reader = makeReader(dir);
    LineStyle style;
    style.pixelSize = 34;
    style.lightOnDark = true;
    // Ink 0 and paper 255 make the light-on-dark region pure black and white, so its field merges
    // with the black canvas.
    style.ink = 0;
    style.paper = 255;
    const std::vector<std::string> lines = {"LOT 8812-X", "EXP 2028-08-08"};
    const cv::Mat region = textlines::renderLines(lines, style);
    EXPECT_EQ(texts(reader->ocr(textlines::padOnCanvas(region))), lines);
}

TEST(Reader, LinesOfARegionAreFoundWhateverTheirPolarity) {
    const std::string dir = modelDir();
    auto reader = makeReader(dir);
    LineStyle style;
    style.pixelSize = 24;
    style.lightOnDark = true;
    const std::vector<std::string> lines = {"SN 31-4159", "LOT 2653-A", "EXP 2030-01-31"};
    EXPECT_EQ(texts(reader->ocr(textlines::padOnCanvas(textlines::renderLines(lines, style)))),
              lines);
}

TEST(Reader, ReadsWithoutLinePreparationToo) {
    const std::string dir = modelDir();
    auto reader = makeReader(dir);
    // With line preparation off, both lines must still read exactly and no second pass may be
    // counted.
    reader->setPreprocessing(false);
    LineStyle style;
    style.pixelSize = 30;
    const std::vector<std::string> lines = {"SN 4711-0815", "LOT 77-K2"};
    EXPECT_EQ(texts(reader->ocr(textlines::padOnCanvas(textlines::renderLines(lines, style)))),
              lines);
    EXPECT_EQ(reader->secondPassCount(), 0);
}

TEST(Reader, AcceptsGreyAndBgraImages) {
    const std::string dir = modelDir();
    auto reader = makeReader(dir);
    LineStyle style;
    const cv::Mat region = textlines::renderLine("LOT 31-B", style);
    const cv::Mat canvas = textlines::padOnCanvas(region);
    cv::Mat grey, bgra;
    cv::cvtColor(canvas, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(canvas, bgra, cv::COLOR_BGR2BGRA);  // opaque alpha on the black canvas too
    // The ink box is used without an offset, so this check relies on padOnCanvas leaving the
    // region at the canvas origin.
    for (const cv::Mat& input : {grey, bgra}) {
        const std::vector<PPOCRResult> results = reader->ocr(input);
        ASSERT_EQ(results.size(), 1u) << input.channels() << " channels";
        EXPECT_EQ(results[0].text, "LOT 31-B");
        EXPECT_GT(overlap(boxRect(results[0]), textlines::inkBox(region, style)), 0.7)
            << input.channels() << " channels";
    }
}

TEST(Reader, NonAsciiCharacterComesBackInGb2312) {
    // An empty dictionary text makes install write an empty k.txt, which lifts the character
    // restriction. The expected bytes match the Degree case of the codec test.
    const std::string noRestriction;
    const std::string dir = modelDir(&noRestriction);
    auto reader = makeReader(dir);
    LineStyle style;
    style.pixelSize = 40;
    const cv::Mat region = textlines::renderLine(
        "MAX 25\xC2\xB0"
        "C",
        style);
    EXPECT_EQ(texts(reader->ocr(textlines::padOnCanvas(region))),
              std::vector<std::string>{"MAX 25\xA1\xE3"
                                       "C"});
}

TEST(Reader, DictionaryRestrictsTheCharactersRead) {
    // One character per line. Space is not listed, yet the expected reading keeps it between the
    // groups.
    const std::string digits = "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n-\n";
    const std::string dir = modelDir(&digits);
    auto reader = makeReader(dir);
    LineStyle style;
    style.pixelSize = 40;
    EXPECT_EQ(texts(reader->ocr(textlines::renderLine("2024-05 17", style))),
              std::vector<std::string>{"2024-05 17"});
    // Letters cannot be read under this dictionary. Whatever comes back, if anything, may hold
    // only digits, hyphens and spaces.
    for (const PPOCRResult& result : reader->ocr(textlines::renderLine("AB 12", style))) {
        EXPECT_EQ(result.text.find_first_not_of("0123456789- "), std::string::npos) << result.text;
    }
}

// ------------------------------------------------------------ second pass

std::unique_ptr<ppocr_infer> readerWithRetry(const std::string& retrySettings) {
    const std::string dir = modelDir();
    if (dir.empty() || !testsupport::writeFile(ocrmodels::detPath(dir), retrySettings)) {
        return nullptr;
    }
    return makeReader(dir);
}

// A small, blurred and noisy line: readable, but not with full confidence.
cv::Mat softLine(const std::string& text) {
    LineStyle style;
    style.pixelSize = 14;
    cv::Mat image = textlines::renderLine(text, style);
    cv::GaussianBlur(image, image, cv::Size(), 0.95);
    // Blur with sigma 0.95, then add normal noise with deviation 14 and fixed seed 7. Signed 16
    // bits keep negative sums until convertTo saturates them back to 0–255.
    cv::Mat noise(image.size(), CV_16SC3);
    cv::RNG random(7);
    random.fill(noise, cv::RNG::NORMAL, 0, 14);
    cv::Mat noisy;
    image.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(image, CV_8UC3);
    return textlines::padOnCanvas(image);
}

TEST(ReaderSecondPass, ConfidentLineIsReadOnce) {
    // Going by these expectations, retry_below 85 sets the bar at a score of 0.85. A first reading
    // at or above it is kept without a second pass.
    auto reader = readerWithRetry("retry_below 85\nretry_height 40\n");
    ASSERT_TRUE(reader);
    LineStyle style;
    style.pixelSize = 32;
    const std::vector<PPOCRResult> results =
        reader->ocr(textlines::padOnCanvas(textlines::renderLine("EXP 2025-12-31", style)));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_GE(results[0].score, 0.85f);
    EXPECT_EQ(reader->secondPassCount(), 0);
}

TEST(ReaderSecondPass, UnsureLineIsReadAgainAndTheSurerReadingKept) {
    // With retry_below 0 no score lies below the bar, so firstOnly supplies the first-pass reading
    // to compare against.
    auto firstOnly = readerWithRetry("retry_below 0\n");
    auto withRetry = readerWithRetry("retry_below 85\nretry_height 40\n");
    ASSERT_TRUE(firstOnly && withRetry);
    // Soft lines vary in how sure the first reading is; take the first of
    // these that is read below the bar.
    int checked = 0;
    for (const char* text : {"LOT 2024A-17", "SN 90210-77Q", "SN 4711-0815-AB", "LOT B7-330"}) {
        const cv::Mat line = softLine(text);
        const std::vector<PPOCRResult> first = firstOnly->ocr(line);
        // Only lines read as a single result below 0.85 exercise the retry path.
        if (first.size() != 1 || first[0].score >= 0.85f) continue;
        const int before = withRetry->secondPassCount();
        const std::vector<PPOCRResult> retried = withRetry->ocr(line);
        EXPECT_EQ(withRetry->secondPassCount(), before + 1) << text;
        ASSERT_EQ(retried.size(), 1u) << text;
        // The surer of the two readings is kept, so the final score cannot fall below the first.
        EXPECT_GE(retried[0].score, first[0].score) << text;
        ++checked;
    }
    EXPECT_EQ(firstOnly->secondPassCount(), 0);
    // Keeps the loop from passing with nothing checked.
    EXPECT_GT(checked, 0) << "every sample line was read too well to need a second pass";
}

TEST(ReaderSecondPass, EveryLineBelowTheBarIsReadAgain) {
    // retry_below 100 puts the bar above any score under 1.0, so both lines are expected to be
    // read a second time.
    auto reader = readerWithRetry("retry_below 100\nretry_height 48\n");
    ASSERT_TRUE(reader);
    LineStyle style;
    style.pixelSize = 30;
    const std::vector<std::string> lines = {"SN 1188-2045", "LOT 77-K2"};
    EXPECT_EQ(texts(reader->ocr(textlines::padOnCanvas(textlines::renderLines(lines, style)))),
              lines);
    EXPECT_EQ(reader->secondPassCount(), 2);
}

// Every sheet has its own reader on its own engine thread.
TEST(Reader, ReadersOnSeveralThreadsReadIndependently) {
    const std::string dir = modelDir();
    auto first = makeReader(dir);
    auto second = makeReader(dir);
    LineStyle style;
    style.pixelSize = 28;
    const cv::Mat serial = textlines::padOnCanvas(textlines::renderLine("SN 4711-0815", style));
    style.lightOnDark = true;
    const cv::Mat lot = textlines::padOnCanvas(textlines::renderLine("LOT 2024A-17", style));
    int firstExact = 0;
    int secondExact = 0;
    // Each thread owns its own reader and counter, and the joins finish before the counters are
    // read, so the threads share nothing they write.
    std::thread a([&] {
        for (int i = 0; i < 6; ++i) {
            if (texts(first->ocr(serial)) == std::vector<std::string>{"SN 4711-0815"}) ++firstExact;
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 6; ++i) {
            if (texts(second->ocr(lot)) == std::vector<std::string>{"LOT 2024A-17"}) ++secondExact;
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(firstExact, 6);
    EXPECT_EQ(secondExact, 6);
}

// Tesseract's OpenMP loops would start a pool of threads that stays for the
// life of the process; single-threaded reading must not start it.
TEST(Reader, ReadsOnTheCallingThreadOnly) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts threads of its own, so thread counts differ";
#endif
    if (!OpenMpThreads::available()) GTEST_SKIP() << "Tesseract is built without OpenMP";
    const std::string dir = modelDir();
    auto reader = makeReader(dir);
    LineStyle style;
    const cv::Mat canvas = textlines::padOnCanvas(textlines::renderLine("SN 4711-0815", style));
    // OpenCV starts its own small pool on first use; let it start first.
    reader->ocr(canvas);
    // Taken after the warm-up, so only threads started by the reading itself make a difference.
    const int before = processThreadCount();
    std::vector<std::string> read;
    int during = 0;
    // Counted before the reading thread ends: its OpenMP pool would end with it.
    std::thread worker([&] {
        read = texts(reader->ocr(canvas));
        // Counted inside the worker, which is itself the one extra thread expected.
        during = processThreadCount();
    });
    worker.join();
    EXPECT_EQ(read, std::vector<std::string>{"SN 4711-0815"});
    EXPECT_EQ(during, before + 1);

    // The library default does start more threads: the check above can see them.
    reader->setSingleThreaded(false);
    std::thread defaultWorker([&] {
        read = texts(reader->ocr(canvas));
        during = processThreadCount();
    });
    defaultWorker.join();
    EXPECT_EQ(read, std::vector<std::string>{"SN 4711-0815"});
    // A single-core machine gives no sure sign of extra threads, so this check only runs where
    // there is more than one hardware thread.
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_GT(during, before + 1);
    }
}

}  // namespace

/*
 * Tests the dot-matrix path of the OCR: DotFont's two glyph tables, DotMatrixReader's detector
 * that tells dot print from solid print, its pitch estimate, its line finder on odd input, and the
 * full ppocr_infer pipeline reading rendered lines. Lines come from dotlines::renderDotLine, or
 * from textlines::renderLine for solid print, so each expected text and pitch is known. The
 * DotLines tests share one ppocr_infer, built once per suite from model files installed into a
 * temp dir. Tests that switch its dot-matrix path off turn it back on before they end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>

#include "DotFont.h"
#include "DotLineRenderer.h"
#include "DotMatrixReader.h"
#include "OcrModelFiles.h"
#include "TestSupport.h"
#include "TextLineRenderer.h"
#include "ppocr_infer.h"

namespace {

using dotlines::DotStyle;

// The renderers return BGR, while DotMatrixReader is given single-channel images.
cv::Mat grey(const cv::Mat& bgr) {
    cv::Mat out;
    cv::cvtColor(bgr, out, cv::COLOR_BGR2GRAY);
    return out;
}

// Returns null when the model files cannot be installed; the DotLines tests then stop at their
// ASSERT_NE.
std::unique_ptr<ppocr_infer> makeReader() {
    const std::string dir = testsupport::makeTempDir("model");
    if (!ocrmodels::install(dir)) return nullptr;
    return std::make_unique<ppocr_infer>(ocrmodels::detPath(dir), ocrmodels::recPath(dir),
                                         ocrmodels::dictPath(dir), 32, 4000, 0.6f);
}

// Keeps only the recognised texts, in result order, for comparing whole lists.
std::vector<std::string> texts(const std::vector<PPOCRResult>& results) {
    std::vector<std::string> out;
    for (const PPOCRResult& result : results) out.push_back(result.text);
    return out;
}

// ---------------------------------------------------------------- fonts

TEST(DotFont, BothFontsHoldTheCodeCharactersWithDistinctGlyphs) {
    // Each font must hold every digit, every capital letter and the punctuation of date and lot
    // codes, each with rows*columns dots. No two of these characters may share a dot pattern,
    // which the failed set insert detects.
    const std::string needed = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ./:-";
    ASSERT_EQ(2u, DotFont::all().size());
    for (const DotFont& font : DotFont::all()) {
        std::set<std::vector<unsigned char>> shapes;
        for (char c : needed) {
            const DotGlyph* glyph = font.find(c);
            ASSERT_NE(nullptr, glyph) << font.name << " lacks " << c;
            ASSERT_EQ(static_cast<std::size_t>(font.rows * font.columns), glyph->dots.size());
            EXPECT_TRUE(shapes.insert(glyph->dots).second) << font.name << " repeats " << c;
        }
    }
    // withRows selects a font by its row count: 7 and 9 exist, the 9-row font is 7 columns wide,
    // and 8 gives null.
    EXPECT_EQ(7, DotFont::withRows(7)->rows);
    EXPECT_EQ(7, DotFont::withRows(9)->columns);
    EXPECT_EQ(nullptr, DotFont::withRows(8));
}

// ---------------------------------------------------------------- detector

struct DetectorCase {
    // dots selects the renderer; fontRows is used only for dot lines and family only for solid
    // lines.
    bool dots;
    int fontRows;        // dot lines
    std::string family;  // solid lines
    double height;
    bool lightOnDark;
};

void PrintTo(const DetectorCase& c, std::ostream* os) {
    *os << (c.dots ? "dots " + std::to_string(c.fontRows) + " rows" : c.family) << " " << c.height
        << " px" << (c.lightOnDark ? " light on dark" : " dark on light");
}

class DotDetector : public ::testing::TestWithParam<DetectorCase> {};

TEST_P(DotDetector, TellsDotPrintFromSolidPrint) {
    const DetectorCase& c = GetParam();
    const std::string text = "EXP 06/2029 L881";
    cv::Mat line;
    if (c.dots) {
        DotStyle style;
        style.fontRows = c.fontRows;
        style.textHeight = c.height;
        style.lightOnDark = c.lightOnDark;
        style.dotSize = 0.8;
        // A blur of height / 60, from 0.3 px at 18 px up to 1 px at 60 px, on large dots.
        style.blur = c.height / 60;
        line = dotlines::renderDotLine(text, style);
    } else {
        textlines::LineStyle style;
        style.pixelSize = static_cast<int>(c.height);
        style.family = c.family;
        style.lightOnDark = c.lightOnDark;
        line = textlines::renderLine(text, style);
    }
    // detect() sees only the grey line; the blob count per character and the lattice score are
    // printed alongside any failure.
    const DotMatrixReader::Detection detection = DotMatrixReader(grey(line)).detect();
    EXPECT_EQ(c.dots, detection.dots) << "blobs per character " << detection.blobsPerCharacter
                                      << ", lattice score " << detection.latticeScore;
}

// Two polarities by three heights by four kinds of print (7- and 9-row dots, two solid families)
// give 24 cases.
std::vector<DetectorCase> detectorCases() {
    std::vector<DetectorCase> cases;
    for (bool lightOnDark : {false, true}) {
        for (double height : {18.0, 32.0, 60.0}) {
            cases.push_back({true, 7, "", height, lightOnDark});
            cases.push_back({true, 9, "", height, lightOnDark});
            cases.push_back({false, 0, "DejaVu Sans", height, lightOnDark});
            cases.push_back({false, 0, "DejaVu Sans Mono", height, lightOnDark});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Lines, DotDetector, ::testing::ValuesIn(detectorCases()));

TEST(DotDetector, OddImagesAreLookedAtWithoutFailing) {
    // Input that is neither text nor lines: uniform noise, a 4 px wide column with a long dark
    // band, a 4 px tall strip with one dark row, and one large filled disc. Every reader method is
    // called and the results are ignored; only that nothing fails, and that each rectangle from
    // findLines lies inside the image, is checked.
    cv::Mat noise(120, 300, CV_8UC1);
    cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat thinTall(1000, 4, CV_8UC1, cv::Scalar(200));
    thinTall.rowRange(100, 900).setTo(cv::Scalar(20));
    cv::Mat flatWide(4, 3000, CV_8UC1, cv::Scalar(200));
    flatWide.colRange(0, 3000).row(1).setTo(cv::Scalar(10));
    cv::Mat bigBlob(400, 400, CV_8UC1, cv::Scalar(230));
    cv::circle(bigBlob, cv::Point(200, 200), 150, cv::Scalar(20), cv::FILLED);
    for (const cv::Mat& image : {noise, thinTall, flatWide, bigBlob}) {
        const DotMatrixReader reader(image);
        reader.detect();
        reader.estimatePitch();
        reader.read();
        for (const cv::Rect& line : DotMatrixReader::findLines(image)) {
            // A rectangle equals its intersection with the image bounds only when it lies wholly
            // inside them.
            EXPECT_EQ(line, line & cv::Rect(0, 0, image.cols, image.rows));
            DotMatrixReader(image(line)).readIfDots();
        }
    }
}

TEST(DotDetector, BlankAndTinyImagesAreNoDotPrint) {
    // Uniform grey, a single pixel, a 3-pixel-high white strip and an empty Mat must all give no
    // dots, empty text, a zero pitch and no lines.
    for (const cv::Mat& image :
         {cv::Mat(40, 200, CV_8UC1, cv::Scalar(128)), cv::Mat(1, 1, CV_8UC1, cv::Scalar(0)),
          cv::Mat(3, 500, CV_8UC1, cv::Scalar(255)), cv::Mat()}) {
        const DotMatrixReader reader(image);
        EXPECT_FALSE(reader.detect().dots);
        EXPECT_TRUE(reader.read().text.empty());
        EXPECT_EQ(cv::Size2d(), reader.estimatePitch());
        EXPECT_TRUE(DotMatrixReader::findLines(image).empty());
    }
}

// ---------------------------------------------------------------- pitch

class DotPitch : public ::testing::TestWithParam<std::tuple<int, double, double>> {};

TEST_P(DotPitch, EstimateMatchesThePrintedPitch) {
    // The pitch from verticalPitch is the reference. Width ratio 1.2 keeps the vertical pitch,
    // since the diameter uses min(1, ratio), and makes the horizontal pitch 1.2 times as large.
    // For example, 7 rows, 20 px and dot 0.5 give 20 / 6.5 ≈ 3.08 px and a tolerance of 0.31,
    // while 9 rows at 20 px give 2.35 px, where the 0.25 floor applies.
    const auto [fontRows, height, dotSize] = GetParam();
    for (double widthRatio : {1.0, 1.2}) {
        DotStyle style;
        style.fontRows = fontRows;
        style.textHeight = height;
        style.dotSize = dotSize;
        style.widthRatio = widthRatio;
        const double vertical = dotlines::verticalPitch(style);
        const cv::Mat line = grey(dotlines::renderDotLine("BB 13.03.29 20:56", style));
        const cv::Size2d pitch = DotMatrixReader(line).estimatePitch();
        // A tenth of the pitch, or a quarter pixel at the smallest pitches.
        const double tolerance = std::max(0.25, 0.1 * vertical);
        EXPECT_NEAR(vertical, pitch.height, tolerance) << "width ratio " << widthRatio;
        EXPECT_NEAR(vertical * widthRatio, pitch.width, tolerance * widthRatio)
            << "width ratio " << widthRatio;
    }
}

// Two fonts by three heights by two dot sizes give 12 cases, each run at two width ratios.
INSTANTIATE_TEST_SUITE_P(KnownPitches, DotPitch,
                         ::testing::Combine(::testing::Values(7, 9),
                                            ::testing::Values(20.0, 32.0, 60.0),
                                            ::testing::Values(0.5, 0.8)));

// ---------------------------------------------------------------- reading

struct ReadCase {
    std::string text;
    int fontRows;
    double height;
    bool lightOnDark;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << "\"" << c.text << "\" " << c.fontRows << " rows " << c.height << " px"
        << (c.lightOnDark ? " light on dark" : "");
}

class DotLines : public ::testing::TestWithParam<ReadCase> {
protected:
    // The ppocr_infer is built once for the whole suite, so the models are installed and loaded
    // once; reader_ owns it from SetUpTestSuite until TearDownTestSuite deletes it.
    static void SetUpTestSuite() { reader_ = makeReader().release(); }
    static void TearDownTestSuite() {
        delete reader_;
        reader_ = nullptr;
    }
    static ppocr_infer* reader_;
};

ppocr_infer* DotLines::reader_ = nullptr;

TEST_P(DotLines, ReadExactlyOnTheStationCanvas) {
    ASSERT_NE(nullptr, reader_) << "the system's Tesseract model is missing";
    const ReadCase& c = GetParam();
    DotStyle style;
    style.fontRows = c.fontRows;
    style.textHeight = c.height;
    style.lightOnDark = c.lightOnDark;
    style.dotSize = 0.65;
    style.blur = c.height / 80;
    // The line is padded onto a canvas by padOnCanvas and must come back as exactly one result,
    // with the exact text and a score between 0.6 and 1.
    const std::vector<PPOCRResult> results =
        reader_->ocr(textlines::padOnCanvas(dotlines::renderDotLine(c.text, style)));
    ASSERT_EQ(1u, results.size()) << ::testing::PrintToString(texts(results));
    EXPECT_EQ(c.text, results[0].text);
    EXPECT_GE(results[0].score, 0.6f);
    EXPECT_LE(results[0].score, 1.0f);
}

std::vector<ReadCase> readCases() {
    // Three heights by two fonts give six cases. i picks the codes in turn and sets light on dark
    // when it is odd; because rows is the inner loop, every 7-row case is dark on light and every
    // 9-row case is light on dark. For example, i = 1 gives "LOT J881FK", 9 rows, 20 px, light on
    // dark.
    std::vector<ReadCase> cases;
    const std::vector<std::string> codes = {"EXP 06/2029", "LOT J881FK", "BB 13.03.29 20:56",
                                            "USE BY 01 MAR 28"};
    int i = 0;
    for (double height : {20.0, 32.0, 60.0}) {
        for (int rows : {7, 9}) {
            const bool lightOnDark = (i % 2) == 1;
            cases.push_back({codes[i % codes.size()], rows, height, lightOnDark});
            ++i;
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Heights, DotLines, ::testing::ValuesIn(readCases()));

TEST_F(DotLines, DamagedLineReadExactly) {
    ASSERT_NE(nullptr, reader_);
    // Tilt, shading, noise, jittered and missing dots, light ink on dark.
    DotStyle style;
    style.textHeight = 30;
    style.lightOnDark = true;
    style.ink = 60;
    style.paper = 170;
    style.angle = -2.5;
    style.shading = 35;
    style.noise = 8;
    style.blur = 0.5;
    style.jitter = 0.05;
    style.missing = 0.03;
    // The fixed seed makes the jitter, missing dots and noise the same on every run, so the exact
    // text can be required.
    style.seed = 17;
    const std::string text = "LOT 4471-QX 23:59";
    const std::vector<PPOCRResult> results =
        reader_->ocr(textlines::padOnCanvas(dotlines::renderDotLine(text, style)));
    EXPECT_EQ(std::vector<std::string>{text}, texts(results));
}

TEST_F(DotLines, BoxCoversTheDotsInCanvasCoordinates) {
    ASSERT_NE(nullptr, reader_);
    DotStyle style;
    style.textHeight = 40;
    const cv::Mat line = dotlines::renderDotLine("L2309-AB", style);
    // The line is pasted at (100, 200) on a black 800x600 canvas. A line with textHeight 40 gets a
    // margin of max(6, 20) = 20, which the expected rectangle takes off every side. The result's
    // four corner points must bound that area within 4 px at the top left and 5 px at the bottom
    // right.
    cv::Mat canvas(600, 800, CV_8UC3, cv::Scalar::all(0));
    line.copyTo(canvas(cv::Rect(100, 200, line.cols, line.rows)));
    const std::vector<PPOCRResult> results = reader_->ocr(canvas);
    ASSERT_EQ(1u, results.size());
    std::vector<cv::Point> corners;
    for (const std::vector<int>& point : results[0].box) corners.emplace_back(point[0], point[1]);
    ASSERT_EQ(4u, corners.size());
    const cv::Rect box = cv::boundingRect(corners);
    // The dots lie a margin of half the text height inside the line image.
    const cv::Rect dots(100 + 20, 200 + 20, line.cols - 40, line.rows - 40);
    EXPECT_NEAR(dots.x, box.x, 4);
    EXPECT_NEAR(dots.y, box.y, 4);
    EXPECT_NEAR(dots.br().x, box.br().x, 5);
    EXPECT_NEAR(dots.br().y, box.br().y, 5);
}

TEST_F(DotLines, DotAndSolidLinesOfOneRegionReadTopToBottom) {
    ASSERT_NE(nullptr, reader_);
    DotStyle dotStyle;
    dotStyle.textHeight = 32;
    const cv::Mat dots = dotlines::renderDotLine("EXP 06/2029", dotStyle);
    textlines::LineStyle solidStyle;
    solidStyle.pixelSize = 32;
    solidStyle.ink = dotStyle.ink;
    solidStyle.paper = dotStyle.paper;
    const cv::Mat solid = textlines::renderLine("SN 4711-0815", solidStyle);
    // The solid line sits on top and the dot line below, in the same ink and paper, on a region as
    // wide as the wider of the two; the results must list the two texts in that top-to-bottom
    // order.
    cv::Mat region(dots.rows + solid.rows, std::max(dots.cols, solid.cols), CV_8UC3,
                   cv::Scalar::all(dotStyle.paper));
    solid.copyTo(region(cv::Rect(0, 0, solid.cols, solid.rows)));
    dots.copyTo(region(cv::Rect(0, solid.rows, dots.cols, dots.rows)));
    const std::vector<PPOCRResult> results = reader_->ocr(textlines::padOnCanvas(region));
    EXPECT_EQ((std::vector<std::string>{"SN 4711-0815", "EXP 06/2029"}), texts(results));
}

TEST_F(DotLines, SwitchedOffTheRecognizerReadsDotLinesAsBefore) {
    ASSERT_NE(nullptr, reader_);
    // A 9-row line at 24 px with small dots. With the dot path off the texts must differ from the
    // truth, and with it on they must match exactly; the reader is left with the path on for the
    // suite's other tests.
    DotStyle style;
    style.fontRows = 9;
    style.textHeight = 24;
    style.dotSize = 0.5;
    const std::string text = "BB 13.03.29 20:56";
    const cv::Mat canvas = textlines::padOnCanvas(dotlines::renderDotLine(text, style));
    reader_->setDotMatrix(false);
    const std::vector<std::string> off = texts(reader_->ocr(canvas));
    reader_->setDotMatrix(true);
    const std::vector<std::string> on = texts(reader_->ocr(canvas));
    EXPECT_NE(std::vector<std::string>{text}, off);
    EXPECT_EQ(std::vector<std::string>{text}, on);
}

// Solid lines go to the recognizer as before: the same texts with the dot
// path on and off.
TEST_F(DotLines, SolidLinesReadTheSameWithTheDotPathOnAndOff) {
    ASSERT_NE(nullptr, reader_);
    // Three families by three sizes make nine lines, with polarity alternating by i. For each, the
    // on and off readings must agree and both must equal the text; the last call in each round
    // leaves the dot path on.
    int i = 0;
    for (const char* family : {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}) {
        for (int size : {16, 28, 48}) {
            textlines::LineStyle style;
            style.family = family;
            style.pixelSize = size;
            style.lightOnDark = (i++ % 2) == 1;
            const std::string text = "LOT 2024A-17 EXP 12/27";
            const cv::Mat canvas = textlines::padOnCanvas(textlines::renderLine(text, style));
            reader_->setDotMatrix(false);
            const std::vector<std::string> off = texts(reader_->ocr(canvas));
            reader_->setDotMatrix(true);
            const std::vector<std::string> on = texts(reader_->ocr(canvas));
            EXPECT_EQ(off, on) << family << " " << size << " px";
            EXPECT_EQ(std::vector<std::string>{text}, on) << family << " " << size << " px";
        }
    }
}

}  // namespace

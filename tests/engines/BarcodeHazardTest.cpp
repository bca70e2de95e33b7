// Engine hazards the adapters guard against: zxing-cpp 1.x aborting on its
// own downscale pyramid, and WeChat handing over non-UTF-8 bytes.

#include <ZXing/ReadBarcode.h>
#include <ZXing/ZXVersion.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "BarcodeSamples.h"
#include "BarcodeScannerGroup.h"
#include "BarcodeScannerWechat.h"
#include "BarcodeScannerZXing.h"
#include "BarcodeTestSupport.h"
#include "BarcodeText.h"

namespace {

// The same helper as in the corpus test, without a param, so the group's retry stays off.
std::vector<std::string> scanTexts(BarcodeScanner& scanner, const cv::Mat& image) {
    BarcodeImg item;
    item.image = image;
    std::vector<BarcodeResult> out;
    scanner.scan(item, out);
    BarcodeScanner::removeExactRepeats(out);
    std::vector<std::string> texts;
    for (const BarcodeResult& result : out) texts.push_back(result.text);
    return texts;
}

// The Code 128 photo that makes zxing-cpp 1.x abort, copied out of the shared
// data into this binary's temporary area; "" when the data is not there.
std::string abortImage() {
    // An empty shared folder or a missing source image both give "", which the tests treat as a
    // skip.
    const std::string shared = testsupport::sharedDir();
    if (shared.empty()) return "";
    const std::string source = shared + "/testdata/zxing-abort/code128.png";
    if (!std::filesystem::exists(source)) return "";
    const std::string copy = testsupport::makeTempDir("zxing-abort") + "/code128.png";
    // copy_file with default options throws if the destination exists. This relies on makeTempDir
    // giving a directory that does not yet hold the file.
    std::filesystem::copy_file(source, copy);
    return copy;
}

// The adapter must read the aborting photo both as loaded (BGR) and as a one-channel image, giving
// the same single text.
TEST(BarcodeZXingDownscale, AbortingPhotoReadByTheAdapter) {
    const std::string path = abortImage();
    if (path.empty()) GTEST_SKIP() << "shared test image testdata/zxing-abort/code128.png missing";
    const cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    ASSERT_GT(std::max(photo.cols, photo.rows), 500) << "the photo must take the downscaled pass";
    BarcodeScannerZXing scanner(nullptr, nullptr, false);
    EXPECT_EQ(scanTexts(scanner, photo), std::vector<std::string>{"123456"});
    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(scanTexts(scanner, grey), std::vector<std::string>{"123456"});
}

TEST(BarcodeZXingDownscale, AbortingPhotoReadByTheGroup) {
    const std::string path = abortImage();
    if (path.empty()) GTEST_SKIP() << "shared test image testdata/zxing-abort/code128.png missing";
    testing::internal::CaptureStdout();
    // The group is built with stdout captured and discarded, like the other tests that build the
    // default engines.
    BarcodeScannerGroup group(nullptr, nullptr, false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(scanTexts(group, cv::imread(path, cv::IMREAD_COLOR)),
              std::vector<std::string>{"123456"});
}

#if ZXING_VERSION_MAJOR < 2
// Compiled only against zxing-cpp below major version 2, where the library pyramid is the one the
// adapter avoids.
TEST(BarcodeZXingDownscaleDeathTest, LibraryPyramidAbortsOnThePhoto) {
    // Why the adapter builds the pyramid itself: the library's own one takes
    // the whole process down on this photo.
    const std::string path = abortImage();
    if (path.empty()) GTEST_SKIP() << "shared test image testdata/zxing-abort/code128.png missing";
    const cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
    // The threadsafe style runs the death statement in a fresh run of the test binary, so threads
    // started by earlier tests do not disturb it. The flag stays set for later death tests.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Passes only if the statement kills the process and its stderr matches "lineCount".
    EXPECT_DEATH(
        {
            const ZXing::ImageView view(grey.data, grey.cols, grey.rows, ZXing::ImageFormat::Lum);
            ZXing::ReadBarcodes(view, ZXing::DecodeHints().setTryDownscale(true));
        },
        "lineCount");
}
#endif

// "テスト123" in Shift-JIS: katakana (two bytes each) and ASCII digits.
const std::string kShiftJis =
    "\x83\x65\x83\x58\x83\x67"
    "123";
// The same text as kShiftJis, in UTF-8. It is what every adapter and the group must return for the
// symbol built from kShiftJis.
const std::string kUtf8 =
    "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88"
    "123";

class BarcodeShiftJis : public testing::TestWithParam<bool> {
protected:
    // A byte-mode QR of the raw Shift-JIS bytes with no character set named, with a 40-pixel white
    // border, turned to BGR the way the other adapters' tests feed regions.
    void SetUp() override {
        if (!barcodetest::useWechatModels(GetParam()))
            GTEST_SKIP() << "WeChat QR model files not in the shared data folder";
        region_ = barcodesamples::qrFromBytes(kShiftJis, 6);
        cv::copyMakeBorder(region_, region_, 40, 40, 40, 40, cv::BORDER_CONSTANT, cv::Scalar(255));
        cv::cvtColor(region_, region_, cv::COLOR_GRAY2BGR);
    }
    void TearDown() override { barcodetest::useWechatModels(false); }
    cv::Mat region_;
};

// WeChat hands over the symbol's raw bytes, so this passes only if the adapter converts them to
// kUtf8.
TEST_P(BarcodeShiftJis, WechatTextConvertedToUtf8) {
    testing::internal::CaptureStdout();
    BarcodeScannerWechat wechat(nullptr, nullptr, false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(scanTexts(wechat, region_), std::vector<std::string>{kUtf8});
}

// First fixes that ZXing alone already gives kUtf8. The group must then give that text once, and
// never also keep a second, differently encoded copy from WeChat.
TEST_P(BarcodeShiftJis, GroupKeepsOneText) {
    BarcodeScannerZXing zxing(nullptr, nullptr, false);
    ASSERT_EQ(scanTexts(zxing, region_), std::vector<std::string>{kUtf8})
        << "zxing-cpp guesses Shift-JIS and gives UTF-8";
    testing::internal::CaptureStdout();
    BarcodeScannerGroup group(nullptr, nullptr, false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(scanTexts(group, region_), std::vector<std::string>{kUtf8});
}

INSTANTIATE_TEST_SUITE_P(, BarcodeShiftJis, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("WithModels")
                                               : std::string("ClassicDetector");
                         });

TEST(BarcodeText, Utf8Validation) {
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ASCII 123", true},
        {kUtf8, true},
        {"\xf0\x9f\x98\x80", true},  // four-byte form
        {kShiftJis, false},
        {"\xc3", false},              // cut short
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xe3\x83", false},
        {"ok\x80", false},
        {std::string("a\0b", 3), true},
    };
    // Among the cases, the three-byte string written as a surrogate must fail and an embedded zero
    // byte is valid. PrintToString shows the bytes on failure.
    for (const auto& c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(BarcodeText, BytesWithoutCharacterSetToUtf8) {
    // Expected texts are UTF-8 literals; bytes are written in octal.
    const struct {
        const char* why;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"ASCII", "ABC 123", "ABC 123"},
        {"valid UTF-8 stays", kUtf8, kUtf8},
        {"Shift-JIS katakana and digits", kShiftJis, "テスト123"},
        {"Shift-JIS kanji", "\212\277\216\232", "漢字"},
        {"ASCII beside Shift-JIS keeps the backslash", "\203e\\~", "テ\\~"},
        {"GB2312 hanzi (0xF5 is no Shift-JIS byte)", "\314\365\302\353", "条码"},
        {"GBK pair with an ASCII trail beside C1 bytes", "\202\200\337@", "個這"},
        {"half-width katakana byte is stray: Latin-1", "QR-Probe-\304bc-42", "QR-Probe-Äbc-42"},
        {"accent before an ASCII letter is no GB18030 pair", "Stra\337e", "Straße"},
        {"accent before an ASCII letter is no Shift-JIS pair", "\351lan", "élan"},
        {"user-defined GB18030 row: Latin-1", "\372\372", "úú"},
        {"lead byte cut short: Latin-1", "\203", "\u0083"},
        {"zero byte kept", std::string("a\0\351", 3), std::string("a\0é", 4)},
    };
    // Besides the expected text, every conversion must itself be valid UTF-8, including the
    // Latin-1 fallbacks.
    for (const auto& c : cases) {
        const std::string text = barcodeTextToUtf8(c.bytes);
        EXPECT_EQ(text, c.text) << c.why;
        EXPECT_TRUE(isValidUtf8(text)) << c.why;
    }
    std::string converted;
    // An unknown encoding name makes convertToUtf8 return false instead of guessing.
    EXPECT_FALSE(convertToUtf8("abc", "NO-SUCH-ENCODING", converted));
}

}  // namespace

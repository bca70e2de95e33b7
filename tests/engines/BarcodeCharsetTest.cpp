// QR codes in the character sets labels carry, read by all three engines:
// every engine gives the same text for the same symbol, so the group reports
// one text whichever engine reads first.

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <opencv2/imgproc.hpp>

#include "BarcodeSamples.h"
#include "BarcodeScannerGroup.h"
#include "BarcodeScannerWechat.h"
#include "BarcodeScannerZBar.h"
#include "BarcodeScannerZXing.h"
#include "BarcodeTestSupport.h"

namespace {

using ZXing::CharacterSet;

struct CharsetCase {
    const char* name;
    std::function<cv::Mat()> make;  // the symbol, grey
    bool eci;                       // whether the symbol names its character set
    std::string text;               // UTF-8
};

void PrintTo(const CharsetCase& c, std::ostream* out) {
    *out << c.name;
}

cv::Mat bytesQr(const std::string& bytes) {
    return barcodesamples::qrFromBytes(bytes, 6);
}

cv::Mat encodedQr(const std::string& text, CharacterSet encoding) {
    return barcodesamples::qrInEncoding(text, encoding, 6);
}

// Expected texts are UTF-8 literals; the bytes of codes without a character
// set are written in octal, so that a following letter cannot join the escape.
const CharsetCase kCases[] = {
    {"Ascii", [] { return bytesQr("QR-Probe-abc-42"); }, false, "QR-Probe-abc-42"},
    {"Utf8", [] { return bytesQr("caf\303\251"); }, false, "café"},
    {"Utf8WithEci", [] { return encodedQr("Grüße 東京", CharacterSet::UTF8); }, true, "Grüße 東京"},
    // The byte 0xC4 alone is a half-width katakana in Shift-JIS.
    {"Latin1", [] { return bytesQr("QR-Probe-\304bc-42"); }, false, "QR-Probe-Äbc-42"},
    // 0xDF 'e' and 0xFC 'n' are two-byte characters of GB18030.
    {"Latin1Words", [] { return bytesQr("Stra\337e M\374nchen"); }, false, "Straße München"},
    {"Latin1WithEci", [] { return encodedQr("Straße", CharacterSet::ISO8859_1); }, true, "Straße"},
    // All double-byte: the writer uses Kanji mode.
    {"ShiftJisKanji", [] { return encodedQr("漢字検査", CharacterSet::Shift_JIS); }, false,
     "漢字検査"},
    {"ShiftJisBytes", [] { return bytesQr("\203\145\203\130\203\147-123"); }, false, "テスト-123"},
    {"Gb2312Hanzi", [] { return encodedQr("条码检测", CharacterSet::GB2312); }, false, "条码检测"},
    {"Gb18030WithEci", [] { return encodedQr("条码检测", CharacterSet::GB18030); }, true,
     "条码检测"},
};

cv::Mat regionOf(const CharsetCase& c) {
    cv::Mat region = c.make();
    cv::copyMakeBorder(region, region, 40, 40, 40, 40, cv::BORDER_CONSTANT, cv::Scalar(255));
    cv::cvtColor(region, region, cv::COLOR_GRAY2BGR);
    return region;
}

std::vector<std::string> textsOf(BarcodeScanner& scanner, const cv::Mat& image) {
    BarcodeImg item;
    item.image = image;
    std::vector<BarcodeResult> out;
    scanner.scan(item, out);
    BarcodeScanner::removeExactRepeats(out);
    std::vector<std::string> texts;
    for (const BarcodeResult& result : out) texts.push_back(result.text);
    return texts;
}

std::unique_ptr<BarcodeScanner> makeEngine(int engine) {
    switch (engine) {
        case kBarcodeEngineWechat:
            return std::make_unique<BarcodeScannerWechat>(nullptr, nullptr, false);
        case kBarcodeEngineZXing:
            return std::make_unique<BarcodeScannerZXing>(nullptr, nullptr, false);
        default:
            return std::make_unique<BarcodeScannerZBar>(nullptr, nullptr, false);
    }
}

struct OrderedGroup {
    std::string order;
    std::unique_ptr<BarcodeScannerGroup> group;
};

class BarcodeCharset : public testing::TestWithParam<CharsetCase> {
protected:
    static void SetUpTestSuite() {
        if (!barcodetest::useWechatModels(true)) return;
        testing::internal::CaptureStdout();
        for (int engine : {kBarcodeEngineWechat, kBarcodeEngineZXing, kBarcodeEngineZBar})
            engines_.emplace_back(engine, makeEngine(engine));
        // Every order of the three engines in the group's standard chain
        // (the first member reads first), and the fast order.
        std::vector<int> order{kBarcodeEngineZXing, kBarcodeEngineZBar, kBarcodeEngineWechat};
        do {
            std::vector<std::unique_ptr<BarcodeScanner>> members;
            std::string name;
            for (int engine : order) {
                members.push_back(makeEngine(engine));
                name += std::string(name.empty() ? "" : ",") + barcodeEngineName(engine);
            }
            groups_.push_back({name, std::make_unique<BarcodeScannerGroup>(nullptr, nullptr, false,
                                                                           std::move(members))});
        } while (std::next_permutation(order.begin(), order.end()));
        auto fast = std::make_unique<BarcodeScannerGroup>(nullptr, nullptr, false);
        BarcodeGroupOptions options;
        options.fastOrder = true;
        fast->setOptions(options);
        groups_.push_back({"fast order", std::move(fast)});
        testing::internal::GetCapturedStdout();
    }
    static void TearDownTestSuite() {
        groups_.clear();
        engines_.clear();
        barcodetest::useWechatModels(false);
    }
    void SetUp() override {
        if (engines_.empty())
            GTEST_SKIP() << "WeChat QR model files not in the shared data folder "
                            "(models/wechat_qrcode)";
    }

    static std::vector<std::pair<int, std::unique_ptr<BarcodeScanner>>> engines_;
    static std::vector<OrderedGroup> groups_;
};
std::vector<std::pair<int, std::unique_ptr<BarcodeScanner>>> BarcodeCharset::engines_;
std::vector<OrderedGroup> BarcodeCharset::groups_;

TEST_P(BarcodeCharset, EveryEngineGivesTheSameText) {
    const CharsetCase& c = GetParam();
    const cv::Mat region = regionOf(c);
    // The symbol is what the row says it is.
    const ZXing::ImageView view(region.data, region.cols, region.rows, ZXing::ImageFormat::BGR);
    const auto read = ZXing::ReadBarcodes(view);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].hasECI(), c.eci);

    for (const auto& engine : engines_)
        EXPECT_EQ(textsOf(*engine.second, region), std::vector<std::string>{c.text})
            << barcodeEngineName(engine.first);
}

TEST_P(BarcodeCharset, GroupGivesOneTextInEveryOrder) {
    const CharsetCase& c = GetParam();
    const cv::Mat region = regionOf(c);
    for (const OrderedGroup& ordered : groups_)
        EXPECT_EQ(textsOf(*ordered.group, region), std::vector<std::string>{c.text})
            << ordered.order;
}

INSTANTIATE_TEST_SUITE_P(, BarcodeCharset, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CharsetCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

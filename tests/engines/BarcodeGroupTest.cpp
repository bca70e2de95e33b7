// The scanner group over scanner doubles: merge rules, the binarisation
// retry's thresholds and bounds, member order.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <opencv2/imgproc.hpp>

#include "BarcodeScannerGroup.h"

namespace {

// A member double: answers each region through a function and records the
// threshold of every binarised region it sees.
class ScannerDouble : public BarcodeScanner {
public:
    using Answer = std::function<std::vector<std::string>(const cv::Mat& image)>;
    // calls is held by reference and shared by all members of a rig, so it must outlive the
    // double. GroupRig and the lifecycle test both own it alongside the group.
    ScannerDouble(std::string name, std::vector<std::string>& calls, Answer answer)
        : BarcodeScanner(nullptr, nullptr, false),
          name_(std::move(name)),
          calls_(calls),
          answer_(std::move(answer)) {}
    // The name is recorded before the answer is computed, so calls lists the order in which the
    // group asks its members, retry passes included. Each result is stamped with engine_, which is
    // 0 unless setEngine changed it.
    void scan(const BarcodeImg& item, std::vector<BarcodeResult>& out) override {
        calls_.push_back(name_);
        for (const std::string& text : answer_(item.image)) {
            BarcodeResult result;
            result.text = text;
            result.engine = engine_;
            out.push_back(result);
        }
    }
    // Sets the engine number that every later result from this double carries.
    void setEngine(int32_t engine) { engine_ = engine; }

private:
    std::string name_;
    std::vector<std::string>& calls_;
    Answer answer_;
    int32_t engine_ = 0;
};

// The texts are copied into the lambda, so the double gives the same list for every image, plain
// or binarised.
ScannerDouble::Answer always(std::vector<std::string> texts) {
    return [texts](const cv::Mat&) { return texts; };
}

// A region whose column x holds the value x: after the 3x3 erosion column x
// holds x - 1, so a binarised copy at threshold t has 254 - t white columns.
cv::Mat rampRegion() {
    // Four rows, because thresholdOf reads row 1. The ramp covers every grey level 0 to 255 once.
    cv::Mat grey(4, 256, CV_8UC1);
    for (int x = 0; x < 256; ++x) grey.col(x).setTo(x);
    cv::Mat colour;
    // Made colour so the plain scan hands members a three-channel image. That makes a one-channel
    // image the mark of a binarised copy in recordingWechat and readsAt106.
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    return colour;
}

int thresholdOf(const cv::Mat& binary) {
    // Worked example: at threshold 100, 154 columns are white and 254 - 154 gives back 100.
    return 254 - cv::countNonZero(binary.row(1));
}

// The recording lambda captures this, and the doubles hold a reference to calls. A GroupRig must
// therefore stay where it was built: copying or moving it would leave the group writing into the
// old object.
struct GroupRig {
    std::vector<std::string> calls;
    std::vector<int> thresholds;  // one per binarised region seen by the first member
    std::unique_ptr<BarcodeScannerGroup> group;

    GroupRig(ScannerDouble::Answer wechat, ScannerDouble::Answer zxing,
             ScannerDouble::Answer zbar) {
        std::vector<std::unique_ptr<BarcodeScanner>> members;
        // Only the first member records, so thresholds has one entry per one-channel image the
        // group hands to that member.
        auto recordingWechat = [this, wechat](const cv::Mat& image) {
            if (image.channels() == 1) thresholds.push_back(thresholdOf(image));
            return wechat(image);
        };
        members.push_back(std::make_unique<ScannerDouble>("wechat", calls, recordingWechat));
        members.push_back(std::make_unique<ScannerDouble>("zxing", calls, zxing));
        members.push_back(std::make_unique<ScannerDouble>("zbar", calls, zbar));
        // The member order is the chain order: wechat, then zxing, then zbar. The group takes
        // ownership of the doubles.
        group = std::make_unique<BarcodeScannerGroup>(nullptr, nullptr, false, std::move(members));
    }

    // Unlike the corpus helper, repeats are not removed here. Any duplicate the group itself
    // leaves in its output shows up in the texts.
    std::vector<std::string> scan(int32_t param, const cv::Mat& image = rampRegion()) {
        BarcodeImg item;
        item.image = image;
        item.param = param;
        std::vector<BarcodeResult> out;
        group->scan(item, out);
        std::vector<std::string> texts;
        for (const BarcodeResult& result : out) texts.push_back(result.text);
        return texts;
    }
};

struct MergeCase {
    const char* name;
    std::vector<std::string> wechat, zxing, zbar;
    std::vector<std::string> expected;
};

class BarcodeGroupMerge : public testing::TestWithParam<MergeCase> {};

// With param 0 each member is asked exactly once and in order, even when the first member already
// read something. Only the merge decides what is kept.
TEST_P(BarcodeGroupMerge, KeepsOnlyDissimilarTexts) {
    const MergeCase& c = GetParam();
    GroupRig rig(always(c.wechat), always(c.zxing), always(c.zbar));
    EXPECT_EQ(rig.scan(0), c.expected);
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"wechat", "zxing", "zbar"}));
}

// OneByteOffMerged: ABC128 is one edit from ABC123 (5 of 6 agree), so ZBar's text is dropped and
// ZXing's is kept. FirstMemberNeverCompared: two similar texts from the first member are both
// kept. LaterMembersComparedWithEachOther: texts from a later member are also checked against each
// other, so ABCD1235 goes.
INSTANTIATE_TEST_SUITE_P(
    , BarcodeGroupMerge,
    testing::Values(
        MergeCase{"SameTextOnce", {"ABC123"}, {"ABC123"}, {}, {"ABC123"}},
        MergeCase{"OneByteOffMerged", {}, {"ABC123"}, {"ABC128"}, {"ABC123"}},
        MergeCase{"HalfSimilarBothKept", {}, {"AB"}, {"AC"}, {"AB", "AC"}},
        MergeCase{"FirstMemberNeverCompared", {"ABC123", "ABC128"}, {}, {}, {"ABC123", "ABC128"}},
        MergeCase{
            "LaterMembersComparedWithEachOther", {}, {"ABCD1234", "ABCD1235"}, {}, {"ABCD1234"}},
        MergeCase{"AllThreeDistinct",
                  {"QR-TEXT"},
                  {"4006381333931"},
                  {"TW-128"},
                  {"QR-TEXT", "4006381333931", "TW-128"}}),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// The ratios in the comments are one minus the distance over the longer length. For example,
// ABC123 against ABC128 is 1 - 1/6 = 0.83, and 0.75 itself still counts as similar.
TEST(BarcodeGroupSimilarity, LevenshteinAndThreshold) {
    EXPECT_EQ(BarcodeScannerGroup::levenshtein("kitten", "sitting"), 3u);
    EXPECT_EQ(BarcodeScannerGroup::levenshtein("", "abc"), 3u);
    // An embedded zero byte is compared like any other byte: the strings are taken by their full
    // length, not up to the first zero.
    EXPECT_EQ(BarcodeScannerGroup::levenshtein(std::string("a\0b", 3), std::string("a\0c", 3)), 1u);
    EXPECT_TRUE(BarcodeScannerGroup::similar("ABC123", "ABC128"));  // 0.83
    EXPECT_FALSE(BarcodeScannerGroup::similar("AB", "AC"));         // 0.5
    EXPECT_TRUE(BarcodeScannerGroup::similar("ABCD", "ABCE"));      // exactly 0.75
    EXPECT_FALSE(BarcodeScannerGroup::similar("ABC", "ABD"));       // 0.67
    EXPECT_TRUE(BarcodeScannerGroup::similar("", ""));
    EXPECT_FALSE(BarcodeScannerGroup::similar("", "A"));
}

TEST(BarcodeGroupRetry, OffBelowThresholdOne) {
    // Zero and negative params both leave the retry off: only the three plain calls happen and no
    // binarised copy is seen.
    for (int32_t param : {0, -5}) {
        GroupRig rig(always({}), always({}), always({}));
        EXPECT_TRUE(rig.scan(param).empty());
        EXPECT_EQ(rig.calls.size(), 3u);
        EXPECT_TRUE(rig.thresholds.empty());
    }
}

TEST(BarcodeGroupRetry, TwentyThresholdsFromTheBoxParameter) {
    GroupRig rig(always({}), always({}), always({}));
    // A clock that never moves: only the count bounds the retry.
    const auto frozen = std::chrono::steady_clock::now();
    // setClock replaces the group's time source. A frozen clock leaves the count as the only limit
    // on the retry.
    rig.group->setClock([frozen] { return frozen; });
    EXPECT_TRUE(rig.scan(100).empty());
    std::vector<int> expected;
    // Twenty thresholds from the param in steps of two: 100, 102, … 138.
    for (int t = 100; t <= 138; t += 2) expected.push_back(t);
    EXPECT_EQ(rig.thresholds, expected);
    // The plain scan plus twenty merged scans of three members each.
    EXPECT_EQ(rig.calls.size(), 3u + 20u * 3u);
}

TEST(BarcodeGroupRetry, StopsWhenTheBudgetIsSpent) {
    GroupRig rig(always({}), always({}), always({}));
    // Every look at the clock advances it by 100 ms: the start, then one look
    // after each threshold, so the sixth threshold is the last (600 >= 501).
    auto now = std::chrono::steady_clock::now();
    rig.group->setClock([&now] {
        const auto current = now;
        now += std::chrono::milliseconds(100);
        return current;
    });
    rig.scan(10);
    // Six thresholds, well short of the twenty-threshold cap, so here the time budget ended the
    // retry.
    EXPECT_EQ(rig.thresholds, (std::vector<int>{10, 12, 14, 16, 18, 20}));
}

TEST(BarcodeGroupRetry, BudgetBoundaryIs501Milliseconds) {
    // 500 ms after the start another threshold is still tried; at 501 not.
    for (int step : {500, 501}) {
        GroupRig rig(always({}), always({}), always({}));
        auto now = std::chrono::steady_clock::now();
        bool started = false;
        // The first look returns the start unchanged, and each later look jumps by step. With 500,
        // the look after the first threshold gives 500 ms elapsed and a second threshold is tried;
        // the next look gives 1000 and stops it. With 501 the first look after a threshold already
        // stops it.
        rig.group->setClock([&] {
            if (started) now += std::chrono::milliseconds(step);
            started = true;
            return now;
        });
        rig.scan(50);
        EXPECT_EQ(rig.thresholds.size(), step == 500 ? 2u : 1u) << step;
    }
}

TEST(BarcodeGroupRetry, StopsAtTheFirstThresholdThatReads) {
    // Reads only the binarised copy at threshold 106, the fourth of the sweep from 100, so the
    // retry must stop right after that pass.
    auto readsAt106 = [](const cv::Mat& image) {
        if (image.channels() == 1 && thresholdOf(image) == 106)
            return std::vector<std::string>{"FOUND"};
        return std::vector<std::string>{};
    };
    GroupRig rig(always({}), readsAt106, always({}));
    EXPECT_EQ(rig.scan(100), (std::vector<std::string>{"FOUND"}));
    EXPECT_EQ(rig.thresholds, (std::vector<int>{100, 102, 104, 106}));
}

TEST(BarcodeGroupRetry, NotRunWhenThePlainScanReads) {
    // ZBar reads in the plain scan, so no binarised copy is ever made despite param 100.
    GroupRig rig(always({}), always({}), always({"PLAIN"}));
    EXPECT_EQ(rig.scan(100), (std::vector<std::string>{"PLAIN"}));
    EXPECT_TRUE(rig.thresholds.empty());
}

TEST(BarcodeGroupRetry, GreyRegionAccepted) {
    GroupRig rig(always({}), always({}), always({}));
    const auto frozen = std::chrono::steady_clock::now();
    rig.group->setClock([frozen] { return frozen; });
    cv::Mat grey;
    cv::cvtColor(rampRegion(), grey, cv::COLOR_BGR2GRAY);
    // A one-channel region is passed to the members as it is; the retry then
    // starts from the same ramp.
    rig.scan(120, grey);
    ASSERT_EQ(rig.thresholds.size(), 21u);
    EXPECT_EQ(rig.thresholds[1], 120);
}

TEST(BarcodeGroupLifecycle, ThreadedGroupCallsBackAndStopsCleanly) {
    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> texts;
        int calls = 0;
    } seen;
    // The owner pointer comes back as the void* first argument and is cast to Seen. The callback
    // takes the mutex, records the texts, counts the call and wakes the waiting test thread.
    auto callback = [](void* owner, const BarcodeImg&, uint64_t, uint32_t,
                       const std::vector<BarcodeResult>& results) {
        auto* s = static_cast<Seen*>(owner);
        std::lock_guard<std::mutex> lock(s->mutex);
        for (const BarcodeResult& result : results) s->texts.push_back(result.text);
        ++s->calls;
        s->changed.notify_all();
        return 0;
    };
    std::vector<std::string> calls;
    std::vector<std::unique_ptr<BarcodeScanner>> members;
    members.push_back(std::make_unique<ScannerDouble>("wechat", calls, always({"X1"})));
    members.push_back(std::make_unique<ScannerDouble>("zxing", calls, always({"X1", "Y2"})));
    members.push_back(std::make_unique<ScannerDouble>("zbar", calls, always({})));
    // seen must outlive the group, because the group holds its address for callbacks. It is
    // declared first, so it is destroyed last.
    BarcodeScannerGroup group(&seen, callback, true, std::move(members));
    group.push(rampRegion(), 1, 2, 0);
    // This lock is declared after the group, so it is released before the group is destroyed. A
    // callback still in flight can then still take the mutex.
    std::unique_lock<std::mutex> lock(seen.mutex);
    ASSERT_TRUE(
        seen.changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.calls == 1; }));
    // WeChat's X1 and ZXing's X1 are one text, so it appears once, followed by ZXing's Y2.
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"X1", "Y2"}));
}

}  // namespace

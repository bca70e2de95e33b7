/*
 * Tests the one-pass folder source: it walks a folder tree once, depth first in the order the file
 * system lists entries, decodes each image and hands it to a FrameRecorder with a running number,
 * then stops working on its own. Most tests build a tree in a temporary folder, run it through
 * walkOnce and compare the delivered names with what listing or expectedWalk predicts from the
 * same folders, so the checks hold whatever order the file system uses. Other tests cover skipped
 * files, the pixel budget from setMaxPixels or from the configuration store, conversion of every
 * image to 8-bit three-channel BGR, link loops, and close while a frame is being delivered.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "FrameRecorder.h"
#include "ImgCaptureDir.h"
#include "Profile.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Makes the running flag visible so a test can tell when close() has begun.
class ObservableDir : public ImgCaptureDir {
public:
    using ImgCaptureDir::ImgCaptureDir;
    using ImgCaptureThread::isRunning;
};

cv::Mat solidImage(int rows, int cols, const cv::Scalar& colour, int type = CV_8UC3) {
    return cv::Mat(rows, cols, type, colour);
}

void writeImage(const std::string& path, const cv::Mat& image) {
    ASSERT_TRUE(cv::imwrite(path, image)) << path;
}

void makeDir(const std::string& path) {
    ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path;
}

// The entries of `dir` in the order the file system lists them.
std::vector<std::string> listing(const std::string& dir) {
    // Expected orders are built from this rather than from sorted names, since the source follows
    // readdir order and sorted names would fail wherever the file system lists differently; the
    // dot entries are dropped as the walk never delivers them.
    std::vector<std::string> names;
    DIR* handle = opendir(dir.c_str());
    if (!handle) return names;
    while (const dirent* entry = readdir(handle)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(handle);
    return names;
}

// Opens `dir`, waits for the walk to end by itself, closes; returns the frames.
std::vector<RecordedFrame> walkOnce(const std::string& dir) {
    // Waiting for isWorking to drop before close means the walk ended by itself, so the recorder
    // holds the whole tree and close cuts nothing short.
    FrameRecorder recorder;
    ImgCaptureDir source(&recorder, &FrameRecorder::callback, 30);
    EXPECT_EQ(0, source.open(dir.c_str()));
    EXPECT_TRUE(eventually([&] { return !source.isWorking(); }));
    source.close();
    return recorder.frames();
}

std::vector<std::string> namesOf(const std::vector<RecordedFrame>& frames) {
    std::vector<std::string> names;
    for (const auto& frame : frames) names.push_back(frame.name);
    return names;
}

// One way of opening a source that has nothing to deliver: prepare fills a fresh temporary folder,
// relativePath points the source into it, and label names the test instance.
struct EmptySourceCase {
    const char* label;
    void (*prepare)(const std::string& dir);
    const char* relativePath;  // appended to the prepared folder
};

class DirWithoutImages : public ::testing::TestWithParam<EmptySourceCase> {};

TEST_P(DirWithoutImages, OpensAndEndsWithoutFrames) {
    const std::string dir = testsupport::makeTempDir("noimages");
    GetParam().prepare(dir);
    FrameRecorder recorder;
    ImgCaptureDir source(&recorder, &FrameRecorder::callback, 30);
    // open returns 0 even for a missing path or a plain file; having nothing to walk shows only as
    // no frames and a walk that ends by itself, after which close must take under a second.
    EXPECT_EQ(0, source.open((dir + GetParam().relativePath).c_str()));
    EXPECT_TRUE(eventually([&] { return !source.isWorking(); }));
    const auto start = std::chrono::steady_clock::now();
    source.close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(0u, recorder.size());
    EXPECT_EQ(0u, source.frameCount());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, DirWithoutImages,
    ::testing::Values(EmptySourceCase{"Empty", [](const std::string&) {}, ""},
                      EmptySourceCase{"Missing", [](const std::string&) {}, "/not-there"},
                      EmptySourceCase{"NothingDecodable",
                                      [](const std::string& dir) {
                                          // Nothing here decodes: a text file, a file with a .png
                                          // name but no image in it, and an empty sub-folder, so a
                                          // file name alone must not bring a frame.
                                          testsupport::writeFile(dir + "/notes.txt", "line\n");
                                          testsupport::writeFile(dir + "/fake.png", "not an image");
                                          mkdir((dir + "/empty-sub").c_str(), 0755);
                                      },
                                      ""},
                      EmptySourceCase{"PathIsAFile",
                                      [](const std::string& dir) {
                                          // The image itself is valid, but the source is given its
                                          // path as the folder, and a plain file yields no frames.
                                          cv::imwrite(dir + "/one.png",
                                                      cv::Mat(4, 4, CV_8UC3, cv::Scalar(1)));
                                      },
                                      "/one.png"}),
    [](const ::testing::TestParamInfo<EmptySourceCase>& info) { return info.param.label; });

// An empty source string is taken as a path like any other: open returns 0 and the walk ends with
// no frames.
TEST(CaptureDir, EmptySourceTextIsAnEmptyPath) {
    FrameRecorder recorder;
    ImgCaptureDir source(&recorder, &FrameRecorder::callback, 30);
    EXPECT_EQ(0, source.open(""));
    EXPECT_TRUE(eventually([&] { return !source.isWorking(); }));
    source.close();
    EXPECT_EQ(0u, recorder.size());
}

TEST(CaptureDir, UndecodableFilesAreSkippedWithoutUsingANumber) {
    const std::string dir = testsupport::makeTempDir("mixed");
    writeImage(dir + "/good1.png", solidImage(20, 30, cv::Scalar(10, 20, 30)));
    writeImage(dir + "/good2.bmp", solidImage(21, 31, cv::Scalar(40, 50, 60)));
    writeImage(dir + "/good3.jpg", solidImage(22, 32, cv::Scalar(200, 100, 0)));
    testsupport::writeFile(dir + "/text.png", "this is text, not a picture\n");
    std::vector<uchar> encoded;
    cv::imencode(".png", solidImage(50, 50, cv::Scalar(1, 2, 3)), encoded);
    // Only the first 40 bytes of a 50 by 50 PNG, enough to begin like a PNG but not to decode.
    testsupport::writeFile(dir + "/truncated.png",
                           std::string(encoded.begin(), encoded.begin() + 40));
    testsupport::writeFile(dir + "/empty.jpg", "");
    // A named pipe with no writer would block a reader that opened it; the walk must pass over it
    // too and still end by itself.
    ASSERT_EQ(0, mkfifo((dir + "/pipe.png").c_str(), 0644));

    std::vector<std::string> expected;
    // Expected names keep the file system's order of the three good files.
    for (const std::string& name : listing(dir)) {
        if (name.rfind("good", 0) == 0) expected.push_back(dir + "/" + name);
    }
    const std::vector<RecordedFrame> frames = walkOnce(dir);
    ASSERT_EQ(expected, namesOf(frames));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Seven entries but only three frames, numbered 1, 2, 3: a skipped file takes no number.
        EXPECT_EQ(i + 1, frames[i].number);
        EXPECT_EQ(CV_8UC3, frames[i].image.type());
        EXPECT_NE(std::string::npos, frames[i].name.find("good"));
    }
}

// Before: a budget did not exist and every image was decoded, whatever its size.
TEST(CaptureDir, ImagesAboveThePixelBudgetAreSkippedWithoutUsingANumber) {
    const std::string dir = testsupport::makeTempDir("budget");
    writeImage(dir + "/a-small.png", solidImage(20, 30, cv::Scalar(1, 2, 3)));
    writeImage(dir + "/b-large.png", solidImage(40, 30, cv::Scalar(4, 5, 6)));
    writeImage(dir + "/c-small.jpg", solidImage(30, 20, cv::Scalar(7, 8, 9)));
    std::vector<std::string> expected;
    for (const std::string& name : listing(dir))
        if (name.find("small") != std::string::npos) expected.push_back(dir + "/" + name);

    FrameRecorder recorder;
    ImgCaptureDir source(&recorder, &FrameRecorder::callback, 30);
    // The budget is inclusive: 20 by 30 and 30 by 20 are 600 pixels each and pass, 40 by 30 is
    // 1200 and is skipped, so the two small images get numbers 1 and 2.
    source.setMaxPixels(600);
    ASSERT_EQ(0, source.open(dir.c_str()));
    EXPECT_TRUE(eventually([&] { return !source.isWorking(); }));
    source.close();
    EXPECT_EQ(expected, recorder.names());
    EXPECT_EQ((std::vector<uint64_t>{1, 2}), recorder.numbers());
}

TEST(CaptureDir, BudgetComesFromTheStationsConfiguration) {
    const std::string dir = testsupport::makeTempDir("configured");
    writeImage(dir + "/small.png", solidImage(10, 10, cv::Scalar(1, 2, 3)));
    writeImage(dir + "/large.png", solidImage(40, 40, cv::Scalar(4, 5, 6)));
    ConfigStore& store = ConfigStore::instance();
    const std::string config = dir + "/rec.s";
    // Writes max_pixels 1000 into the capture section of a config file inside the walked folder;
    // the test requires a result of 1, and the file is not an image, so it brings no frame.
    ASSERT_EQ(1, profileSetInt("capture", "max_pixels", 1000, config.c_str(), true));
    store.setConfigPath(config);
    store.load();
    // walkOnce never calls setMaxPixels, so the budget can only come from the loaded
    // configuration: 10 by 10 is 100 pixels and passes, 40 by 40 is 1600 and is skipped.
    const std::vector<RecordedFrame> frames = walkOnce(dir);
    // The store is one process-wide instance; resetting it before the assertions keeps this budget
    // out of later tests even when an assertion here fails.
    store.setConfigPath("");
    store.load();
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(dir + "/small.png", frames[0].name);
}

TEST(CaptureDir, FramesAreUprightBgrWhateverTheFileHolds) {
    const std::string dir = testsupport::makeTempDir("kinds");
    // A one-channel grey image and a four-channel one with alpha 128; each must come out with
    // three channels.
    writeImage(dir + "/grey.png", solidImage(8, 12, cv::Scalar(77), CV_8UC1));
    writeImage(dir + "/alpha.png", solidImage(8, 12, cv::Scalar(5, 6, 7, 128), CV_8UC4));
    cv::Mat marked = solidImage(8, 12, cv::Scalar(0, 0, 0));
    // Only the top-left pixel is blue, so a frame that came out flipped or turned would show black
    // there.
    marked.at<cv::Vec3b>(0, 0) = cv::Vec3b(255, 0, 0);
    writeImage(dir + "/marked.png", marked);

    for (const RecordedFrame& frame : walkOnce(dir)) {
        ASSERT_EQ(CV_8UC3, frame.image.type()) << frame.name;
        ASSERT_EQ(8, frame.image.rows);
        ASSERT_EQ(12, frame.image.cols);
        const cv::Vec3b first = frame.image.at<cv::Vec3b>(0, 0);
        if (frame.name == dir + "/grey.png") {
            EXPECT_EQ(cv::Vec3b(77, 77, 77), first);
        } else if (frame.name == dir + "/alpha.png") {
            // Alpha is dropped and the three colour channels keep their values and order.
            EXPECT_EQ(cv::Vec3b(5, 6, 7), first);
        } else {
            EXPECT_EQ(cv::Vec3b(255, 0, 0), first);
        }
    }
}

TEST(CaptureDir, NumbersGoOnAcrossCloseAndOpenAndRestartForAFreshSource) {
    const std::string dir = testsupport::makeTempDir("twice");
    writeImage(dir + "/a.png", solidImage(4, 4, cv::Scalar(1, 1, 1)));
    writeImage(dir + "/b.png", solidImage(4, 4, cv::Scalar(2, 2, 2)));

    FrameRecorder recorder;
    ImgCaptureDir source(&recorder, &FrameRecorder::callback, 30);
    ASSERT_EQ(0, source.open(dir.c_str()));
    ASSERT_TRUE(recorder.waitFor(2));
    source.close();
    // The second open walks the folder again from its first entry, while numbers go on at 3 and 4.
    ASSERT_EQ(0, source.open(dir.c_str()));
    ASSERT_TRUE(recorder.waitFor(4));
    EXPECT_TRUE(eventually([&] { return !source.isWorking(); }));
    source.close();
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3, 4}), recorder.numbers());
    EXPECT_EQ(4u, source.frameCount());
    const auto names = recorder.names();
    EXPECT_EQ(names[0], names[2]);
    EXPECT_EQ(names[1], names[3]);

    FrameRecorder freshRecorder;
    // A new source counts from 1, so the running number belongs to each source object.
    ImgCaptureDir fresh(&freshRecorder, &FrameRecorder::callback, 30);
    ASSERT_EQ(0, fresh.open(dir.c_str()));
    ASSERT_TRUE(freshRecorder.waitFor(1));
    fresh.close();
    EXPECT_EQ(1u, freshRecorder.numbers().front());
}

// The expected delivery order of a tree: depth first, each folder in the
// order the file system lists it.
void expectedWalk(const std::string& dir, std::vector<std::string>& out) {
    // stat follows links, so a linked folder would be walked like the folder itself; only .png
    // names are expected, matching the image files these tests write.
    for (const std::string& name : listing(dir)) {
        const std::string path = dir + "/" + name;
        struct stat info;
        if (stat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            expectedWalk(path, out);
        } else if (name.find(".png") != std::string::npos) {
            out.push_back(path);
        }
    }
}

TEST(CaptureDir, NestedFoldersAreWalkedDepthFirstWithSlashJoinedNames) {
    const std::string root = testsupport::makeTempDir("nested");
    for (const char* name : {"a.png", "m.png", "z.png"})
        writeImage(root + "/" + name, solidImage(4, 4, cv::Scalar(9, 9, 9)));
    makeDir(root + "/sub");
    makeDir(root + "/sub/deeper");
    makeDir(root + "/sub/empty");
    for (const char* name : {"sub/x.png", "sub/y.png", "sub/deeper/d.png"})
        writeImage(root + "/" + name, solidImage(4, 4, cv::Scalar(8, 8, 8)));

    std::vector<std::string> expected;
    expectedWalk(root, expected);
    // Three images at the top, two in sub and one in sub/deeper; sub/empty adds nothing.
    ASSERT_EQ(6u, expected.size());
    const std::vector<std::string> names = namesOf(walkOnce(root));
    EXPECT_EQ(expected, names);
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), root + "/sub/deeper/d.png"));

    // The sub-folder's images come as one run, between the parent's entries.
    std::size_t firstSub = names.size(), lastSub = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].rfind(root + "/sub/", 0) == 0) {
            firstSub = std::min(firstSub, i);
            lastSub = std::max(lastSub, i);
        }
    }
    // The three images under sub/, including the one in sub/deeper, sit at adjacent positions, so
    // lastSub minus firstSub is 2 and sub is finished before the walk goes on with the top
    // folder's remaining entries.
    EXPECT_EQ(2u, lastSub - firstSub);
}

TEST(CaptureDir, TrailingSlashStillGetsASlashBeforeEachName) {
    const std::string dir = testsupport::makeTempDir("trailing");
    writeImage(dir + "/a.png", solidImage(4, 4, cv::Scalar(3, 3, 3)));
    // The given path is kept as typed and a slash is still put before each name, so the result has
    // a doubled slash instead of a normalised path.
    EXPECT_EQ(std::vector<std::string>{dir + "//a.png"}, namesOf(walkOnce(dir + "/")));
}

TEST(CaptureDir, LinkLoopsAreWalkedOnce) {
    const std::string root = testsupport::makeTempDir("loop");
    writeImage(root + "/a.png", solidImage(4, 4, cv::Scalar(1, 2, 3)));
    makeDir(root + "/sub");
    writeImage(root + "/sub/b.png", solidImage(4, 4, cv::Scalar(4, 5, 6)));
    // Three links lead back into the tree: sub/up to the root through .., self to the root through
    // ., and sub/absolute to the root through its full path.
    ASSERT_EQ(0, symlink("..", (root + "/sub/up").c_str()));
    ASSERT_EQ(0, symlink(".", (root + "/self").c_str()));
    ASSERT_EQ(0, symlink(root.c_str(), (root + "/sub/absolute").c_str()));

    std::vector<std::string> names = namesOf(walkOnce(root));
    // Sorted because the order depends on the file system; each image appears exactly once, so no
    // link back to an enclosing folder was followed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{root + "/a.png", root + "/sub/b.png"}), names);
}

TEST(CaptureDir, LinkToASiblingFolderIsNotALoop) {
    const std::string root = testsupport::makeTempDir("sibling");
    makeDir(root + "/sub");
    writeImage(root + "/sub/b.png", solidImage(4, 4, cv::Scalar(4, 5, 6)));
    // alias leads to sub, which does not enclose alias, so it is walked as an ordinary folder and
    // b.png arrives under both names.
    ASSERT_EQ(0, symlink("sub", (root + "/alias").c_str()));

    std::vector<std::string> names = namesOf(walkOnce(root));
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{root + "/alias/b.png", root + "/sub/b.png"}), names);
}

TEST(CaptureDir, CloseEndsALongWalkAfterTheImageInHand) {
    const std::string dir = testsupport::makeTempDir("long");
    for (int i = 0; i < 30; ++i)
        writeImage(dir + "/" + std::to_string(i) + ".png", solidImage(4, 4, cv::Scalar(i)));

    FrameRecorder recorder;
    // The gate is closed before the walk starts and opened only after the running flag has
    // dropped, so close has begun while the first image is still being handed over and 29 images
    // remain.
    recorder.closeGate();
    ObservableDir source(&recorder, &FrameRecorder::callback, 30);
    ASSERT_EQ(0, source.open(dir.c_str()));
    ASSERT_TRUE(recorder.waitFor(1));
    // close runs on its own thread so this thread stays free to watch the running flag and then
    // open the gate.
    std::thread closer([&] { source.close(); });
    ASSERT_TRUE(eventually([&] { return !source.isRunning(); }));
    recorder.openGate();
    closer.join();
    // Of the 30 images only the one in hand was delivered, and no worker remains after close.
    EXPECT_EQ(1u, recorder.size());
    EXPECT_FALSE(source.hasWorker());
}

}  // namespace

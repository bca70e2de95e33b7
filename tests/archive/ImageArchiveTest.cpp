/*
 * Drives ImageArchive against a temporary application directory: which verdicts each mode keeps,
 * the day-folder and file-name layout, name collisions, deletion of the oldest frames under a size
 * or free-space bound, recovery after write failures, and dropping on a full queue. Writing runs
 * on the archive's own thread, so every test calls drain() before it looks at the disk or the
 * counters. Free functions for file-name parts, refused folders and settings loading are checked
 * directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <set>

#include "ImageArchive.h"
#include "Profile.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

cv::Mat frame(int seed) {
    cv::Mat image(120, 160, CV_8UC3, cv::Scalar(40, 80, 120));
    // Noise in the top-left quarter, bounded by 255 - seed, keeps the image from being one flat
    // colour.
    cv::randu(image(cv::Rect(0, 0, 80, 60)), cv::Scalar::all(0), cv::Scalar::all(255 - seed));
    return image;
}

InspectionRecord record(uint64_t number, int32_t status, bool noRead,
                        const std::string& product = "Demo") {
    InspectionRecord r;
    // Records are 10 ms apart per frame number; port 6001 and the product appear in every archived
    // file name.
    r.utcMs = 1796083200000 + static_cast<int64_t>(number) * 10;
    r.station = "st";
    r.port = 6001;
    r.frameNumber = number;
    r.product = product;
    r.status = status;
    r.noRead = noRead;
    // One barcode box (type 0) whose match follows the status: Yes for a pass, No otherwise.
    r.boxes.push_back(InspectionBox{1, 0, "ABC", status == 0 ? MatchState::Yes : MatchState::No});
    return r;
}

std::vector<fs::path> filesUnder(const fs::path& dir) {
    std::vector<fs::path> out;
    // Only regular files are collected, so empty day folders are not counted.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

class ImageArchiveTest : public ::testing::Test {
protected:
    std::string app = testsupport::makeTempDir("app");
    std::string dir = app + "/archive";

    ArchiveSettings settings(ArchiveMode mode) {
        ArchiveSettings s;
        s.mode = mode;
        s.dir = dir;
        // Tests that bound free space raise this themselves.
        s.minFreeBytes = 0;
        return s;
    }
};

TEST_F(ImageArchiveTest, FailedModeKeepsFailNoReadAndNoReferenceWithTheirResults) {
    ImageArchive archive(settings(ArchiveMode::Failed), app);
    ASSERT_TRUE(archive.start());
    const InspectionRecord pass = record(1, 0, false);
    const InspectionRecord fail = record(2, -5, false);
    const InspectionRecord noRead = record(3, -5, true);
    EXPECT_EQ(verdictOf(pass), ArchiveVerdict::Pass);
    EXPECT_EQ(verdictOf(fail), ArchiveVerdict::Fail);
    EXPECT_EQ(verdictOf(noRead), ArchiveVerdict::NoRead);
    archive.offer(frame(1), pass, verdictOf(pass));
    archive.offer(frame(2), fail, verdictOf(fail));
    archive.offer(frame(3), noRead, verdictOf(noRead));
    archive.offer(frame(4), record(4, -5, false), ArchiveVerdict::NoReference);
    archive.drain();

    const auto files = filesUnder(dir);
    // Failed mode drops the pass; the three others each leave a JPEG and a JSON file, six files in
    // all.
    ASSERT_EQ(files.size(), 6u);
    // Date, time, milliseconds, port, product, verdict word, frame number and extension, in that
    // order.
    const std::regex name(R"(\d{8}_\d{6}_\d{3}_6001_Demo_(FAIL|NOREAD|NOREF)_(\d+)\.(jpg|json))");
    std::set<std::string> verdicts;
    for (const auto& f : files) {
        std::smatch m;
        const std::string file = f.filename().string();
        ASSERT_TRUE(std::regex_match(file, m, name)) << file;
        // Each file sits in a folder named after its first eight characters, its day.
        EXPECT_EQ(f.parent_path().filename().string(), file.substr(0, 8));
        verdicts.insert(m[1].str() + m[2].str());
        if (m[3] == "jpg") {
            EXPECT_FALSE(cv::imread(f.string()).empty());
        } else {
            const std::string json = testsupport::readFile(f.string());
            const uint64_t number = std::stoull(m[2]);
            // The record is rebuilt from the number: every kept frame has status -5 and only frame
            // 3 read nothing.
            EXPECT_EQ(json, inspectionJson(record(number, -5, number == 3)) + "\n");
        }
    }
    EXPECT_EQ(verdicts, (std::set<std::string>{"FAIL2", "NOREAD3", "NOREF4"}));
    // written counts frames, not files: three frames, six files.
    EXPECT_EQ(archive.counters().written, 3u);
}

TEST_F(ImageArchiveTest, AllModeKeepsEveryFrameAndNamesNeverCollide) {
    ImageArchive archive(settings(ArchiveMode::All), app);
    ASSERT_TRUE(archive.start());
    // Same time, same frame number: a suffix keeps them apart.
    for (int i = 0; i < 3; ++i) archive.offer(frame(i), record(7, 0, false), ArchiveVerdict::Pass);
    archive.drain();
    const auto files = filesUnder(dir);
    ASSERT_EQ(files.size(), 6u);
    std::set<std::string> stems;
    for (const auto& f : files) stems.insert(f.stem().string());
    EXPECT_EQ(stems.size(), 3u);
    // Identical records give the same base name three times; this accepts either "_1" after the
    // first sorted stem or any stem ending in "_2".
    EXPECT_TRUE(stems.count(files[0].stem().string() + "_1") ||
                std::any_of(stems.begin(), stems.end(), [](const std::string& s) {
                    return s.size() > 2 && s.substr(s.size() - 2) == "_2";
                }));
}

TEST_F(ImageArchiveTest, SizeBoundDeletesOldestFirstAndNothingOutsideTheArchive) {
    fs::create_directories(dir + "/20260101");
    testsupport::writeFile(dir + "/keep-me.txt", std::string(50000, 'x'));
    testsupport::writeFile(dir + "/20260101/notes.txt", std::string(50000, 'x'));
    testsupport::writeFile(app + "/rec.s", "x");

    ArchiveSettings s = settings(ArchiveMode::All);
    {
        // Measure one frame's files first.
        ImageArchive probe(s, app);
        ASSERT_TRUE(probe.start());
        probe.offer(frame(0), record(100, 0, false), ArchiveVerdict::Pass);
        probe.drain();
    }
    const int64_t onePair = [&] {
        int64_t total = 0;
        for (const auto& f : filesUnder(dir))
            if (f.extension() != ".txt") total += static_cast<int64_t>(fs::file_size(f));
        return total;
    }();
    // Three and a half frames fit, so of frames 100 to 106, only 104 to 106 can stay; frame 100
    // comes from the earlier archive in the same folder and still counts against this one.
    s.maxBytes = onePair * 3 + onePair / 2;  // room for three frames
    ImageArchive archive(s, app);
    ASSERT_TRUE(archive.start());
    for (uint64_t n = 101; n <= 106; ++n)
        archive.offer(frame(0), record(n, 0, false), ArchiveVerdict::Pass);
    archive.drain();

    std::set<uint64_t> kept;
    for (const auto& f : filesUnder(dir)) {
        if (f.extension() == ".txt") continue;
        const std::string stem = f.stem().string();
        kept.insert(std::stoull(stem.substr(stem.rfind('_') + 1)));
    }
    EXPECT_EQ(kept, (std::set<uint64_t>{104, 105, 106}));
    EXPECT_LE(archive.archiveBytes(), s.maxBytes);
    EXPECT_TRUE(fs::exists(dir + "/keep-me.txt"));
    EXPECT_TRUE(fs::exists(dir + "/20260101/notes.txt"));
    EXPECT_TRUE(fs::exists(app + "/rec.s"));
    // Four frames, two files each, give 8 deletions.
    EXPECT_EQ(archive.counters().deleted, 8u);  // frames 100 to 103
}

TEST_F(ImageArchiveTest, FreeSpaceBoundDeletesOldestAndEmptiedDayFolders) {
    ArchiveSettings s = settings(ArchiveMode::All);
    s.minFreeBytes = 1000000;
    ImageArchive archive(s, app);
    // Atomic because the probe is read on the writer thread while the test changes it.
    std::atomic<int64_t> freeSpace{2000000};
    archive.setFreeSpaceProbe([&](const std::string&) { return freeSpace.load(); });
    ASSERT_TRUE(archive.start());
    // Two days apart.
    InspectionRecord early = record(1, -5, false);
    // Two days earlier puts this frame in a day folder of its own.
    early.utcMs -= 86400000LL * 2;
    archive.offer(frame(1), early, ArchiveVerdict::Fail);
    archive.drain();
    ASSERT_EQ(filesUnder(dir).size(), 2u);
    const fs::path earlyDay = filesUnder(dir)[0].parent_path();

    // With 500000 free against a minimum of 1000000, even the frame just written is deleted, and
    // the emptied day folder with it, but not the archive root.
    freeSpace = 500000;  // the disk filled up from elsewhere
    archive.offer(frame(2), record(2, -5, false), ArchiveVerdict::Fail);
    archive.drain();
    // Everything goes, oldest first, while the space stays short.
    EXPECT_TRUE(filesUnder(dir).empty());
    EXPECT_FALSE(fs::exists(earlyDay));
    EXPECT_TRUE(fs::exists(dir));

    freeSpace = 2000000;
    archive.offer(frame(3), record(3, -5, false), ArchiveVerdict::Fail);
    archive.drain();
    EXPECT_EQ(filesUnder(dir).size(), 2u);
}

TEST_F(ImageArchiveTest, WriteFailuresAreCountedAndArchivingRecovers) {
    ImageArchive archive(settings(ArchiveMode::All), app);
    ASSERT_TRUE(archive.start());
    archive.offer(frame(1), record(1, 0, false), ArchiveVerdict::Pass);
    archive.drain();
    // The folder is replaced by a file.
    fs::remove_all(dir);
    // A regular file where the folder should be makes every following write fail.
    testsupport::writeFile(dir, "not a folder");
    archive.offer(frame(2), record(2, 0, false), ArchiveVerdict::Pass);
    archive.offer(frame(3), record(3, 0, false), ArchiveVerdict::Pass);
    archive.drain();
    EXPECT_EQ(archive.counters().failed, 2u);
    EXPECT_EQ(archive.counters().written, 1u);
    // The cause goes away: the next frame is written.
    fs::remove(dir);
    archive.offer(frame(4), record(4, 0, false), ArchiveVerdict::Pass);
    archive.drain();
    EXPECT_EQ(archive.counters().written, 2u);
    EXPECT_EQ(filesUnder(dir).size(), 2u);
}

TEST_F(ImageArchiveTest, FullQueueDropsAndCountsWithoutWaiting) {
    ArchiveSettings s = settings(ArchiveMode::All);
    ImageArchive archive(s, app);
    std::mutex gateLock;
    std::condition_variable gate;
    bool open = false;
    std::atomic<bool> writerHeld{false};
    // The probe blocks the writer inside its free-space check on the first frame until the gate
    // opens; INT64_MAX then lets nothing be deleted.
    archive.setFreeSpaceProbe([&](const std::string&) -> int64_t {
        writerHeld = true;
        std::unique_lock<std::mutex> guard(gateLock);
        gate.wait(guard, [&] { return open; });
        return INT64_MAX;
    });
    ASSERT_TRUE(archive.start());
    archive.offer(frame(0), record(0, 0, false), ArchiveVerdict::Pass);
    while (!writerHeld) std::this_thread::yield();  // the writer is stuck on the disk
    for (uint64_t n = 1; n <= ImageArchive::kQueueLimit + 3; ++n)
        archive.offer(frame(int(n)), record(n, 0, false), ArchiveVerdict::Pass);
    // With the writer held, kQueueLimit frames queue and the last 3 are dropped without blocking
    // offer.
    EXPECT_EQ(archive.counters().dropped, 3u);
    EXPECT_EQ(archive.takeDropped(6001), 3u);
    // takeDropped hands out the port's count and clears it, so a second call gives 0.
    EXPECT_EQ(archive.takeDropped(6001), 0u);
    {
        std::lock_guard<std::mutex> guard(gateLock);
        open = true;
    }
    gate.notify_all();
    archive.drain();
    // The held frame plus the full queue: kQueueLimit + 1 written.
    EXPECT_EQ(archive.counters().written, ImageArchive::kQueueLimit + 1);
}

TEST(ImageArchiveNamesTest, UnsafeProductNamesStayInsideTheDayFolder) {
    const struct {
        const char* product;
        const char* part;
    } cases[] = {
        {"Demo", "Demo"},       {"../../etc/passwd", "___.._etc_passwd"}, {"a/b\\c", "a_b_c"},
        {".hidden", "_hidden"}, {"tab\there\x01", "tab_here_"},           {"", "_"},
    };
    for (const auto& c : cases) EXPECT_EQ(safeFileNamePart(c.product), c.part) << c.product;
    const std::string longName(100, 'x');
    EXPECT_EQ(safeFileNamePart(longName).size(), 64u);
    // Cut between whole UTF-8 characters.
    std::string umlauts;
    // Forty two-byte characters make 80 bytes, over the 64-byte limit; an even length shows no
    // character was split.
    for (int i = 0; i < 40; ++i) umlauts += "\xc3\xa4";
    const std::string cut = safeFileNamePart(umlauts);
    EXPECT_EQ(cut.size() % 2, 0u);
    EXPECT_LE(cut.size(), 64u);
}

TEST(ImageArchiveNamesTest, RefusesTheApplicationDirectoryRootAndHome) {
    const std::string app = testsupport::makeTempDir("appdir");
    // An empty string means accepted; ".", ".." and symbolic links are resolved before comparing,
    // as the cases below show.
    EXPECT_EQ(archiveFolderRefusal(app, app), "the application directory");
    EXPECT_EQ(archiveFolderRefusal(app + "/.", app), "the application directory");
    EXPECT_EQ(archiveFolderRefusal("/", app), "the root folder");
    EXPECT_EQ(archiveFolderRefusal("/tmp/..", app), "the root folder");
    if (const char* home = std::getenv("HOME")) {
        EXPECT_EQ(archiveFolderRefusal(home, app), "the home folder");
    }
    fs::create_symlink(app, app + "-link");
    EXPECT_EQ(archiveFolderRefusal(app + "-link", app), "the application directory");
    EXPECT_EQ(archiveFolderRefusal(app + "/archive", app), "");

    ArchiveSettings s;
    s.mode = ArchiveMode::All;
    s.dir = app;
    ImageArchive archive(s, app);
    // start refuses a refused folder.
    EXPECT_FALSE(archive.start());
}

TEST(ImageArchiveSettingsTest, DefaultsAndResultDirFallback) {
    const std::string app = testsupport::makeTempDir("cfg");
    const std::string config = app + "/rec.s";
    ArchiveSettings s = loadArchiveSettings(config, app);
    // Without settings: archiving off, the folder under the application directory, 2048 MiB at
    // most, 1024 MiB kept free.
    EXPECT_EQ(s.mode, ArchiveMode::Off);
    EXPECT_EQ(s.dir, app + "/archive");
    EXPECT_EQ(s.maxBytes, 2048LL * 1024 * 1024);
    EXPECT_EQ(s.minFreeBytes, 1024LL * 1024 * 1024);
    profileSetString("debug", "result_dir", "results", config.c_str(), true);
    // An unknown mode falls back to Off and a negative size to the default, while a relative
    // result_dir is taken under the application directory.
    profileSetString("archive", "mode", "7", config.c_str(), true);
    profileSetString("archive", "max_mb", "-5", config.c_str(), true);
    s = loadArchiveSettings(config, app);
    EXPECT_EQ(s.dir, app + "/results");
    EXPECT_EQ(s.mode, ArchiveMode::Off);
    EXPECT_EQ(s.maxBytes, 2048LL * 1024 * 1024);
    // An absolute archive dir wins over result_dir.
    profileSetString("archive", "dir", "/var/tmp/tw-archive", config.c_str(), true);
    profileSetString("archive", "mode", "1", config.c_str(), true);
    s = loadArchiveSettings(config, app);
    EXPECT_EQ(s.dir, "/var/tmp/tw-archive");
    EXPECT_EQ(s.mode, ArchiveMode::Failed);
}

}  // namespace

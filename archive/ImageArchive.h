#pragma once

// Keeps the frames of inspections (the failed ones, or all) with their
// results for traceability: <dir>/<yyyyMMdd>/<time>_<port>_<product>_<verdict>_<frame>.jpg
// and a .json of the same name. A background writer takes them from a short
// queue, so inspection never waits for the disk; when the queue is full the
// frame is dropped and counted. After every write the oldest files go until
// the archive fits its size bound and the file system keeps its free space.
// Only files of the archive's own day folders are ever deleted.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

#include "InspectionRecord.h"

enum class ArchiveMode { Off = 0, Failed = 1, All = 2 };

enum class ArchiveVerdict { Pass, Fail, NoRead, NoReference };

struct ArchiveSettings {
    ArchiveMode mode = ArchiveMode::Off;
    std::string dir;  // resolved, absolute
    int64_t maxBytes = 2048LL * 1024 * 1024;
    int64_t minFreeBytes = 1024LL * 1024 * 1024;
};

// Reads [archive] mode, dir, max_mb, min_free_mb (and [debug] result_dir as
// the folder's default) from the station's configuration; relative folders
// are taken from appDirectory. Out-of-range values fall back to defaults.
ArchiveSettings loadArchiveSettings(const std::string& configPath, const std::string& appDirectory);

// "PASS", "FAIL", "NOREAD", "NOREF".
const char* archiveVerdictWord(ArchiveVerdict verdict);
// The verdict of an inspected frame: NOREAD when a barcode or OCR box read
// nothing, else PASS or FAIL by its status.
ArchiveVerdict verdictOf(const InspectionRecord& record);
// Whether the mode keeps frames of that verdict.
bool archiveKeeps(ArchiveMode mode, ArchiveVerdict verdict);
// A product name as a file-name part: no path separators, control
// characters or leading dots; at most 64 bytes.
std::string safeFileNamePart(const std::string& text);
// Why a folder may not be used for the archive ("" when it may): the
// application directory itself, /, or the home folder, also through links.
std::string archiveFolderRefusal(const std::string& dir, const std::string& appDirectory);

struct ArchiveCounters {
    uint64_t written = 0;  // frames written with their results
    uint64_t dropped = 0;  // frames that found the queue full
    uint64_t failed = 0;   // frames whose files could not be written
    uint64_t deleted = 0;  // files removed to keep the bounds
};

class ImageArchive {
public:
    static constexpr std::size_t kQueueLimit = 8;
    using FreeSpaceProbe = std::function<int64_t(const std::string& dir)>;

    ImageArchive(ArchiveSettings settings, std::string appDirectory);
    ~ImageArchive();  // writes what is queued, then ends the writer

    ImageArchive(const ImageArchive&) = delete;
    ImageArchive& operator=(const ImageArchive&) = delete;

    // Replaces the file system's free-space figure (tests).
    void setFreeSpaceProbe(FreeSpaceProbe probe);

    // Checks the folder and starts the writer; false (logged) when archiving
    // is off or the folder is refused.
    bool start();
    bool active() const { return thread_.joinable(); }

    // Offers an inspected frame; the frame is copied only when it is kept,
    // and not at all when the caller hands over a frame nobody writes to
    // any more (frameIsPrivate). False when it was not kept because the
    // queue was full.
    bool offer(const cv::Mat& frame, const InspectionRecord& record, ArchiveVerdict verdict,
               bool frameIsPrivate = false);

    // Waits until the queue is empty and the writer idle (tests, shutdown).
    void drain();
    ArchiveCounters counters() const;
    // Frames of the sheet on port dropped since the last call.
    uint64_t takeDropped(uint16_t port);
    // Bytes of the archive's files as the writer counts them.
    int64_t archiveBytes() const;

private:
    struct Item {
        cv::Mat frame;
        InspectionRecord record;
        ArchiveVerdict verdict;
    };
    struct StoredFile {
        std::string path;
        int64_t bytes;
    };

    void run();
    void write(const Item& item);
    void scanExisting();
    void enforceBounds();
    int64_t freeBytes();
    void noteFailure(const std::string& what);

    ArchiveSettings settings_;
    std::string appDirectory_;
    FreeSpaceProbe freeSpace_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Item> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    ArchiveCounters counters_;
    std::map<uint16_t, uint64_t> droppedByPort_;
    int64_t lastDropLogMs_ = 0;
    int64_t lastFailLogMs_ = 0;

    // Writer thread only.
    std::deque<StoredFile> files_;  // oldest first
    std::atomic<int64_t> bytes_{0};
    std::thread thread_;
};

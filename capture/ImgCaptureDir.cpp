/*
 * Walks a folder tree once on the worker thread: open() stores the folder and pixel budget and
 * starts the worker, run() calls scanDir, and scanDirBelow recurses depth-first, decoding each
 * regular file with ImageFileReader and handing each image to offerImage, which ImgCaptureDirLoop
 * overrides. A false from offerImage or a cleared running flag unwinds the whole recursion at
 * once.
 */
#include "ImgCaptureDir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ConfigStore.h"
#include "ImageFileReader.h"
#include "Log.h"

namespace {

constexpr std::size_t kPathBufferSize = 4096;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

ImgCaptureDir::~ImgCaptureDir() {
    stopThread();
}

int ImgCaptureDir::open(const char* source) {
    // The worker reads dirPath_ throughout its walk: end an earlier walk
    // before the path changes under it.
    if (hasWorker()) close();
    dirPath_ = source ? source : "";
    // A value given through setMaxPixels wins; until then the configured budget is read again at
    // each open().
    if (!maxPixelsSet_) maxPixels_ = ConfigStore::instance().settings().maxPixels;
    startThread();
    return 0;
}

void ImgCaptureDir::setMaxPixels(int64_t maxPixels) {
    maxPixels_ = maxPixels;
    maxPixelsSet_ = true;
}

void ImgCaptureDir::close() {
    stopThread();
}

void ImgCaptureDir::run() {
    scanDir(dirPath_);
}

bool ImgCaptureDir::scanDir(const std::string& dir) {
    struct stat info;
    // A root that is missing or not a folder counts as a finished walk (true), not a stopped one,
    // so it just yields no frames.
    if (dir.empty() || stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
    std::vector<std::pair<dev_t, ino_t>> walkPath{{info.st_dev, info.st_ino}};
    return scanDirBelow(dir, walkPath);
}

bool ImgCaptureDir::scanDirBelow(const std::string& dir,
                                 std::vector<std::pair<dev_t, ino_t>>& walkPath) {
    std::unique_ptr<DIR, DirCloser> listing(opendir(dir.c_str()));
    if (!listing) return true;
    char path[kPathBufferSize];
    while (const dirent* entry = readdir(listing.get())) {
        if (!isRunning()) return false;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        std::snprintf(path, sizeof path, "%s/%s", dir.c_str(), entry->d_name);
        struct stat info;
        // stat follows symbolic links, so a link to a folder is entered like the folder itself;
        // entries that vanish or cannot be statted are skipped.
        if (stat(path, &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            // A link back to a folder already on this walk's path would
            // recurse forever: enter each folder once per path.
            const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
            if (std::find(walkPath.begin(), walkPath.end(), id) != walkPath.end()) continue;
            walkPath.push_back(id);
            const bool goOn = scanDirBelow(path, walkPath);
            // Popping after the recursion lets the same folder be entered again by another path;
            // only a folder already above on the current path is refused.
            walkPath.pop_back();
            if (!goOn) return false;
            continue;
        }
        // Pipes and devices could block the reader forever.
        if (!S_ISREG(info.st_mode)) continue;
        const ImageFileReader::Outcome read = ImageFileReader::read(path, maxPixels_);
        // Only oversized images are logged; files that are unreadable or are not images are
        // skipped silently.
        if (read.status == ImageFileReader::kTooLarge)
            LOGW("CaDR", "skipping %s: %s\n", path, read.message.c_str());
        if (read.status != ImageFileReader::kRead) continue;
        if (!offerImage(read.image, path)) return false;
    }
    return true;
}

bool ImgCaptureDir::offerImage(const cv::Mat& image, const char* path) {
    if (!isRunning()) return false;
    deliverFrame(image, path);
    return true;
}

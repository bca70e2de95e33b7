/*
 * Provides the archive's configuration reader and name helpers and the ImageArchive writer.
 * Inspection threads call offer, which queues a kept frame under lock_ or drops it when
 * kQueueLimit items are waiting. The one writer thread started by start first scans existing day
 * folders into files_ and bytes_, then takes each item, writes its .jpg and .json pair and calls
 * enforceBounds, which deletes the oldest pairs until the size and free-space limits hold. lock_
 * guards the queue, counters and drop map, while files_ is used only by the writer. drain waits on
 * idle_ until the queue is empty and the writer idle.
 */
#include "ImageArchive.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "Log.h"
#include "Profile.h"
#include "SheetStats.h"

namespace fs = std::filesystem;

namespace {

int64_t steadyMs() {
    using namespace std::chrono;
    // A steady clock is not moved by wall-clock changes; it only spaces the log messages.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string readKey(const char* section, const char* key, const std::string& path) {
    char value[4096] = {};
    profileGetString(section, key, "", value, sizeof value, path.c_str(), true);
    return value;
}

int64_t readNumber(const char* key, int64_t fallback, int64_t low, int64_t high,
                   const std::string& path) {
    // A missing key gives the fallback silently; only present but bad text is logged.
    const std::string text = readKey("archive", key, path);
    if (text.empty()) return fallback;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // For example "12abc" stops at 'a', so end is not at the terminator and the fallback is used;
    // "0" for max_mb is below its low bound of 1.
    if (end == text.c_str() || *end != '\0' || value < low || value > high) {
        LOGW("ARCH", "[archive] %s %s out of range %lld..%lld, using %lld\n", key, text.c_str(),
             static_cast<long long>(low), static_cast<long long>(high),
             static_cast<long long>(fallback));
        return fallback;
    }
    return value;
}

bool isDayFolderName(const std::string& name) {
    // Exactly eight digits, the shape of the yyyyMMdd folders that write creates.
    return name.size() == 8 && std::all_of(name.begin(), name.end(), ::isdigit);
}

bool isArchiveFileName(const std::string& name) {
    auto endsWith = [&](const char* suffix) {
        const std::size_t n = std::char_traits<char>::length(suffix);
        return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
    };
    // Names made by write begin with a 15-character time stamp and "_mmm", so they are always
    // longer than 20 characters and start with a digit.
    return name.size() > 20 && std::isdigit(static_cast<unsigned char>(name[0])) &&
           (endsWith(".jpg") || endsWith(".json"));
}

std::string canonicalOrSelf(const std::string& path) {
    std::error_code error;
    // weakly_canonical resolves links in the existing part of the path, so a link to a folder
    // compares equal to the folder itself; on error the path is only normalised lexically.
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) return fs::path(path).lexically_normal().string();
    std::string text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

ArchiveSettings loadArchiveSettings(const std::string& configPath,
                                    const std::string& appDirectory) {
    ArchiveSettings s;
    // 0, 1 and 2 map to Off, Failed and All.
    s.mode = static_cast<ArchiveMode>(readNumber("mode", 0, 0, 2, configPath));
    std::string dir = readKey("archive", "dir", configPath);
    // The folder is taken from [archive] dir, then [debug] result_dir, then "archive".
    if (dir.empty()) dir = readKey("debug", "result_dir", configPath);
    if (dir.empty()) dir = "archive";
    if (fs::path(dir).is_relative()) dir = (fs::path(appDirectory) / dir).string();
    s.dir = dir;
    // The default 2048 MB gives 2147483648 bytes; even the upper bound of 2^30 MB, 2^50 bytes,
    // fits in int64_t.
    s.maxBytes = readNumber("max_mb", 2048, 1, 1LL << 30, configPath) * 1024 * 1024;
    // With 0, a non-negative free-space figure never falls below the bound, so only maxBytes
    // causes deletion.
    s.minFreeBytes = readNumber("min_free_mb", 1024, 0, 1LL << 30, configPath) * 1024 * 1024;
    return s;
}

const char* archiveVerdictWord(ArchiveVerdict verdict) {
    switch (verdict) {
        case ArchiveVerdict::Pass:
            return "PASS";
        case ArchiveVerdict::Fail:
            return "FAIL";
        case ArchiveVerdict::NoRead:
            return "NOREAD";
        case ArchiveVerdict::NoReference:
            return "NOREF";
    }
    // Reached only for a value outside the four enumerators.
    return "FAIL";
}

ArchiveVerdict verdictOf(const InspectionRecord& record) {
    // A no-read frame is NOREAD whatever its status.
    if (record.noRead) return ArchiveVerdict::NoRead;
    return record.status == 0 ? ArchiveVerdict::Pass : ArchiveVerdict::Fail;
}

bool archiveKeeps(ArchiveMode mode, ArchiveVerdict verdict) {
    if (mode == ArchiveMode::All) return true;
    // Failed keeps FAIL, NOREAD and NOREF frames; Off keeps nothing.
    if (mode == ArchiveMode::Failed) return verdict != ArchiveVerdict::Pass;
    return false;
}

std::string safeFileNamePart(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
            c == '"' || c == '<' || c == '>' || c == '|')
            out += '_';
        else
            out += static_cast<char>(c);
    }
    std::size_t dots = 0;
    while (dots < out.size() && out[dots] == '.') ++dots;
    // Leading dots become underscores, so "..x" becomes "__x".
    if (dots) out.replace(0, dots, std::string(dots, '_'));
    if (out.size() > 64) {
        out.resize(64);
        // Never end inside a UTF-8 sequence.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
            out.pop_back();
        if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
    }
    // An empty product name gives "_", so the name keeps the same number of parts.
    return out.empty() ? std::string("_") : out;
}

std::string archiveFolderRefusal(const std::string& dir, const std::string& appDirectory) {
    const std::string target = canonicalOrSelf(dir);
    // All three targets are compared after canonicalisation, so a link or a trailing slash does
    // not hide them.
    if (target == "/") return "the root folder";
    if (target == canonicalOrSelf(appDirectory)) return "the application directory";
    const char* home = std::getenv("HOME");
    if (home && *home && target == canonicalOrSelf(home)) return "the home folder";
    return std::string();
}

ImageArchive::ImageArchive(ArchiveSettings settings, std::string appDirectory)
    : settings_(std::move(settings)), appDirectory_(std::move(appDirectory)) {
    freeSpace_ = [](const std::string& dir) -> int64_t {
        struct statvfs info {};
        // If statvfs fails, free space counts as unlimited, so a failed probe never triggers
        // deletion.
        if (statvfs(dir.c_str(), &info) != 0) return INT64_MAX;
        // Blocks available to unprivileged users times the fragment size.
        return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
    };
}

ImageArchive::~ImageArchive() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // stopping_ is set under the lock, so the writer cannot check its wait predicate and miss
        // the wake.
        stopping_ = true;
    }
    wake_.notify_all();
    // run returns only once the queue is empty, so queued frames are written before the join.
    if (thread_.joinable()) thread_.join();
}

void ImageArchive::setFreeSpaceProbe(FreeSpaceProbe probe) {
    freeSpace_ = std::move(probe);
}

bool ImageArchive::start() {
    // A second call while the writer runs returns false.
    if (settings_.mode == ArchiveMode::Off || thread_.joinable()) return false;
    const std::string refusal = archiveFolderRefusal(settings_.dir, appDirectory_);
    if (!refusal.empty()) {
        LOGE("ARCH", "archive folder %s refused: it is %s\n", settings_.dir.c_str(),
             refusal.c_str());
        return false;
    }
    std::error_code error;
    fs::create_directories(settings_.dir, error);
    // A folder that cannot be made now may appear later: the writer tries
    // again for every frame.
    if (error)
        LOGE("ARCH", "cannot create archive folder %s: %s\n", settings_.dir.c_str(),
             error.message().c_str());
    // Canonicalised after creation, so the stored paths in files_ and the free-space probe use the
    // resolved folder.
    settings_.dir = canonicalOrSelf(settings_.dir);
    LOGP("ARCH", "archiving %s frames in %s (at most %lld MB, keeping %lld MB free)\n",
         settings_.mode == ArchiveMode::All ? "all" : "failed", settings_.dir.c_str(),
         static_cast<long long>(settings_.maxBytes / (1024 * 1024)),
         static_cast<long long>(settings_.minFreeBytes / (1024 * 1024)));
    thread_ = std::thread([this] { run(); });
    return true;
}

bool ImageArchive::offer(const cv::Mat& frame, const InspectionRecord& record,
                         ArchiveVerdict verdict, bool frameIsPrivate) {
    // A frame that is not archived counts as not dropped, so true is returned.
    if (!thread_.joinable() || !archiveKeeps(settings_.mode, verdict)) return true;
    std::unique_lock<std::mutex> guard(lock_);
    if (queue_.size() >= kQueueLimit) {
        ++counters_.dropped;
        // The per-port count is what takeDropped later hands out and clears.
        ++droppedByPort_[record.port];
        const int64_t now = steadyMs();
        // Logs at most once a minute; 0 means nothing was logged yet.
        if (lastDropLogMs_ == 0 || now - lastDropLogMs_ >= 60000) {
            lastDropLogMs_ = now;
            LOGW("ARCH", "archive queue full: frames dropped (%llu so far)\n",
                 static_cast<unsigned long long>(counters_.dropped));
        }
        return false;
    }
    guard.unlock();
    // The copy is made outside the lock; a shared frame is only valid now.
    Item item{frameIsPrivate ? frame : frame.clone(), record, verdict};
    guard.lock();
    queue_.push_back(std::move(item));
    guard.unlock();
    // Notified after unlocking, so the woken writer does not block on lock_ at once.
    wake_.notify_one();
    return true;
}

void ImageArchive::drain() {
    std::unique_lock<std::mutex> guard(lock_);
    idle_.wait(guard, [this] { return queue_.empty() && !busy_; });
}

ArchiveCounters ImageArchive::counters() const {
    std::lock_guard<std::mutex> guard(lock_);
    return counters_;
}

uint64_t ImageArchive::takeDropped(uint16_t port) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = droppedByPort_.find(port);
    // A port with no drops since the last call gives 0.
    if (it == droppedByPort_.end()) return 0;
    const uint64_t count = it->second;
    droppedByPort_.erase(it);
    return count;
}

int64_t ImageArchive::archiveBytes() const {
    // bytes_ is atomic, so it can be read from any thread without lock_.
    return bytes_.load();
}

int64_t ImageArchive::freeBytes() {
    // Without a probe free space counts as unlimited.
    return freeSpace_ ? freeSpace_(settings_.dir) : INT64_MAX;
}

void ImageArchive::run() {
    try {
        // Scan errors are only logged; the writer still starts, with an empty or partial file
        // list.
        scanExisting();
    } catch (const std::exception& e) {
        LOGE("ARCH", "cannot read archive folder %s: %s\n", settings_.dir.c_str(), e.what());
    }
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // Marking idle and notifying before the wait lets drain return once the queue is
            // empty.
            busy_ = false;
            idle_.notify_all();
            wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
            // When stopping, items still queued are written first; the thread ends only on an
            // empty queue.
            if (queue_.empty()) return;  // stopping, nothing left
            item = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        try {
            // Disk work runs outside the lock, so offer never waits for it.
            write(item);
            enforceBounds();
        } catch (const std::exception& e) {
            // A failed frame is counted and the loop goes on with the next item.
            noteFailure(e.what());
        }
    }
}

void ImageArchive::noteFailure(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock_);
    ++counters_.failed;
    const int64_t now = steadyMs();
    if (lastFailLogMs_ == 0 || now - lastFailLogMs_ >= 60000) {
        lastFailLogMs_ = now;
        LOGE("ARCH", "archive write failed (%llu so far): %s\n",
             static_cast<unsigned long long>(counters_.failed), what.c_str());
    }
}

void ImageArchive::scanExisting() {
    std::vector<StoredFile> found;
    std::error_code error;
    // With an error code a missing folder simply yields no entries.
    for (const auto& day : fs::directory_iterator(settings_.dir, error)) {
        // Linked folders are skipped, so deletion stays inside real day folders.
        if (!day.is_directory() || day.is_symlink() ||
            !isDayFolderName(day.path().filename().string()))
            continue;
        for (const auto& file : fs::directory_iterator(day.path(), error)) {
            if (!file.is_regular_file() || file.is_symlink() ||
                !isArchiveFileName(file.path().filename().string()))
                continue;
            found.push_back(
                StoredFile{file.path().string(), static_cast<int64_t>(file.file_size(error))});
        }
    }
    // Day folder, then time stamp: oldest first.
    std::sort(found.begin(), found.end(),
              [](const StoredFile& a, const StoredFile& b) { return a.path < b.path; });
    int64_t total = 0;
    for (auto& f : found) {
        total += f.bytes;
        files_.push_back(std::move(f));
    }
    bytes_ = total;
}

void ImageArchive::write(const Item& item) {
    const InspectionRecord& r = item.record;
    // For utcMs 1500, seconds is 1 and the millisecond part is "_500".
    const std::time_t seconds = static_cast<std::time_t>(r.utcMs / 1000);
    std::tm local{};
    // Day folders and time stamps follow local time.
    localtime_r(&seconds, &local);
    char day[16];
    char stamp[40];
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    char millis[8];
    std::snprintf(millis, sizeof millis, "_%03d", static_cast<int>(r.utcMs % 1000));

    const fs::path folder = fs::path(settings_.dir) / day;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw std::runtime_error("cannot create " + folder.string() + ": " + error.message());

    const std::string base = std::string(stamp) + millis + "_" + std::to_string(r.port) + "_" +
                             safeFileNamePart(r.product) + "_" + archiveVerdictWord(item.verdict) +
                             "_" + std::to_string(r.frameNumber);
    std::string stem = base;
    // If either file of the pair exists, "_1", "_2" and so on are tried, so both files always
    // share one stem.
    for (int suffix = 1; fs::exists(folder / (stem + ".jpg"), error) ||
                         fs::exists(folder / (stem + ".json"), error);
         ++suffix)
        stem = base + "_" + std::to_string(suffix);

    std::vector<unsigned char> jpeg;
    // An empty frame or a failed encoding throws and is counted by noteFailure.
    if (item.frame.empty() || !cv::imencode(".jpg", item.frame, jpeg))
        throw std::runtime_error("cannot encode frame " + std::to_string(r.frameNumber));
    const std::string json = inspectionJson(r) + "\n";

    auto writeFile = [](const fs::path& path, const char* data, std::size_t size) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(data, static_cast<std::streamsize>(size));
        // Closing before the check lets a failed final flush show in the stream state.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(path, ignored);
            throw std::runtime_error("cannot write " + path.string());
        }
    };
    const fs::path jpegPath = folder / (stem + ".jpg");
    const fs::path jsonPath = folder / (stem + ".json");
    writeFile(jpegPath, reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    try {
        writeFile(jsonPath, json.data(), json.size());
    } catch (...) {
        fs::remove(jpegPath, error);
        throw;
    }
    // The JPEG is pushed before the JSON, so a pair's entries sit next to each other for
    // enforceBounds.
    files_.push_back(StoredFile{jpegPath.string(), static_cast<int64_t>(jpeg.size())});
    files_.push_back(StoredFile{jsonPath.string(), static_cast<int64_t>(json.size())});
    bytes_ += static_cast<int64_t>(jpeg.size() + json.size());
    // Only the counters need the lock; files_ and bytes_ belong to the writer.
    std::lock_guard<std::mutex> guard(lock_);
    ++counters_.written;
}

void ImageArchive::enforceBounds() {
    uint64_t deleted = 0;
    // The loop also ends when files_ is empty, even if the bounds still do not hold.
    while (!files_.empty() &&
           (bytes_ > settings_.maxBytes || freeBytes() < settings_.minFreeBytes)) {
        // A frame's image and results go together.
        const fs::path stem = fs::path(files_.front().path).replace_extension();
        // Removes the consecutive entries that share the front entry's stem, the .jpg and .json of
        // one frame.
        while (!files_.empty() && fs::path(files_.front().path).replace_extension() == stem) {
            const StoredFile oldest = files_.front();
            files_.pop_front();
            std::error_code error;
            fs::remove(oldest.path, error);
            // The size is taken off even when the removal failed.
            bytes_ -= oldest.bytes;
            ++deleted;
        }
        // A day folder that has become empty goes too.
        std::error_code error;
        const fs::path folder = stem.parent_path();
        // On error is_empty reports false, so the folder is kept.
        if (fs::is_empty(folder, error)) fs::remove(folder, error);
    }
    if (deleted) {
        std::lock_guard<std::mutex> guard(lock_);
        // Files are counted, not frames: removing one pair adds 2.
        counters_.deleted += deleted;
    }
}

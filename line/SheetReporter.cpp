/*
 * Turns each finished frame into an InspectionRecord, counts it in the shared SheetStats and, when
 * services exist, publishes it over MQTT. It also offers the frame to the archive and posts it to
 * this sheet's SheetBoard entry, keyed by port. lock_ guards the product name, patterns, frame
 * sequence and rate smoothing, because frames arrive on pipeline threads while product changes
 * come from the GUI thread. The board entry is set up in the constructor and removed in the
 * destructor. Publisher and archive drop counts are pulled in at each heartbeat and stats request.
 */
#include "SheetReporter.h"

#include <QString>

#include "ImageArchive.h"
#include "LineServices.h"
#include "Log.h"
#include "MqttPublisher.h"

SheetReporter::SheetReporter(LineServices* services, uint16_t port, int position)
    : services_(services), port_(port), stats_(std::make_shared<SheetStats>(utcNowMs())) {
    if (!services_) return;
    // Puts this sheet's position and shared counters on the board under its port, so the web view
    // can show the sheet before any frame arrives.
    services_->board().update(port_, [&](SheetView& v) {
        v.position = position;
        v.stats = stats_;
    });
}

SheetReporter::~SheetReporter() {
    if (services_) services_->board().remove(port_);
}

void SheetReporter::setPosition(int position) {
    if (services_) services_->board().update(port_, [&](SheetView& v) { v.position = position; });
}

std::vector<BoxOutline> SheetReporter::outlines(const std::vector<BoxConfig>& boxes) const {
    std::vector<BoxOutline> out;
    for (const BoxConfig& box : boxes) out.push_back(BoxOutline{box.number, box.type, box.points});
    return out;
}

void SheetReporter::setProduct(const ProductConfig& product) {
    {
        // Only the copy is locked; the board update below runs outside lock_.
        std::lock_guard<std::mutex> guard(lock_);
        product_ = product.name;
        patterns_ = product.patterns;
    }
    if (!services_) return;
    // The stored name is local 8-bit; the view gets it converted through QString to UTF-8.
    const std::string name = QString::fromLocal8Bit(product.name.c_str()).toStdString();
    auto boxes = outlines(product.boxes);
    services_->board().update(port_, [&](SheetView& v) {
        v.product = name;
        v.boxes = boxes;
    });
}

void SheetReporter::setRunning(bool running, const std::string& source) {
    if (!services_) return;
    services_->board().update(port_, [&](SheetView& v) {
        v.running = running;
        v.source = source;
    });
}

InspectionRecord SheetReporter::frameInspected(const cv::Mat& frame, bool frameIsPrivate,
                                               const char* name, uint64_t number,
                                               const std::vector<RecResult>& results,
                                               double cycleMs) {
    std::string product;
    std::vector<std::string> patterns;
    uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        product = product_;
        patterns = patterns_;
        // Incremented under the lock, so frames from concurrent threads each get a distinct
        // number, starting at 1.
        sequence = ++frameSequence_;
    }
    InspectionRecord record = makeInspectionRecord(results, patterns, product);
    record.utcMs = utcNowMs();
    record.port = port_;
    record.frameNumber = number;
    record.frameName = QString::fromLocal8Bit(name ? name : "").toStdString();
    record.cycleMs = cycleMs;
    // Counted before the services check, so counters are kept even with no services.
    stats_->recordResult(record.status, record.noRead, cycleMs, record.utcMs);
    // Atomic, so lastCycleMs can be read from the GUI thread while a pipeline thread writes it.
    lastCycleMs_.store(cycleMs);
    if (!services_) return record;
    record.station = services_->station();

    if (MqttPublisher* publisher = services_->publisher())
        publisher->publishResult(port_, inspectionJson(record));
    if (ImageArchive* archive = services_->archive())
        archive->offer(frame, record, verdictOf(record), frameIsPrivate);
    // Inspected frames per second, smoothed over the last few frames.
    double rate = 0.0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only a frame later than the previous one updates the rate; the first frame only records
        // its time.
        if (lastFrameUtcMs_ > 0 && record.utcMs > lastFrameUtcMs_) {
            const double now = 1000.0 / double(record.utcMs - lastFrameUtcMs_);
            // Exponential smoothing. At 10 fps with the next frame 50 ms later, now is 20 and the
            // new rate is 0.8*10 + 0.2*20 = 12. The first measured rate is taken as it is.
            framesPerSecond_ = framesPerSecond_ > 0.0 ? 0.8 * framesPerSecond_ + 0.2 * now : now;
        }
        lastFrameUtcMs_ = record.utcMs;
        rate = framesPerSecond_;
    }
    // The web view keeps the frame: a private one as it is, else a copy.
    const cv::Mat kept = frameIsPrivate ? frame : frame.clone();
    services_->board().update(port_, [&](SheetView& v) {
        v.frame = kept;
        v.frameSequence = sequence;
        v.latest = record;
        v.hasResult = true;
        v.framesPerSecond = rate;
    });
    return record;
}

void SheetReporter::frameDropped() {
    stats_->recordDropped();
}

void SheetReporter::referenceNotLocated(const cv::Mat& frame, const char* name, uint64_t number) {
    // Counted whether or not a frame or an archive is there.
    stats_->recordUnlocated();
    if (!services_ || frame.empty()) return;
    ImageArchive* archive = services_->archive();
    if (!archive) return;
    InspectionRecord record;
    {
        std::lock_guard<std::mutex> guard(lock_);
        record.product = QString::fromLocal8Bit(product_.c_str()).toStdString();
    }
    record.utcMs = utcNowMs();
    record.station = services_->station();
    record.port = port_;
    record.frameNumber = number;
    record.frameName = QString::fromLocal8Bit(name ? name : "").toStdString();
    // The record has no boxes; it goes to the archive with status -5 and the NoReference verdict.
    record.status = -5;
    archive->offer(frame, record, ArchiveVerdict::NoReference);
}

void SheetReporter::collectDrops() {
    if (!services_) return;
    if (MqttPublisher* publisher = services_->publisher())
        stats_->recordPublishDropped(publisher->takeDropped(port_));
    if (ImageArchive* archive = services_->archive())
        stats_->recordArchiveDropped(archive->takeDropped(port_));
}

void SheetReporter::heartbeat() {
    // Drops are collected first, so the published stats include them.
    collectDrops();
    if (services_ && services_->publisher())
        services_->publisher()->publishStats(port_, statsJson(stats_->snapshot()));
}

void SheetReporter::resetStats() {
    // The heartbeat right after the reset publishes the zeroed counters without waiting for the
    // timer.
    stats_->reset(utcNowMs());
    heartbeat();
}

std::string SheetReporter::statsReply() {
    // Collected first so the reply includes the latest publish and archive drops.
    collectDrops();
    return statsReplyJson(stats_->snapshot());
}

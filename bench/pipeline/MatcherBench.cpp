// Locating a 400x300 reference in 1920x1080 frames and aligning the frame to
// the reference box, with the baseline matcher (align = 0) and the fast one
// (align = 1), in one run. Frames are generated with known poses (turned up
// to 25 degrees), so the located corners can be checked against the truth.
// Goal: fast at least 5x faster, with a corner error no larger.
//
//   tarnwick_bench_matcher [--rounds N] [--threads N] [--only baseline|fast]
//
// Prints median and p95 milliseconds per frame for detection, matching,
// homography, refinement and warp, and the worst corner error. The processor
// time of a frame (all threads) is printed as well: on a busy machine it is
// the steadier figure. --threads sets OpenCV's worker threads (default: its
// own choice; 1 runs every stage on the calling thread). --only measures one
// of the two modes.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ImgMatcher.h"
#include "Log.h"
#include "RegionPrep.h"
#include "SceneMaker.h"
#include "Stats.h"

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of every thread in the process, in milliseconds; the difference of two reads is
// what a frame cost across all of OpenCV's workers.
double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// `frames` counts every attempt and `located` only the successes; only located frames add samples,
// so every figure describes successful frames.
struct ModeStats {
    Stats detect, match, homography, refine, warp, total, cpu, error;
    int located = 0;
    int frames = 0;
};

// The 12 and 9 column widths match the header line that printMode prints.
void printRow(const char* name, const Stats& stats) {
    std::printf("  %-12s %9.2f %9.2f\n", name, stats.median(), stats.p95());
}

void printMode(const char* title, const ModeStats& s) {
    std::printf("%s: located %d of %d frames\n", title, s.located, s.frames);
    std::printf("  %-12s %9s %9s\n", "stage", "median ms", "p95 ms");
    printRow("detection", s.detect);
    printRow("matching", s.match);
    printRow("homography", s.homography);
    printRow("refinement", s.refine);
    printRow("warp", s.warp);
    printRow("total", s.total);
    printRow("cpu total", s.cpu);
    std::printf("  corner error px: median %.3f, p95 %.3f, max %.3f\n", s.error.median(),
                s.error.p95(), s.error.max());
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine commandLine("tarnwick_bench_matcher");
    commandLine.option("--rounds", "N", "rounds over the poses, 1 to 1000 (default 2)");
    commandLine.option("--threads", "N", "OpenCV threads, 1 to 64 (default: OpenCV's choice)");
    commandLine.option("--only", "MODE", "baseline or fast (default: both)");
    // A non-negative value is returned as the exit status without running anything.
    const int answered = commandLine.parseOptionsOnly(
        argc, argv, "Reference location per 1080p frame, standard against fast alignment.\n");
    if (answered >= 0) return answered;
    long long roundCount = 2;
    long long threads = 0;
    std::string error;
    if (!commandLine.wholeNumber("--rounds", 1, 1000, roundCount, error) ||
        !commandLine.wholeNumber("--threads", 1, 64, threads, error)) {
        std::fprintf(stderr, "tarnwick_bench_matcher: %s\n", error.c_str());
        return 2;
    }
    // Applied only when the option was given, so OpenCV keeps its own thread count otherwise.
    if (commandLine.has("--threads")) cv::setNumThreads(int(threads));
    // Default order is baseline then fast, and each frame is run in both modes in this order.
    std::vector<int> modes = {ALIGN_FULL, ALIGN_FAST};
    const std::string only = commandLine.value("--only");
    if (only == "fast") {
        modes = {ALIGN_FAST};
    } else if (only == "baseline") {
        modes = {ALIGN_FULL};
    } else if (!only.empty()) {
        std::fprintf(stderr, "tarnwick_bench_matcher: --only must be baseline or fast, not '%s'\n",
                     only.c_str());
        return 2;
    }
    // The range check above keeps the value within 1 to 1000, so the narrowing to int cannot
    // overflow.
    const int rounds = int(roundCount);
    setLogLevel(LOG_WARN);

    const cv::Size cardSize(400, 300);
    const std::vector<scene::CodeSpot> codes = {
        {"TW-0001", ZXing::BarcodeFormat::QRCode, {20, 20, 120, 120}},
        {"CODE128-42", ZXing::BarcodeFormat::Code128, {170, 200, 210, 80}}};
    // The box list is in frame coordinates: the reference box sits at origin (760, 390) with the
    // card's 400x300 size, and each barcode box is its card area moved by origin, e.g. the QR area
    // {20, 20, 120, 120} becomes {780, 410, 120, 120}.
    const cv::Mat card = scene::makeCard(cardSize, 7, codes);
    const cv::Mat background = scene::makeBackground({1920, 1080}, 11);
    const cv::Point origin(760, 390);
    const std::vector<BoxConfig> boxes = {
        scene::box(1, BOX_REFIMG, {origin, cardSize}),
        scene::box(2, BOX_BARCODE, scene::shifted(codes[0].area, origin)),
        scene::box(3, BOX_BARCODE, scene::shifted(codes[1].area, origin))};

    struct Pose {
        double x, y, angle;
    };
    // Fractional centres and turns of up to 25 degrees either way, so the matchers meet sub-pixel
    // positions and rotation.
    const std::vector<Pose> poses = {{960.0, 540.0, 0.0},    {900.4, 500.7, 8.0},
                                     {1100.2, 610.5, -15.0}, {700.6, 420.3, 25.0},
                                     {1250.5, 700.5, -25.0}, {820.3, 580.8, 17.0}};
    std::vector<cv::Mat> frames;
    std::vector<std::vector<cv::Point2f>> truths;
    for (const Pose& pose : poses) {
        // Each frame and its truth come from the same homography, so the corner error measures the
        // matcher alone.
        const cv::Mat homography = scene::pose(cardSize, {pose.x, pose.y}, pose.angle);
        frames.push_back(scene::placeCard(background, card, homography));
        truths.push_back(scene::placedCorners(cardSize, homography));
    }

    ModeStats baseline;
    ModeStats fast;
    // Built once, outside the timed loop, so its construction is not part of any frame's figures;
    // the baseline uses the static match instead.
    ImgMatcher fastMatcher(nullptr, nullptr, nullptr, ALIGN_FAST);
    // Modes alternate within each frame, so both see the same machine load at nearly the same
    // moment.
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            for (int mode : modes) {
                ModeStats& s = mode == ALIGN_FAST ? fast : baseline;
                ++s.frames;
                std::vector<cv::Point2f> corners;
                MatchTiming timing;
                const auto start = Clock::now();
                const double cpuStart = processCpuMs();
                const int located = mode == ALIGN_FAST
                                        ? fastMatcher.matchFast(frames[i], card, corners, &timing)
                                        : ImgMatcher::match(frames[i], card, corners, &timing);
                // A failed frame still counts in `frames` but adds no timing or error sample.
                if (!located) continue;
                // Warp time runs from the end of matching to the end of alignment; fast mode
                // aligns only the boxes the corners cover, the baseline the whole reference.
                const auto warpStart = Clock::now();
                cv::Mat aligned;
                if (mode == ALIGN_FAST) {
                    RegionPrep::alignCoveredBoxes(frames[i], boxes, corners, aligned);
                } else {
                    RegionPrep::alignToReference(frames[i], boxes, corners, aligned);
                }
                const auto end = Clock::now();
                const double cpuEnd = processCpuMs();
                ++s.located;
                s.detect.add(timing.detectMs);
                s.match.add(timing.matchMs);
                s.homography.add(timing.homographyMs);
                s.refine.add(timing.refineMs);
                s.warp.add(std::chrono::duration<double, std::milli>(end - warpStart).count());
                // Total is wall-clock time for matching plus alignment, so it includes both the
                // matcher's own stages and the warp.
                s.total.add(std::chrono::duration<double, std::milli>(end - start).count());
                s.cpu.add(cpuEnd - cpuStart);
                s.error.add(scene::cornerError(corners, truths[i]));
            }
        }
    }

    std::printf("reference 400x300, frames 1920x1080, %zu poses x %d rounds\n", frames.size(),
                rounds);
    if (baseline.frames > 0) printMode("baseline (align = 0)", baseline);
    if (fast.frames > 0) printMode("fast (align = 1)", fast);
    // An empty Stats has median 0, so the ratio is skipped when a mode was not run or located
    // nothing.
    if (baseline.total.median() > 0.0 && fast.total.median() > 0.0) {
        std::printf("speed-up (median total): %.2fx (goal >= 5x)\n",
                    baseline.total.median() / fast.total.median());
    }
    // The worst-error comparison needs both modes, so it is printed only when neither was left out
    // by --only.
    if (baseline.frames > 0 && fast.frames > 0) {
        std::printf("worst corner error: baseline %.3f px, fast %.3f px\n", baseline.error.max(),
                    fast.error.max());
    }
    return 0;
}

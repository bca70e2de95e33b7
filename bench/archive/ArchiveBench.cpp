// The image archive with 1920x1080 frames: what offering a frame costs the
// results path (the copy into the queue), and how many frames per second
// the writer stores (JPEG encoding, two files, the bounds kept).
//
//   tarnwick_bench_archive [frames=200] [folder=a new folder under /tmp]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <string>

#include "ImageArchive.h"
#include "SheetStats.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf("usage: tarnwick_bench_archive [frames=200] [folder]\n");
        return 0;
    }
    // atol yields 0 for text that is not a number, and the check below turns that into exit status
    // 2.
    const long frames = argc > 1 ? std::atol(argv[1]) : 200;
    if (frames <= 0) {
        std::fprintf(stderr, "frames must be a positive number\n");
        return 2;
    }
    char tmpl[] = "/tmp/tarnwick-archive-bench-XXXXXX";
    // Without a folder argument a new directory is made from the template, and only such a
    // directory is removed at the end.
    const std::string root = argc > 2 ? std::string(argv[2]) : std::string(mkdtemp(tmpl));

    // Noise softened by a 9x9 Gaussian blur, plus twenty lines of text, gives the JPEG encoder
    // detail to work on rather than a flat frame.
    cv::Mat frame(1080, 1920, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(frame, frame, cv::Size(9, 9), 3);
    for (int i = 0; i < 20; ++i)
        cv::putText(frame, "LOT 2026-12 SN 000" + std::to_string(i), cv::Point(100, 60 + i * 50),
                    cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(0, 0, 0), 2);

    ArchiveSettings settings;
    settings.mode = ArchiveMode::All;
    settings.dir = root + "/archive";
    // A 256 MiB bound with minFreeBytes 0 leaves the size bound as the limit this run exercises.
    settings.maxBytes = 256LL * 1024 * 1024;
    settings.minFreeBytes = 0;
    ImageArchive archive(settings, root);
    if (!archive.start()) return 1;

    InspectionRecord record;
    record.port = 6001;
    record.product = "Bench";
    record.boxes.push_back(InspectionBox{1, 0, "ABC", MatchState::Yes});
    double offerUs = 0.0;
    const auto begin = Clock::now();
    long offered = 0;
    for (long i = 0; i < frames; ++i) {
        // The wait below admits frame i only when written + kQueueLimit > i, that is when fewer
        // than kQueueLimit earlier frames are still unwritten.
        record.frameNumber = static_cast<uint64_t>(i);
        record.utcMs = utcNowMs();
        // Keep the queue from overflowing: this measures the writer.
        while (archive.counters().written + ImageArchive::kQueueLimit <= static_cast<uint64_t>(i))
            usleep(500);
        // Only the offer call is timed, so offerUs leaves out the wait for the writer.
        const auto t0 = Clock::now();
        archive.offer(frame, record, ArchiveVerdict::Pass);
        offerUs += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        ++offered;
    }
    archive.drain();
    // The clock is read after drain, so seconds covers the frames still queued when the loop
    // ended.
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const ArchiveCounters c = archive.counters();
    // offered is at least 1 here because frames was checked to be positive.
    std::printf("offer: %.0f us per 1080p frame on the results path\n", offerUs / offered);
    std::printf(
        "writer: %llu frames in %.2f s = %.1f frames per second (%llu dropped, %llu failed, %llu "
        "files deleted), archive %lld KiB\n",
        static_cast<unsigned long long>(c.written), seconds, c.written / seconds,
        static_cast<unsigned long long>(c.dropped), static_cast<unsigned long long>(c.failed),
        static_cast<unsigned long long>(c.deleted),
        static_cast<long long>(archive.archiveBytes() / 1024));
    // A folder given on the command line is kept.
    if (argc <= 2) std::filesystem::remove_all(root);
    return 0;
}

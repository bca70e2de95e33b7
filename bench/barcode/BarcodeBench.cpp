// Barcode benchmark (plain main, run by hand):
//   1. time per region of each engine and of the group on generated codes
//      (QR, Code 128, EAN-13, DataMatrix, PDF417 at 200 x 200 and 800 x 600),
//      and the group's overhead over the sum of its three engines;
//   2. on the standard regions and on a varied set (turned, small modules,
//      blur, noise), per symbology: read count and median / p95 time of the
//      baseline chain, with the fallback, with the fast order, and with both.
//
// tarnwick_bench_barcode [--reps N] [--models DIR|none] [--only standard|varied]
//                        [--dump DIR]
// The WeChat networks are taken from DIR (default: the shared model folder
// when present), copied into a temporary application directory.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "BarcodeSamples.h"
#include "BarcodeScannerGroup.h"
#include "BarcodeScannerWechat.h"
#include "BarcodeScannerZBar.h"
#include "BarcodeScannerZXing.h"
#include "CommandLine.h"
#include "Elapsed.h"
#include "Log.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Command-line choices: models holds "shared", "none" or a folder path, while only and dump stay
// empty when not given.
struct Settings {
    int reps = 5;
    std::string models = "shared";
    std::string only;
    std::string dump;
};

// Takes the vector by value so the sort leaves the caller's order alone, and picks the nearest
// rank. With 5 values and p 0.95 the index is 0.95 * 4 + 0.5 = 4.3, truncated to 4, the largest.
// An empty vector gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t index =
        std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

// With an even count this takes the upper middle: 4 values give index 0.5 * 3 + 0.5 = 2.
double median(const std::vector<double>& values) {
    return percentile(values, 0.5);
}

// Times only the scan call; removing exact repeats and collecting the texts come after the clock,
// so ms is the engine's time alone.
std::vector<std::string> scanTexts(BarcodeScanner& scanner, const cv::Mat& image, double& ms) {
    BarcodeImg item;
    item.image = image;
    std::vector<BarcodeResult> out;
    const auto start = Clock::now();
    scanner.scan(item, out);
    ms = millisecondsSince(start);
    BarcodeScanner::removeExactRepeats(out);
    std::vector<std::string> texts;
    for (const BarcodeResult& result : out) texts.push_back(result.text);
    return texts;
}

// A read counts only when exactly one text remains and it equals the expected one; an extra or a
// wrong text fails it.
bool readsExactly(const std::vector<std::string>& texts, const std::string& expected) {
    return texts.size() == 1 && texts[0] == expected;
}

// Makes a temporary application folder with a model subfolder and copies the four network files
// into it when a source is known. It then points TARNWICK_HOME at the folder and returns it, or
// returns an empty string when mkdtemp fails.
std::string prepareModels(const Settings& settings) {
    std::string source;
    // "shared" falls back to no models when the shared folder lacks detect.caffemodel, and "none"
    // leaves source empty as well.
    if (settings.models == "shared") {
        const std::string shared = std::string(TARNWICK_SHARED_DIR) + "/models/wechat_qrcode";
        if (fs::exists(shared + "/detect.caffemodel")) source = shared;
    } else if (settings.models != "none") {
        source = settings.models;
    }
    char pattern[] = "/tmp/tarnwick-bench-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (!home) return "";
    fs::create_directories(std::string(home) + "/model");
    if (!source.empty()) {
        for (const char* file :
             {"detect.prototxt", "detect.caffemodel", "sr.prototxt", "sr.caffemodel"}) {
            std::error_code error;
            // Copy errors go into error and are ignored, so a missing file is simply absent from
            // the copy.
            fs::copy_file(source + "/" + file, std::string(home) + "/model/" + file, error);
        }
    }
    // Through appDir, every reader created after this call sees the temporary folder, which is why
    // main calls this before building the group.
    setenv("TARNWICK_HOME", home, 1);
    return home;
}

// Compares each engine alone with the group on the standard regions, with the group set to default
// options.
void standardSection(const Settings& settings, BarcodeScannerGroup& group) {
    BarcodeScannerWechat wechat(nullptr, nullptr, false);
    BarcodeScannerZXing zxing(nullptr, nullptr, false);
    BarcodeScannerZBar zbar(nullptr, nullptr, false);
    group.setOptions(BarcodeGroupOptions());

    std::printf("\n== Time per region, median of %d runs (ms); + read, - not read ==\n",
                settings.reps);
    std::printf("%-22s %10s %10s %10s %10s %10s %9s\n", "region", "wechat", "zxing", "zbar", "sum",
                "group", "overhead");
    double totalSum = 0.0, totalGroup = 0.0;
    for (const barcodesamples::Region& region : barcodesamples::standardRegions()) {
        if (!settings.dump.empty())
            cv::imwrite(settings.dump + "/" + region.name + ".png", region.image);
        // Index 0 to 2 are the single engines and 3 is the group; the same index runs through
        // times, read and scanners.
        std::vector<double> times[4];
        bool read[4] = {false, false, false, false};
        BarcodeScanner* scanners[4] = {&wechat, &zxing, &zbar, &group};
        // Interleaved runs, so that drifts of the machine hit all alike.
        for (int rep = 0; rep < settings.reps + 1; ++rep) {
            for (int s = 0; s < 4; ++s) {
                double ms = 0.0;
                const auto texts = scanTexts(*scanners[s], region.image, ms);
                // The first pass only decides whether each scanner found the expected text among
                // its results and is left out of the timings, so each list holds reps values.
                if (rep == 0) {
                    read[s] = std::find(texts.begin(), texts.end(), region.text) != texts.end();
                    continue;  // warm-up
                }
                times[s].push_back(ms);
            }
        }
        // Overhead is the group's median against the sum of the three engine medians: a sum of
        // 10.0 ms and a group time of 10.4 ms print 4.0%.
        const double sum = median(times[0]) + median(times[1]) + median(times[2]);
        const double grouped = median(times[3]);
        totalSum += sum;
        totalGroup += grouped;
        std::printf("%-22s %9.2f%c %9.2f%c %9.2f%c %10.2f %9.2f%c %8.1f%%\n", region.name.c_str(),
                    median(times[0]), read[0] ? '+' : '-', median(times[1]), read[1] ? '+' : '-',
                    median(times[2]), read[2] ? '+' : '-', sum, grouped, read[3] ? '+' : '-',
                    100.0 * (grouped - sum) / sum);
    }
    // The total line compares sums over all regions, so slow regions weigh more than fast ones.
    std::printf("%-22s %43.2f %10.2f  %8.1f%%  (goal < 5%%)\n", "all regions", totalSum, totalGroup,
                100.0 * (totalGroup - totalSum) / totalSum);
}

struct Configuration {
    const char* name;
    BarcodeGroupOptions options;
};

// The four choices of the group on one region set.
void choicesSection(const Settings& settings, BarcodeScannerGroup& group, const char* title,
                    const std::vector<barcodesamples::Region>& regions) {
    // Index 0 keeps the default options as the baseline and index 3 sets both choices; the summary
    // lines below rely on these two positions.
    std::vector<Configuration> configurations(4);
    configurations[0].name = "baseline";
    configurations[1].name = "fallback";
    configurations[1].options.fallback = true;
    configurations[2].name = "fast order";
    configurations[2].options.fastOrder = true;
    configurations[3].name = "both";
    configurations[3].options.fallback = true;
    configurations[3].options.fastOrder = true;

    // Counts per configuration and key: read and wrong regions out of total, and the median time
    // of each region.
    struct Tally {
        int read = 0, wrong = 0, total = 0;
        std::vector<double> times;
    };
    // [configuration][symbology label or "all"]
    std::vector<std::map<std::string, Tally>> tallies(configurations.size());
    std::vector<std::vector<bool>> readBy(configurations.size(),
                                          std::vector<bool>(regions.size(), false));
    std::vector<std::vector<double>> regionTimes(configurations.size(),
                                                 std::vector<double>(regions.size(), 0.0));
    // Symbology labels in the order first met, so the table rows follow the region list; "all" is
    // appended after the loop.
    std::vector<std::string> order;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const barcodesamples::Region& region = regions[r];
        if (!settings.dump.empty())
            cv::imwrite(settings.dump + "/" + region.name + ".png", region.image);
        const std::string symbology = barcodesamples::label(region.format);
        if (std::find(order.begin(), order.end(), symbology) == order.end())
            order.push_back(symbology);
        for (std::size_t c = 0; c < configurations.size(); ++c) {
            // Options are switched per region and configuration, so every configuration scans each
            // region back to back.
            group.setOptions(configurations[c].options);
            std::vector<double> times;
            std::vector<std::string> texts;
            for (int rep = 0; rep < settings.reps; ++rep) {
                double ms = 0.0;
                texts = scanTexts(group, region.image, ms);
                times.push_back(ms);
            }
            // Only the texts of the last repetition decide read and wrong.
            const bool read = readsExactly(texts, region.text);
            bool wrong = false;
            // A region can be both unread and wrong: texts {"ABC", "XYZ"} for expected "ABC" fail
            // readsExactly and mark it wrong. No text at all is neither read nor wrong.
            for (const std::string& text : texts) wrong = wrong || text != region.text;
            readBy[c][r] = read;
            regionTimes[c][r] = median(times);
            // Each region is tallied twice, under its symbology and under "all", with its median
            // over the repetitions.
            for (const std::string& key : {symbology, std::string("all")}) {
                Tally& tally = tallies[c][key];
                tally.total += 1;
                tally.read += read ? 1 : 0;
                tally.wrong += wrong ? 1 : 0;
                tally.times.push_back(median(times));
            }
        }
    }
    order.push_back("all");

    std::printf(
        "\n== %s (%zu), box parameter 0: read / total, wrong texts, median "
        "and p95 time per region (ms) ==\n",
        title, regions.size());
    std::printf("%-12s", "symbology");
    for (const Configuration& configuration : configurations)
        std::printf(" | %-27s", configuration.name);
    std::printf("\n");
    for (const std::string& symbology : order) {
        std::printf("%-12s", symbology.c_str());
        for (std::size_t c = 0; c < configurations.size(); ++c) {
            // operator[] finds an existing entry here, since each label in order, "all" included,
            // got a tally for every configuration in the loop above.
            const Tally& tally = tallies[c][symbology];
            std::printf(" | %2d/%-2d w%-2d %7.2f %8.2f", tally.read, tally.total, tally.wrong,
                        median(tally.times), percentile(tally.times, 0.95));
        }
        std::printf("\n");
    }
    const double baselineMedian = median(tallies[0]["all"].times);
    const double bothMedian = median(tallies[3]["all"].times);
    // A zero median for both choices prints 0.0 instead of dividing by zero.
    std::printf("median speed-up of both choices over the baseline chain: %.1fx (goal >= 5x)\n",
                bothMedian > 0 ? baselineMedian / bothMedian : 0.0);
    // The same split by what the baseline chain does with a region: read it,
    // or not (there the fallback adds its attempts).
    for (const bool baselineReads : {true, false}) {
        std::vector<double> baselineTimes, bothTimes;
        for (std::size_t r = 0; r < regions.size(); ++r) {
            // Keeps only regions whose baseline result matches the current split, pairing each
            // baseline time with the same region's time under both choices.
            if (readBy[0][r] != baselineReads) continue;
            baselineTimes.push_back(regionTimes[0][r]);
            bothTimes.push_back(regionTimes[3][r]);
        }
        if (baselineTimes.empty()) continue;
        std::printf(
            "  regions the baseline chain %s (%zu): median %.2f ms baseline, %.2f ms both, "
            "%.1fx\n",
            baselineReads ? "reads" : "misses", baselineTimes.size(), median(baselineTimes),
            median(bothTimes), median(baselineTimes) / std::max(1e-9, median(bothTimes)));
    }
    // Starts at 1 because each configuration is compared with the baseline at index 0.
    for (std::size_t c = 1; c < configurations.size(); ++c) {
        std::string lost;
        for (std::size_t r = 0; r < regions.size(); ++r)
            if (readBy[0][r] && !readBy[c][r]) lost += " " + regions[r].name;
        std::printf("read by the baseline chain, lost with %s:%s\n", configurations[c].name,
                    lost.empty() ? " none" : lost.c_str());
    }
    std::printf("per region, read and median ms (baseline / fallback / fast / both):\n");
    for (std::size_t r = 0; r < regions.size(); ++r) {
        std::printf("  %-28s", regions[r].name.c_str());
        for (std::size_t c = 0; c < configurations.size(); ++c)
            std::printf(" %c%7.2f", readBy[c][r] ? '+' : '-', regionTimes[c][r]);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    CommandLine commandLine("tarnwick_bench_barcode");
    commandLine.option("--reps", "N", "repetitions per region, 1 to 1000");
    commandLine.option("--models", "DIR|none",
                       "WeChat model folder, or none for the classic detector");
    commandLine.option("--only", "standard|varied", "run one section only");
    commandLine.option("--dump", "DIR", "write the varied regions to DIR");
    // A non-negative result means the command line was already answered, and it becomes the exit
    // status.
    const int answered =
        commandLine.parseOptionsOnly(argc, argv, "Times the barcode engines and their group.\n");
    if (answered >= 0) return answered;
    std::string error;
    long long reps = settings.reps;
    // --reps is limited to 1..1000, which also keeps the int conversion below exact; a bad value
    // exits with status 2.
    if (!commandLine.wholeNumber("--reps", 1, 1000, reps, error)) {
        std::fprintf(stderr, "tarnwick_bench_barcode: %s\n", error.c_str());
        return 2;
    }
    settings.reps = int(reps);
    settings.models = commandLine.value("--models", settings.models);
    settings.only = commandLine.value("--only", settings.only);
    if (!settings.only.empty() && settings.only != "standard" && settings.only != "varied") {
        std::fprintf(stderr,
                     "tarnwick_bench_barcode: --only must be standard or varied, not '%s'\n",
                     settings.only.c_str());
        return 2;
    }
    // The dump folder is created up front because standardSection and choicesSection write PNG
    // files into it.
    if (commandLine.has("--dump")) {
        settings.dump = commandLine.value("--dump");
        fs::create_directories(settings.dump);
    }
    // Only warnings and above are logged, so the engines' own logging stays out of the tables.
    setLogLevel(LOG_WARN);
    const std::string home = prepareModels(settings);
    BarcodeScannerGroup group(nullptr, nullptr, false);
    {
        // The probe lives in its own block so it is destroyed before the timed sections start.
        BarcodeScannerWechat probe(nullptr, nullptr, false);
        std::printf("WeChat QR reader: %s\n",
                    probe.usesModels() ? "CNN models" : "classic detector (no model files)");
    }
    // The standard set feeds both the engine comparison and the choices table; --only varied skips
    // both.
    if (settings.only.empty() || settings.only == "standard") standardSection(settings, group);
    if (settings.only.empty() || settings.only == "standard")
        choicesSection(settings, group, "Standard regions", barcodesamples::standardRegions());
    if (settings.only.empty() || settings.only == "varied")
        choicesSection(settings, group, "Varied regions", barcodesamples::variedRegions());
    // An empty home means mkdtemp failed and there is nothing to remove; removal errors are
    // ignored.
    if (!home.empty()) {
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }
    return 0;
}

// Time per text line of the OCR reader, on lines drawn here.
//
//   tarnwick_bench_ocr [--rounds N] [--model FILE] [--verbose] [--dots-only]
//
// Cases, each over the same set of generated lines (serials, lot codes and
// dates, 20 to 60 px):
//   alone    the line image by itself
//   padded   the line in the top-left corner of a 1920x1080 black canvas, as
//            the station hands regions over (goal: within 1.2x of alone)
//   empty    a 1920x1080 black canvas without text
// each with the reader single-threaded (the station's setting) and with the
// recognizer's default OpenMP threads, in the same run. Then line
// preparation off and on; and last the dot-matrix comparison: generated
// inkjet codes (both dot fonts, 14-60 px, either polarity, dot size, blur,
// noise, shading, tilt, jitter, missing dots) and solid lines with the same
// damage, each read with the dot path off and on in turn.

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "DotLineRenderer.h"
#include "TextLineRenderer.h"
#include "ppocr_infer.h"

namespace {

// `text` is the exact reading a line must give to count as exact, and `label` appears only in
// verbose miss reports.
struct Sample {
    std::string text;
    cv::Mat image;
    std::string label;  // how the line was drawn
};

// Holds one wall-time entry in milliseconds per reader call, plus how many of those `total` calls
// gave the exact expected result.
struct Timing {
    std::vector<double> ms;
    int exact = 0;
    int total = 0;

    double median() const { return percentile(0.5); }
    double p95() const { return percentile(0.95); }
    // Works on a sorted copy, so `ms` keeps its call order. The index is rounded as p * (n - 1) +
    // 0.5. For example, 32 samples at 0.95 give 29.45 + 0.5, so index 29; at 0.5 they give 16.
    double percentile(double p) const {
        if (ms.empty()) return 0.0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t index =
            std::min(sorted.size() - 1, static_cast<std::size_t>(p * (sorted.size() - 1) + 0.5));
        return sorted[index];
    }
    double mean() const {
        double sum = 0;
        for (double value : ms) sum += value;
        // Returns 0 for no samples rather than dividing by zero.
        return ms.empty() ? 0.0 : sum / ms.size();
    }
};

std::vector<Sample> makeLines() {
    const std::vector<std::string> texts = {
        "SN 4711-0815-AB", "LOT 2024A-17",   "EXP 2025-12-31", "SN 90210-77Q",
        "LOT B7-330",      "MFG 2023-01-09", "SN X5C-1234-9",  "BB 2027/06/30",
    };
    std::vector<Sample> samples;
    int index = 0;
    for (int pixelSize : {20, 30, 45, 60}) {
        for (const std::string& text : texts) {
            textlines::LineStyle style;
            style.pixelSize = pixelSize;
            // A few lines light on dark, as printed labels sometimes are.
            style.lightOnDark = (index++ % 4) == 3;
            samples.push_back({text, textlines::renderLine(text, style), ""});
        }
    }
    return samples;
}

// The preparation comparison set: more sizes, both polarities, and lines
// that are clean, soft (blurred and noisy) or faint (low contrast).
std::vector<Sample> makeVariedLines() {
    // These are the same texts as in makeLines, so results can be compared across sets.
    const std::vector<std::string> texts = {
        "SN 4711-0815-AB", "LOT 2024A-17",   "EXP 2025-12-31", "SN 90210-77Q",
        "LOT B7-330",      "MFG 2023-01-09", "SN X5C-1234-9",  "BB 2027/06/30",
    };
    std::vector<Sample> samples;
    // A fixed seed makes the noise, and so the set, the same on every run.
    cv::RNG random(20240517);
    // Six sizes times two polarities times three variants times eight texts make 288 lines.
    for (int pixelSize : {14, 20, 28, 40, 56, 72}) {
        for (bool lightOnDark : {false, true}) {
            for (int variant = 0; variant < 3; ++variant) {
                for (const std::string& text : texts) {
                    textlines::LineStyle style;
                    style.pixelSize = pixelSize;
                    style.lightOnDark = lightOnDark;
                    // The faint variant narrows the gap between ink and paper to 95 against 165.
                    if (variant == 2) {
                        style.ink = 95;
                        style.paper = 165;
                    }
                    cv::Mat image = textlines::renderLine(text, style);
                    if (variant == 1) {
                        // The blur grows with the text size: sigma is 0.95 at 14 px and 2.4 at 72
                        // px.
                        cv::GaussianBlur(image, image, cv::Size(), 0.6 + pixelSize / 40.0);
                        // Adding the noise in signed 16-bit avoids wrap-around. The later
                        // conversion to CV_8UC3 saturates values into 0 to 255. The noise has
                        // three channels to match the line image.
                        cv::Mat noise(image.size(), CV_16SC3);
                        random.fill(noise, cv::RNG::NORMAL, 0, 14);
                        cv::Mat noisy;
                        image.convertTo(noisy, CV_16SC3);
                        noisy += noise;
                        noisy.convertTo(image, CV_8UC3);
                    }
                    static const char* const kVariants[] = {"clean", "soft", "faint"};
                    samples.push_back({text, image,
                                       std::to_string(pixelSize) + " px " +
                                           (lightOnDark ? "light on dark " : "dark on light ") +
                                           kVariants[variant]});
                }
            }
        }
    }
    return samples;
}

using Prepare = std::function<cv::Mat(const Sample&)>;

// `prepare` builds the reader's input from a sample. `expectText` false means the correct outcome
// is no result at all.
struct Case {
    const char* name;
    Prepare prepare;
    bool expectText;
    Timing timing;
};

// Runs every case on each sample in turn, so that a change of machine load
// during the run touches all cases alike.
void run(ppocr_infer& reader, const std::vector<Sample>& samples, std::vector<Case>& cases,
         int rounds) {
    for (int round = 0; round < rounds; ++round) {
        for (const Sample& sample : samples) {
            for (Case& c : cases) {
                // The input is built before the clock starts, so only reader.ocr is timed.
                const cv::Mat input = c.prepare(sample);
                const auto start = std::chrono::steady_clock::now();
                const std::vector<PPOCRResult> results = reader.ocr(input);
                const auto end = std::chrono::steady_clock::now();
                c.timing.ms.push_back(
                    std::chrono::duration<double, std::milli>(end - start).count());
                ++c.timing.total;
                // Counts as exact only when there is exactly one result with identical text, or,
                // for a case without text, no result.
                const bool exact = c.expectText
                                       ? results.size() == 1 && results[0].text == sample.text
                                       : results.empty();
                if (exact) ++c.timing.exact;
            }
        }
    }
}

void printRow(const char* name, const Timing& timing) {
    // Prints median, p95 and mean in milliseconds, followed by exact/total.
    std::printf("  %-10s %8.1f %8.1f %8.1f   %3d/%-3d\n", name, timing.median(), timing.p95(),
                timing.mean(), timing.exact, timing.total);
}

// Codes as inkjet printers put them on packs: dates, lot codes, times.
std::string randomCode(cv::RNG& random) {
    // For integers, cv::RNG::uniform(a, b) draws from [a, b). So `digits` gives 0 to 9, and
    // `two(low, high)` adds 1 to include `high` and zero-pads, giving for example 01 to 12.
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    auto digits = [&random](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random.uniform(0, 10));
        return text;
    };
    // Lot codes leave out I and O, which read the same as 1 and 0.
    auto letters = [&random](int count) {
        // The string holds 24 letters, and uniform(0, 24) picks one of them uniformly.
        static const char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";
        std::string text;
        for (int i = 0; i < count; ++i) text += kLetters[random.uniform(0, 24)];
        return text;
    };
    auto two = [&random](int low, int high) {
        const int value = random.uniform(low, high + 1);
        return std::string(value < 10 ? "0" : "") + std::to_string(value);
    };
    // The draw from 0 to 5 picks one of six formats with equal chance; 5 falls to `default`.
    switch (random.uniform(0, 6)) {
        case 0:
            return "EXP " + two(1, 12) + "/20" + two(24, 35);
        case 1:
            return "LOT " + letters(1) + digits(3) + letters(2);
        case 2:
            return "BB " + two(1, 28) + "." + two(1, 12) + "." + two(24, 35) + " " + two(0, 23) +
                   ":" + two(0, 59);
        case 3:
            return std::string("USE BY ") + two(1, 28) + " " + kMonths[random.uniform(0, 12)] +
                   " " + two(24, 35);
        case 4:
            return "L" + digits(4) + "-" + letters(1) + digits(2);
        default:
            return digits(2) + ":" + digits(2) + " " + letters(2) + digits(4);
    }
}

// Solid lines with the damage of the dot set: blur, noise, shading, tilt.
cv::Mat damagedSolidLine(const std::string& text, cv::RNG& random, int pixelSize) {
    // The line is rendered with a random family, polarity and contrast, then converted to float
    // grey. It is then rotated, blurred, shaded left to right and given noise, and finally
    // converted back to 8-bit BGR like the other samples.
    static const char* const kFamilies[] = {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"};
    textlines::LineStyle style;
    style.pixelSize = pixelSize;
    style.family = kFamilies[random.uniform(0, 3)];
    style.lightOnDark = random.uniform(0, 2) == 1;
    style.ink = random.uniform(10, 80);
    style.paper = random.uniform(160, 240);
    cv::Mat grey;
    cv::cvtColor(textlines::renderLine(text, style), grey, cv::COLOR_BGR2GRAY);
    cv::Mat line;
    grey.convertTo(line, CV_32F);
    const double angle = random.uniform(-3.0, 3.0);
    const cv::Mat rotation =
        cv::getRotationMatrix2D(cv::Point2f(line.cols / 2.0f, line.rows / 2.0f), angle, 1.0);
    // When light on dark, the background tone is the ink value, otherwise the paper value. Filling
    // the border with it keeps the rotation from adding a visible edge.
    const int paper = style.lightOnDark ? style.ink : style.paper;
    cv::warpAffine(line, line, rotation, line.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(paper));
    // The blur sigma runs from 0.1 up to 0.1 + 0.025 * size; at 60 px that is up to 1.6.
    cv::GaussianBlur(line, line, cv::Size(), 0.1 + random.uniform(0.0, 0.25) * pixelSize / 10.0);
    const double shading = random.uniform(-40.0, 40.0);
    for (int y = 0; y < line.rows; ++y) {
        float* row = line.ptr<float>(y);
        for (int x = 0; x < line.cols; ++x) {
            // This ramp adds -shading/2 at the left edge and +shading/2 at the right. A shading of
            // 40, for example, gives -20 to +20.
            row[x] += static_cast<float>(shading * (x / double(line.cols) - 0.5));
        }
    }
    cv::Mat noise(line.size(), CV_32F);
    // Each line gets its own noise sigma, between 0 and 10.
    random.fill(noise, cv::RNG::NORMAL, 0, random.uniform(0.0, 10.0));
    line += noise;
    // The conversion to CV_8U saturates, so shading and noise beyond 0 to 255 are clipped.
    line.convertTo(grey, CV_8U);
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// The generated dot-matrix and solid sets, the same on every run.
void makeDotSets(std::vector<Sample>& dots, std::vector<Sample>& solid) {
    // Both sets draw from this one generator in order, so changing the dot loop also changes the
    // solid set.
    cv::RNG random(20261212);
    for (int i = 0; i < 160; ++i) {
        const std::string text = randomCode(random);
        // Heights are spaced evenly, from 14 px at i = 0 to 60 px at i = 159.
        const double height = 14 + (46.0 * i) / 159;
        const dotlines::DotStyle style = dotlines::randomDotStyle(random, height);
        char label[160];
        // The label prints 7 columns when the style has 9 font rows and 5 columns otherwise,
        // followed by the row count.
        std::snprintf(label, sizeof label, "%.0f px %dx%d dots %.2f blur %.2f tilt %.1f %s", height,
                      style.fontRows == 9 ? 7 : 5, style.fontRows, style.dotSize, style.blur,
                      style.angle, style.lightOnDark ? "light on dark" : "dark on light");
        dots.push_back({text, dotlines::renderDotLine(text, style), label});
    }
    for (int i = 0; i < 80; ++i) {
        const std::string text = randomCode(random);
        // Sizes step in whole pixels from 14 (i = 0) to 60 (i = 79).
        const int size = 14 + (46 * i) / 79;
        solid.push_back({text, damagedSolidLine(text, random, size), std::to_string(size) + " px"});
    }
}

// Runs single-threaded with line preparation on. Each sample is padded once, then read with the
// dot path off and on in turn on the same input. In verbose mode, misses are printed only in round
// 0.
void runDotComparison(ppocr_infer& reader, int rounds, bool verbose) {
    std::vector<Sample> dots, solid;
    makeDotSets(dots, solid);
    reader.setSingleThreaded(true);
    reader.setPreprocessing(true);
    std::printf(
        "dot-matrix path (single-threaded, padded; %zu dot lines and %zu solid lines x %d "
        "rounds)\n  %-16s %8s %8s %8s   %s\n",
        dots.size(), solid.size(), rounds, "set / path", "median", "p95", "mean", "exact");
    for (const std::vector<Sample>* set : {&dots, &solid}) {
        std::vector<Timing> paths(2);
        for (int round = 0; round < rounds; ++round) {
            for (const Sample& sample : *set) {
                const cv::Mat input = textlines::padOnCanvas(sample.image);
                for (int path = 0; path < 2; ++path) {
                    reader.setDotMatrix(path == 1);
                    const auto start = std::chrono::steady_clock::now();
                    const std::vector<PPOCRResult> results = reader.ocr(input);
                    const auto end = std::chrono::steady_clock::now();
                    paths[path].ms.push_back(
                        std::chrono::duration<double, std::milli>(end - start).count());
                    ++paths[path].total;
                    if (results.size() == 1 && results[0].text == sample.text) {
                        ++paths[path].exact;
                    } else if (verbose && round == 0) {
                        std::printf("  %s missed \"%s\" (%s):", path ? "dots on " : "dots off",
                                    sample.text.c_str(), sample.label.c_str());
                        for (const PPOCRResult& result : results) {
                            std::printf(" \"%s\" %.2f", result.text.c_str(), result.score);
                        }
                        std::printf("\n");
                    }
                }
            }
        }
        const bool isDots = set == &dots;
        printRow(isDots ? "dot   off" : "solid off", paths[0]);
        printRow(isDots ? "dot   on" : "solid on", paths[1]);
        // The totals are never zero here, since both sets are non-empty and rounds is at least 1.
        std::printf("  %s exact-line rate: off %.1f%%, on %.1f%%; median on/off %.2fx\n",
                    isDots ? "dot" : "solid", 100.0 * paths[0].exact / paths[0].total,
                    100.0 * paths[1].exact / paths[1].total, paths[1].median() / paths[0].median());
    }
    // Leaves the dot path on for any later read.
    reader.setDotMatrix(true);
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine commandLine("tarnwick_bench_ocr");
    commandLine.option("--rounds", "N", "rounds over the lines, 1 to 1000 (default 2)");
    commandLine.option("--model", "FILE", "recognition model (default: Tesseract's English)");
    commandLine.flag("--verbose", "print every line read");
    commandLine.flag("--dots-only", "only the dot-matrix against solid comparison");
    const int answered =
        commandLine.parseOptionsOnly(argc, argv, "Time per text line of the OCR reader.\n");
    if (answered >= 0) return answered;
    long long roundCount = 2;
    std::string error;
    if (!commandLine.wholeNumber("--rounds", 1, 1000, roundCount, error)) {
        std::fprintf(stderr, "tarnwick_bench_ocr: %s\n", error.c_str());
        return 2;
    }
    const int rounds = int(roundCount);
    const bool verbose = commandLine.has("--verbose");
    const bool dotsOnly = commandLine.has("--dots-only");
    const std::string model =
        commandLine.value("--model", "/usr/share/tesseract-ocr/5/tessdata/eng.traineddata");
    // The 0 keeps a QT_QPA_PLATFORM that is already set. The offscreen platform lets
    // QGuiApplication start without a display, and it is created before any line is drawn.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const std::string shipped = std::string(TARNWICK_SOURCE_DIR) + "/libocr/model";
    ppocr_infer reader(shipped + "/d", model, shipped + "/k.txt", 32, 4000, 0.6f);

    // With --dots-only, the thread, padding and preparation cases are all skipped.
    if (dotsOnly) {
        runDotComparison(reader, rounds, verbose);
        return 0;
    }
    const std::vector<Sample> samples = makeLines();
    const Prepare alone = [](const Sample& sample) { return sample.image; };
    const Prepare padded = [](const Sample& sample) {
        return textlines::padOnCanvas(sample.image);
    };
    // A cv::Mat copy shares its data, so the `empty` case returns this canvas each time without
    // allocating a new one.
    const cv::Mat blank(1080, 1920, CV_8UC3, cv::Scalar::all(0));
    const Prepare empty = [&blank](const Sample&) { return blank; };

    std::printf("OCR reader: %zu generated lines x %d rounds, wall ms per line\n", samples.size(),
                rounds);
    if (std::FILE* load = std::fopen("/proc/loadavg", "r")) {
        char text[128] = {};
        if (std::fgets(text, sizeof text, load)) std::printf("load average at start: %s", text);
        std::fclose(load);
    }
    double singleAlone = 0.0;
    double defaultAlone = 0.0;
    // Each pass measures single-threaded first, then with the library's default threads.
    for (bool single : {true, false}) {
        reader.setSingleThreaded(single);
        std::vector<Case> cases = {
            {"alone", alone, true, {}}, {"padded", padded, true, {}}, {"empty", empty, false, {}}};
        // One untimed round whose figures are thrown away, so first-call costs do not fall into
        // the measured cases.
        std::vector<Case> warmUp = {{"alone", alone, true, {}}};
        run(reader, samples, warmUp, 1);
        run(reader, samples, cases, rounds);
        std::printf("%s\n  %-10s %8s %8s %8s   %s\n",
                    single ? "single-threaded (station setting)" : "library default threads",
                    "case", "median", "p95", "mean", "exact");
        for (const Case& c : cases) printRow(c.name, c.timing);
        // cases[1] is padded and cases[0] is alone, following the order of the list above.
        std::printf("  padded/alone (median): %.2fx\n",
                    cases[1].timing.median() / cases[0].timing.median());
        (single ? singleAlone : defaultAlone) = cases[0].timing.median();
    }
    std::printf("default threads / single-threaded (alone, median): %.2fx\n",
                defaultAlone / singleAlone);

    // Line preparation on and off, single-threaded, lines padded as in the
    // station; each line goes through both paths in turn.
    reader.setSingleThreaded(true);
    const std::vector<Sample> varied = makeVariedLines();
    std::vector<Timing> paths(2);
    // The difference after the loop covers reads on both paths, not only those with preparation
    // on.
    const int secondPassesBefore = reader.secondPassCount();
    for (int round = 0; round < rounds; ++round) {
        for (const Sample& sample : varied) {
            const cv::Mat input = textlines::padOnCanvas(sample.image);
            for (int path = 0; path < 2; ++path) {
                // Path 0 reads with preparation off and path 1 with it on.
                reader.setPreprocessing(path == 1);
                const auto start = std::chrono::steady_clock::now();
                const std::vector<PPOCRResult> results = reader.ocr(input);
                const auto end = std::chrono::steady_clock::now();
                paths[path].ms.push_back(
                    std::chrono::duration<double, std::milli>(end - start).count());
                ++paths[path].total;
                if (results.size() == 1 && results[0].text == sample.text) {
                    ++paths[path].exact;
                } else if (verbose) {
                    std::printf("  %s missed \"%s\" (%s):", path ? "after" : "before",
                                sample.text.c_str(), sample.label.c_str());
                    for (const PPOCRResult& result : results) {
                        std::printf(" \"%s\" %.2f", result.text.c_str(), result.score);
                    }
                    std::printf("\n");
                }
            }
        }
    }
    std::printf(
        "line preparation (single-threaded, padded; %zu lines x %d rounds: 14-72 px, "
        "both polarities, clean/soft/faint)\n  %-10s %8s %8s %8s   %s\n",
        varied.size(), rounds, "path", "median", "p95", "mean", "exact");
    printRow("before", paths[0]);
    printRow("after", paths[1]);
    std::printf("  exact-line rate: before %.1f%%, after %.1f%%; second passes after: %d\n",
                100.0 * paths[0].exact / paths[0].total, 100.0 * paths[1].exact / paths[1].total,
                reader.secondPassCount() - secondPassesBefore);
    // The dot comparison sets threads and preparation itself, so its results do not depend on the
    // settings left behind by the code above.
    runDotComparison(reader, rounds, verbose);
    return 0;
}

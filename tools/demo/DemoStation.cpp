/*
 * Writes a self-contained demo station into an application folder: synthetic conveyor frames
 * showing a printed label, a reference image, and a scrambled rec.s describing one product. Each
 * frame from a fixed list is a seeded belt background. renderLabel's label, with a header band,
 * QR, Code 128 and Data Matrix symbols and printed text, is rotated and shifted onto that
 * background. product() places its boxes where the unshifted label sits, in frame pixels. create()
 * writes the images, then the reference crop, then rec.s, so the configuration comes last and its
 * presence makes later runs keep everything.
 */
#include "DemoStation.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <filesystem>
#include <opencv2/freetype.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "IniDocument.h"

namespace fs = std::filesystem;

const char DemoStation::kProductName[] = "Demo";
const char DemoStation::kImageFolder[] = "demo";
const char DemoStation::kLotCode[] = "LOT-A1234";
const char DemoStation::kExpiryCode[] = "EXP2026-12";
const char DemoStation::kPrintedLine[] = "LOT A1234 EXP 2026-12";

namespace {

// The label is centred in the frame: (1280 - 560) / 2 = 360 and (720 - 340) / 2 = 190.
const cv::Size kFrameSize(1280, 720);
const cv::Size kLabelSize(560, 340);
const cv::Point kLabelOrigin(360, 190);

// Label layout, label pixels.
const cv::Rect kQrArea(24, 82, 150, 150);
const cv::Rect kCode128Area(196, 82, 340, 92);
const cv::Rect kDataMatrixArea(444, 182, 92, 92);
const cv::Rect kPrintedArea(16, 268, 528, 60);

const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

// Fonts are tried in list order. A file that exists but throws while loading is skipped. error is
// filled only when no file loads, and the caller then gets a null font.
cv::Ptr<cv::freetype::FreeType2> loadFont(std::string* error) {
    for (const char* file : kFontFiles) {
        if (!fs::exists(file)) continue;
        try {
            cv::Ptr<cv::freetype::FreeType2> font = cv::freetype::createFreeType2();
            font->loadFontData(file, 0);
            return font;
        } catch (const cv::Exception&) {
        }
    }
    if (error) *error = "no DejaVu font found (Debian package fonts-dejavu-core)";
    return nullptr;
}

// Black-on-white symbol filling `size`, quiet zone not included.
cv::Mat makeSymbol(const std::string& text, ZXing::BarcodeFormat format, cv::Size size) {
    ZXing::MultiFormatWriter writer(format);
    writer.setMargin(0);
    const ZXing::BitMatrix bits = writer.encode(text, 0, 0);
    cv::Mat grey(bits.height(), bits.width(), CV_8UC1);
    for (int y = 0; y < bits.height(); ++y)
        for (int x = 0; x < bits.width(); ++x) grey.at<uint8_t>(y, x) = bits.get(x, y) ? 0 : 255;
    cv::Mat scaled;
    // Each bit is treated as one module. Nearest-neighbour scaling keeps the module edges hard,
    // and the result is made three-channel to match the label.
    cv::resize(grey, scaled, size, 0, 0, cv::INTER_NEAREST);
    cv::Mat bgr;
    cv::cvtColor(scaled, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// A symbol centred in `area` with a white quiet zone of `quiet` pixels,
// keeping whole pixels per module.
void drawSymbol(cv::Mat& label, const std::string& text, ZXing::BarcodeFormat format,
                const cv::Rect& area, int quiet, bool square) {
    ZXing::MultiFormatWriter writer(format);
    writer.setMargin(0);
    const ZXing::BitMatrix bits = writer.encode(text, 0, 0);
    const int roomW = area.width - 2 * quiet;
    const int roomH = area.height - 2 * quiet;
    // The module size comes from the width alone. For the Code 128 area (340 wide, quiet zone 10),
    // roomW is 320, so a symbol of, say, 100 modules gets 3 px per module and is 300 px wide. A
    // square symbol also uses module pixels vertically but is capped at the room's height. A
    // linear symbol fills the whole room height, 72 px here.
    const int module = std::max(1, roomW / bits.width());
    cv::Size size(bits.width() * module, square ? bits.height() * module : roomH);
    if (square) size.height = std::min(size.height, roomH);
    const cv::Mat symbol = makeSymbol(text, format, size);
    // The halves are integers, so any odd leftover pixel goes to the right or bottom.
    const cv::Point at(area.x + (area.width - size.width) / 2,
                       area.y + (area.height - size.height) / 2);
    symbol.copyTo(label(cv::Rect(at, size)));
}

// FreeType draws from the bottom-left origin here, so the text's height is added to put its top at
// topLeft.y.
void putTextAt(cv::freetype::FreeType2& font, cv::Mat& image, const std::string& text,
               cv::Point topLeft, int height, cv::Scalar colour) {
    int baseline = 0;
    const cv::Size size = font.getTextSize(text, height, -1, &baseline);
    font.putText(image, text, cv::Point(topLeft.x, topLeft.y + size.height), height, colour, -1,
                 cv::LINE_AA, true);
}

cv::Mat belt(unsigned seed) {
    cv::Mat frame(kFrameSize, CV_8UC3, cv::Scalar(72, 76, 80));
    // Belt seams and rollers: long, low-contrast lines that give the matcher
    // little to hold on to, as a real conveyor does.
    for (int x = 40; x < kFrameSize.width; x += 160)
        cv::line(frame, {x, 0}, {x, kFrameSize.height}, cv::Scalar(62, 66, 70), 6);
    // After the eight seams at x = 40, 200, ... 1160, this draws 30 specks with radius 2 to 5 and
    // grey 60 to 94, since the upper bounds of cv::RNG::uniform are excluded. The same seed always
    // gives the same background.
    cv::RNG rng(seed);
    for (int i = 0; i < 30; ++i) {
        const cv::Point p(rng.uniform(0, kFrameSize.width), rng.uniform(0, kFrameSize.height));
        const int grey = rng.uniform(60, 95);
        cv::circle(frame, p, rng.uniform(2, 6), cv::Scalar(grey, grey + 3, grey + 6), cv::FILLED,
                   cv::LINE_AA);
    }
    return frame;
}

cv::Rect atOrigin(const cv::Rect& labelArea) {
    return labelArea + kLabelOrigin;
}

// Corners run top-left, top-right, bottom-right, bottom-left, with the right and bottom ones at x
// + width and y + height.
BoxConfig rectBox(int number, BoxType type, const cv::Rect& r) {
    BoxConfig box;
    box.number = number;
    box.type = type;
    box.points = {
        {r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
    return box;
}

// OpenCV exceptions from encoding or writing become false, so the caller handles them like a
// failed write.
bool writeImage(const fs::path& path, const cv::Mat& image) {
    try {
        return cv::imwrite(path.string(), image);
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace

// The first frame has no shift or turn, and create relies on that for the reference crop.
// demo_05's serial "TW-DEMO-X005" fails the product pattern ^TW-DEMO-[0-9]{4}$ because of the X.
// demo_07 shows only the belt.
const std::vector<DemoStation::FrameSpec>& DemoStation::frames() {
    static const std::vector<FrameSpec> list = {
        {"demo_01.png", FrameKind::Good, "TW-DEMO-0001", {0, 0}, 0.0},
        {"demo_02.png", FrameKind::Good, "TW-DEMO-0002", {42, -26}, 2.5},
        {"demo_03.png", FrameKind::Good, "TW-DEMO-0003", {-55, 30}, -3.0},
        {"demo_04.png", FrameKind::Good, "TW-DEMO-0004", {24, 38}, 4.0},
        {"demo_05.png", FrameKind::WrongCode, "TW-DEMO-X005", {-20, -12}, -1.5},
        {"demo_06.png", FrameKind::Good, "TW-DEMO-0006", {-36, -40}, -2.0},
        {"demo_07.png", FrameKind::NoLabel, "", {0, 0}, 0.0},
        {"demo_08.png", FrameKind::Good, "TW-DEMO-0008", {64, 12}, 1.0},
    };
    return list;
}

cv::Size DemoStation::frameSize() {
    return kFrameSize;
}

cv::Rect DemoStation::labelRect() {
    return cv::Rect(kLabelOrigin, kLabelSize);
}

// Returns an empty Mat when no font loads, with error set by loadFont. The border is drawn last,
// so nothing else covers it.
cv::Mat DemoStation::renderLabel(const std::string& serial, std::string* error) {
    const cv::Ptr<cv::freetype::FreeType2> font = loadFont(error);
    if (!font) return cv::Mat();
    cv::Mat label(kLabelSize, CV_8UC3, cv::Scalar(250, 250, 250));
    // Header band with the maker's mark: the part the reference search
    // holds on to, the same on every label.
    cv::rectangle(label, cv::Rect(0, 0, kLabelSize.width, 64), cv::Scalar(120, 60, 20), cv::FILLED);
    putTextAt(*font, label, "TARNWICK", {20, 12}, 38, cv::Scalar(255, 255, 255));
    putTextAt(*font, label, "inspection demo", {250, 26}, 22, cv::Scalar(210, 230, 250));
    cv::circle(label, {500, 32}, 22, cv::Scalar(40, 170, 250), cv::FILLED, cv::LINE_AA);
    const std::vector<cv::Point> triangle = {{486, 44}, {500, 16}, {514, 44}};
    cv::fillConvexPoly(label, triangle, cv::Scalar(120, 60, 20), cv::LINE_AA);

    drawSymbol(label, serial, ZXing::BarcodeFormat::QRCode, kQrArea, 10, true);
    drawSymbol(label, kLotCode, ZXing::BarcodeFormat::Code128, kCode128Area, 10, false);
    drawSymbol(label, kExpiryCode, ZXing::BarcodeFormat::DataMatrix, kDataMatrixArea, 8, true);
    putTextAt(*font, label, "SN", {200, 196}, 20, cv::Scalar(90, 90, 90));
    putTextAt(*font, label, serial, {200, 222}, 24, cv::Scalar(30, 30, 30));
    putTextAt(*font, label, kPrintedLine, {kPrintedArea.x + 14, kPrintedArea.y + 12}, 34,
              cv::Scalar(20, 20, 20));
    cv::rectangle(label, cv::Rect(0, 0, kLabelSize.width, kLabelSize.height),
                  cv::Scalar(60, 60, 60), 2);
    return label;
}

cv::Mat DemoStation::renderFrame(const FrameSpec& spec, std::string* error) {
    // The seed is 17 plus the low eight bits of the file name's hash, so it lies between 17 and
    // 272. Each frame therefore gets its own belt, and the same name gives the same seed within a
    // run.
    const unsigned seed = 17u + unsigned(std::hash<std::string>()(spec.file) & 0xffu);
    cv::Mat frame = belt(seed);
    if (spec.kind == FrameKind::NoLabel) return frame;
    const cv::Mat label = renderLabel(spec.serial, error);
    if (label.empty()) return cv::Mat();
    const cv::Point2f labelCentre(kLabelSize.width / 2.0f, kLabelSize.height / 2.0f);
    // The rotation turns the label about its own centre. Adding frameCentre - labelCentre, which
    // equals kLabelOrigin plus the shift, moves the label into place. demo_02 thus turns 2.5
    // degrees and is moved by (402, 164) instead of (360, 190).
    cv::Mat pose = cv::getRotationMatrix2D(labelCentre, spec.angle, 1.0);
    const cv::Point2f frameCentre(float(kLabelOrigin.x) + labelCentre.x + float(spec.shift.x),
                                  float(kLabelOrigin.y) + labelCentre.y + float(spec.shift.y));
    pose.at<double>(0, 2) += frameCentre.x - labelCentre.x;
    pose.at<double>(1, 2) += frameCentre.y - labelCentre.y;
    cv::Mat warped;
    cv::Mat mask;
    cv::warpAffine(label, warped, pose, kFrameSize, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    // A white mask warped with the same pose marks where the label lands. The threshold keeps
    // pixels that are at least half covered, so the black fill warpAffine leaves around the label
    // never reaches the belt.
    cv::warpAffine(cv::Mat(kLabelSize, CV_8UC1, cv::Scalar(255)), mask, pose, kFrameSize,
                   cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::threshold(mask, mask, 127, 255, cv::THRESH_BINARY);
    warped.copyTo(frame, mask);
    // A camera's softness.
    cv::GaussianBlur(frame, frame, cv::Size(3, 3), 0.6);
    return frame;
}

// Boxes and patterns are parallel lists: the pattern at position i belongs to box i. Box 2 runs
// from the Code 128's top (y 82) to the Data Matrix's bottom (182 + 92 = 274), 192 px tall, so it
// covers both symbols. Its right edge, 536, is also the Data Matrix's right edge. The reference
// box covers the whole label and has an empty pattern.
ProductConfig DemoStation::product() {
    ProductConfig product;
    product.name = kProductName;
    product.boxes.push_back(rectBox(1, BOX_BARCODE, atOrigin(kQrArea)));
    product.patterns.push_back("^TW-DEMO-[0-9]{4}$");
    product.boxes.push_back(
        rectBox(2, BOX_BARCODE,
                atOrigin(cv::Rect(kCode128Area.x, kCode128Area.y, kCode128Area.width,
                                  kDataMatrixArea.br().y - kCode128Area.y))));
    product.patterns.push_back("LOT-A1234");
    product.boxes.push_back(rectBox(3, BOX_OCR, atOrigin(kPrintedArea)));
    product.patterns.push_back("LOT A1234");
    product.boxes.push_back(rectBox(4, BOX_REFIMG, labelRect()));
    product.patterns.push_back("");
    return product;
}

// Returns kKept without writing anything when rec.s already exists.
DemoStation::Result DemoStation::create(const Options& options, std::ostream& out,
                                        std::ostream& err) {
    const fs::path app(options.appDir);
    const fs::path recS = app / "rec.s";
    std::error_code ec;
    if (fs::exists(recS, ec)) {
        out << "A configuration exists (" << recS.string() << "): no demo written.\n";
        return kKept;
    }
    const fs::path images = app / kImageFolder;
    // The error_code overloads keep failures from throwing. The directory check below decides
    // whether to go on.
    fs::create_directories(images, ec);
    fs::create_directories(app / "refimg", ec);
    if (!fs::is_directory(images) || !fs::is_directory(app / "refimg")) {
        err << "cannot create " << images.string() << " or " << (app / "refimg").string() << "\n";
        return kFailed;
    }

    // Counts only images rendered in this run, for the closing summary line.
    int written = 0;
    for (const FrameSpec& spec : frames()) {
        const fs::path file = images / spec.file;
        if (fs::exists(file, ec)) continue;  // never replace an image that is there
        std::string error;
        const cv::Mat frame = renderFrame(spec, &error);
        if (frame.empty() || !writeImage(file, frame)) {
            err << "cannot write " << file.string() << (error.empty() ? "" : ": ") << error << "\n";
            return kFailed;
        }
        ++written;
    }

    // The reference path comes from the ConfigStore for this rec.s, and an existing reference is
    // kept. It is cut from the first frame, whose label has no shift or turn, so labelRect frames
    // it exactly, blur included.
    ConfigStore store(recS.string());
    const fs::path reference = store.refImagePath(kProductName);
    if (!fs::exists(reference, ec)) {
        std::string error;
        const cv::Mat first = renderFrame(frames().front(), &error);
        if (first.empty() || !writeImage(reference, first(labelRect()))) {
            err << "cannot write " << reference.string() << (error.empty() ? "" : ": ") << error
                << "\n";
            return kFailed;
        }
    }

    const ProductConfig demo = product();
    const std::string port = std::to_string(options.port);
    // Keys are written without the tool's value checks. The capture and boxs index keys carry the
    // port number in their names, and sheet_0 maps sheet position 0 to that port. The rate of 1
    // means one frame per second from the image folder.
    IniDocument ini;
    ini.setInt("log", "level", 3);
    ini.setInt("capture", "type", 3);  // looping folder
    ini.setInt("capture", "rate", 1);
    ini.setInt("capture", "index_" + port, 0);
    ini.setInt("rec", "mode", 0);  // automatic
    ini.setInt("rec", "ocr", 1);
    ini.set("debug", "img_dir", kImageFolder);
    ini.setInt("tcp", "port", options.port);
    ini.setInt("tcp", "sheet_0", options.port);
    ini.setInt("boxs", "count", 1);
    ini.set("boxs", "product_0", demo.name);
    ini.set("boxs", "box_0", formatBoxes(demo.boxes, demo.patterns));
    ini.setInt("boxs", "index_" + port, 0);
    ini.setInt("sys", "sheetcount", 1);
    ini.setInt("sys", "autorun", 1);
    ini.setInt("sys", "runbg", 0);
    ini.setInt("web", "port", options.webPort);
    // The second argument selects the scrambled form, as the tool's own saves use.
    if (!ini.save(recS.string(), true)) {
        err << "cannot write " << recS.string() << "\n";
        return kFailed;
    }
    out << "Demo station written: " << written << " label images in " << images.string()
        << ", product \"" << kProductName << "\" in " << recS.string() << ", TCP port " << port
        << ".\n";
    return kCreated;
}

#pragma once

// The first-run demonstration: a folder of generated label images and a
// configuration that inspects them in a loop, so that a fresh station shows
// what it does without a camera.
//
// Every label carries a QR code with a serial number, a Code 128 lot number,
// a DataMatrix expiry code and a printed lot/date line. Most frames show the
// label shifted and turned a little; one has a wrong serial and one shows
// the belt without a label. The product "Demo" has a reference box over the
// whole label, two barcode boxes and an OCR box, each with a pattern.

#include <cstdint>
#include <opencv2/core.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "ConfigStore.h"

class DemoStation {
public:
    static const char kProductName[];  // "Demo"
    static const char kImageFolder[];  // "demo", relative to the application directory

    // The label's fixed texts, as the engines are to read them.
    static const char kLotCode[];      // Code 128
    static const char kExpiryCode[];   // DataMatrix
    static const char kPrintedLine[];  // the printed lot/date line

    enum class FrameKind { Good, WrongCode, NoLabel };
    struct FrameSpec {
        std::string file;  // file name inside the image folder
        FrameKind kind;
        std::string serial;  // QR code text (empty without a label)
        cv::Point shift;     // label centre offset from the reference pose, pixels
        double angle;        // label rotation, degrees
    };
    static const std::vector<FrameSpec>& frames();

    static cv::Size frameSize();
    // The label's rectangle in the reference pose (the reference box).
    static cv::Rect labelRect();

    // Draws a label with the given serial; empty when the font is missing.
    static cv::Mat renderLabel(const std::string& serial, std::string* error = nullptr);
    // Draws one frame of the set.
    static cv::Mat renderFrame(const FrameSpec& spec, std::string* error = nullptr);

    // The product "Demo": boxes in frame pixels of the reference pose.
    static ProductConfig product();

    struct Options {
        std::string appDir;       // where rec.s, refimg/ and the image folder go
        uint16_t port = 6001;     // the sheet's TCP port
        uint16_t webPort = 8080;  // the web view; 0 leaves it off
    };
    enum Result { kCreated = 0, kFailed = 1, kKept = 3 };
    // Writes the image folder (only missing files), refimg/Demo.jpg (unless
    // it exists) and rec.s. Does nothing at all when rec.s exists: the
    // operator's configuration is never replaced.
    static Result create(const Options& options, std::ostream& out, std::ostream& err);
};

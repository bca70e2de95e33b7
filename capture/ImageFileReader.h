#pragma once

// Reads image files under a pixel budget. The size an image would decode to
// is taken from its header before anything is decoded, so that a small file
// describing a huge image (a 400-megapixel PNG compresses to a few hundred
// kilobytes) is refused instead of exhausting memory. Only regular files are
// opened, and without blocking: a named pipe or a device is refused at once.

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

class ImageFileReader {
public:
    enum Status {
        kRead = 0,
        kNotRegularFile,  // a folder, pipe, device or socket
        kMissing,         // no such file
        kUnreadable,      // no permission, read error
        kNotAnImage,      // no decoder took it
        kTooLarge,        // its header names more pixels than the budget
    };

    struct Outcome {
        Status status = kUnreadable;
        cv::Mat image;        // three-channel BGR when status is kRead
        std::string message;  // why it was not read, for the user
    };

    // Reads and decodes `path` as a colour image unless its header names more
    // than maxPixels pixels (maxPixels below 1: no budget).
    static Outcome read(const std::string& path, int64_t maxPixels);

    // Reads every byte of a regular file (or of the one a symbolic link
    // names). Refuses other kinds of file without waiting on them, and files
    // above maxBytes. False with the reason ("No such file or directory",
    // "not a regular file", "file too large (...)") on failure.
    static bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes,
                                std::string& message, Status* status = nullptr);

    // The width and height that the header of an encoded image names, for
    // PNG, JPEG, BMP, the PNM family (and PAM, PFM), TIFF, WebP, Sun raster,
    // JPEG 2000 and Radiance HDR. False when the format is not one of these or
    // the header is cut short.
    static bool headerSize(const std::string& bytes, cv::Size& size);

    // Human-readable pixel count: "50 megapixels", "1200 pixels".
    static std::string pixelsText(int64_t pixels);
};

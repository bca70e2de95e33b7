/*
 * Reads an image file into a BGR cv::Mat under a pixel budget. read first loads the whole file
 * with readRegularFile, which refuses non-regular files and anything over a byte limit derived
 * from the budget. headerSize then recognises the format by its magic bytes and parses width and
 * height from the header alone, so an oversized image is refused before cv::imdecode allocates for
 * it. Files whose size it cannot find go straight to the decoder. Every failure is reported
 * through the Outcome's status and message rather than by exception.
 */
#include "ImageFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <utility>

namespace {

// Closes the descriptor whichever way readRegularFile returns; a negative fd from a failed open is
// left alone.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Most significant byte first; the caller must keep at + bytes within b, since indexing is
// unchecked. Example: bytes 0x07 0x80 give 1920.
uint32_t bigEndian(const std::string& b, std::size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | uint8_t(b[at + std::size_t(i)]);
    return value;
}

// Least significant byte first; up to eight bytes fit the result. Example: bytes 0x80 0x07 give
// 1920.
uint64_t littleEndian(const std::string& b, std::size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | uint8_t(b[at + std::size_t(i)]);
    return value;
}

bool startsWith(const std::string& bytes, const char* magic, std::size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

// Always true, so that format parsers can return its result directly. Clamping to 0x7fffffff keeps
// a huge header value huge rather than wrapping it to a negative int.
bool setSize(cv::Size& size, uint64_t width, uint64_t height) {
    // Sizes beyond int still have to be refused: report them as the largest.
    constexpr uint64_t kLimit = 0x7fffffff;
    size.width = int(width > kLimit ? kLimit : width);
    size.height = int(height > kLimit ? kLimit : height);
    return true;
}

// Width sits at offset 16 and height at 20, both big-endian, inside the IHDR chunk whose type is
// checked at 12.
bool pngSize(const std::string& b, cv::Size& size) {
    if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return false;
    return setSize(size, bigEndian(b, 16, 4), bigEndian(b, 20, 4));
}

// Walks marker segments from just after SOI until a start-of-frame segment, whose height sits at
// +5 and width at +7.
bool jpegSize(const std::string& b, cv::Size& size) {
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (uint8_t(b[at]) != 0xFF) return false;
        const uint8_t marker = uint8_t(b[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // TEM and RST0 to RST7 have no length field, so only their two marker bytes are skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::size_t length = bigEndian(b, at + 2, 2);
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (at + 9 > b.size()) return false;
            return setSize(size, bigEndian(b, at + 7, 2), bigEndian(b, at + 5, 2));
        }
        // A segment length counts its own two bytes, so anything below 2 is malformed.
        if (marker == 0xDA || length < 2) return false;  // scan data before any frame header
        at += 2 + length;
    }
    return false;
}

// The DIB header size at 14 selects the layout: a 12-byte core header holds 16-bit sizes at 18 and
// 20, while the larger headers hold signed 32-bit sizes at 18 and 22.
bool bmpSize(const std::string& b, cv::Size& size) {
    if (b.size() < 26) return false;
    const uint64_t headerSize = littleEndian(b, 14, 4);
    if (headerSize == 12) return setSize(size, littleEndian(b, 18, 2), littleEndian(b, 20, 2));
    const int32_t width = int32_t(uint32_t(littleEndian(b, 18, 4)));
    const int32_t height = int32_t(uint32_t(littleEndian(b, 22, 4)));
    // A negative height marks a top-down bitmap.
    return setSize(size, uint64_t(std::abs(int64_t(width))), uint64_t(std::abs(int64_t(height))));
}

// Next white-space-separated number of a PNM header, comments skipped.
bool pnmNumber(const std::string& b, std::size_t& at, uint64_t& value) {
    for (;;) {
        while (at < b.size() && std::isspace(uint8_t(b[at]))) ++at;
        if (at < b.size() && b[at] == '#') {
            while (at < b.size() && b[at] != '\n' && b[at] != '\r') ++at;
            continue;
        }
        break;
    }
    // Fails at the end of data or on a non-digit, for example in a header cut off before its
    // height.
    if (at >= b.size() || !std::isdigit(uint8_t(b[at]))) return false;
    value = 0;
    while (at < b.size() && std::isdigit(uint8_t(b[at]))) {
        // From 2^40 on, further digits are consumed but not added, so an absurd number stays over
        // any budget without overflowing.
        if (value < (uint64_t(1) << 40)) value = value * 10 + uint64_t(b[at] - '0');
        ++at;
    }
    return true;
}

bool pnmSize(const std::string& b, cv::Size& size) {
    // Numbers start right after the two-byte magic, width first. Example: "P6\n# c\n1920
    // 1080\n255" gives 1920x1080.
    std::size_t at = 2;
    uint64_t width = 0;
    uint64_t height = 0;
    if (!pnmNumber(b, at, width) || !pnmNumber(b, at, height)) return false;
    return setSize(size, width, height);
}

bool pamSize(const std::string& b, cv::Size& size) {
    const std::size_t end = b.find("ENDHDR");
    // Without ENDHDR, find yields npos and the whole buffer is searched.
    const std::string header = b.substr(0, end);
    auto field = [&header](const char* name, uint64_t& value) {
        const std::size_t found = header.find(name);
        if (found == std::string::npos) return false;
        std::size_t at = found + std::strlen(name);
        return pnmNumber(header, at, value);
    };
    uint64_t width = 0;
    uint64_t height = 0;
    // Each field name is searched with its leading newline, so only a field that starts a line
    // matches.
    if (!field("\nWIDTH", width) || !field("\nHEIGHT", height)) return false;
    return setSize(size, width, height);
}

// Reads the first image file directory. Classic TIFF has a 2-byte entry count and 12-byte entries
// with the value at +8; BigTIFF has an 8-byte count and 20-byte entries with the value at +12.
// Tags 256 and 257 give width and height.
bool tiffSize(const std::string& b, cv::Size& size) {
    if (b.size() < 8) return false;
    const bool little = b[0] == 'I';
    auto read = [&](std::size_t at, int bytes) -> uint64_t {
        // A read past the end yields 0, which later fails the zero-size check instead of indexing
        // out of range.
        if (at + std::size_t(bytes) > b.size()) return 0;
        return little ? littleEndian(b, at, bytes) : bigEndian(b, at, bytes);
    };
    const bool big = read(2, 2) == 43;  // BigTIFF: 8-byte offsets and counts
    const uint64_t directory = big ? read(8, 8) : read(4, 4);
    const int countBytes = big ? 8 : 2;
    const std::size_t entryBytes = big ? 20 : 12;
    const std::size_t valueOffset = big ? 12 : 8;
    if (directory == 0 || directory + std::size_t(countBytes) > b.size()) return false;
    const uint64_t entries = read(std::size_t(directory), countBytes);
    uint64_t width = 0;
    uint64_t height = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        const std::size_t entry = std::size_t(directory) + std::size_t(countBytes) + i * entryBytes;
        if (entry + entryBytes > b.size()) return false;
        const uint64_t tag = read(entry, 2);
        const uint64_t type = read(entry + 2, 2);
        // Type 3 is read as 2 bytes and type 16 as 8; every other type is read as 4.
        const uint64_t value =
            type == 3 ? read(entry + valueOffset, 2)
                      : (type == 16 ? read(entry + valueOffset, 8) : read(entry + valueOffset, 4));
        if (tag == 256) width = value;
        if (tag == 257) height = value;
    }
    if (width == 0 || height == 0) return false;
    return setSize(size, width, height);
}

// The chunk after "WEBP" picks the layout. VP8 holds 14-bit sizes at 26 and 28, VP8L packs width-1
// and height-1 as 14-bit fields from byte 21, and VP8X holds 24-bit width-1 and height-1 at 24 and
// 27.
bool webpSize(const std::string& b, cv::Size& size) {
    if (b.size() < 30 || std::memcmp(b.data() + 8, "WEBP", 4) != 0) return false;
    const std::string chunk = b.substr(12, 4);
    if (chunk == "VP8 ")
        return setSize(size, littleEndian(b, 26, 2) & 0x3FFF, littleEndian(b, 28, 2) & 0x3FFF);
    if (chunk == "VP8L") {
        const uint64_t bits = littleEndian(b, 21, 4);
        return setSize(size, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8X")
        return setSize(size, littleEndian(b, 24, 3) + 1, littleEndian(b, 27, 3) + 1);
    return false;
}

// The image size is the reference grid minus its offset; an offset beyond the grid is refused
// rather than wrapping the unsigned subtraction.
bool jpeg2000CodestreamSize(const std::string& b, std::size_t at, cv::Size& size) {
    // SOC, then SIZ: Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz.
    if (at + 26 > b.size() || uint8_t(b[at + 2]) != 0xFF || uint8_t(b[at + 3]) != 0x51)
        return false;
    const uint64_t xsiz = bigEndian(b, at + 8, 4);
    const uint64_t ysiz = bigEndian(b, at + 12, 4);
    const uint64_t xosiz = bigEndian(b, at + 16, 4);
    const uint64_t yosiz = bigEndian(b, at + 20, 4);
    if (xosiz > xsiz || yosiz > ysiz) return false;
    return setSize(size, xsiz - xosiz, ysiz - yosiz);
}

bool jpeg2000Size(const std::string& b, cv::Size& size) {
    const std::size_t header = b.find("ihdr");
    if (header == std::string::npos || header + 12 > b.size()) return false;
    // The ihdr box holds height and then width after its type tag, so height is at +4 and width at
    // +8 from the tag.
    return setSize(size, bigEndian(b, header + 8, 4), bigEndian(b, header + 4, 4));
}

bool radianceSize(const std::string& b, cv::Size& size) {
    // Header lines end with an empty line; the next line holds "-Y H +X W".
    const std::size_t blank = b.find("\n\n");
    if (blank == std::string::npos) return false;
    std::size_t at = blank + 2;
    const std::size_t end = b.find('\n', at);
    const std::string line = b.substr(at, end == std::string::npos ? std::string::npos : end - at);
    char first[3] = {};
    char second[3] = {};
    unsigned long long height = 0;
    unsigned long long width = 0;
    if (std::sscanf(line.c_str(), "%2s %llu %2s %llu", first, &height, second, &width) != 4)
        return false;
    // "+X W -Y H" orders name the width first.
    if (first[1] == 'X') std::swap(width, height);
    return setSize(size, width, height);
}

}  // namespace

// False both for formats it does not know and for headers too short or malformed to size; read
// then leaves the size check to the decoder.
bool ImageFileReader::headerSize(const std::string& b, cv::Size& size) {
    if (startsWith(b, "\x89PNG\r\n\x1a\n", 8)) return pngSize(b, size);
    if (startsWith(b, "\xFF\xD8", 2)) return jpegSize(b, size);
    if (startsWith(b, "BM", 2)) return bmpSize(b, size);
    if (startsWith(b, "P7", 2)) return pamSize(b, size);
    // P1 to P6, PF and Pf, each followed by white space, share the number layout read by pnmSize.
    if (b.size() > 2 && b[0] == 'P' &&
        ((b[1] >= '1' && b[1] <= '6') || b[1] == 'F' || b[1] == 'f') && std::isspace(uint8_t(b[2])))
        return pnmSize(b, size);
    if (startsWith(b, "II*\0", 4) || startsWith(b, "MM\0*", 4) || startsWith(b, "II+\0", 4) ||
        startsWith(b, "MM\0+", 4))
        return tiffSize(b, size);
    if (startsWith(b, "RIFF", 4)) return webpSize(b, size);
    // Width and height are the two big-endian words after this magic.
    if (startsWith(b, "\x59\xA6\x6A\x95", 4) && b.size() >= 12)
        return setSize(size, bigEndian(b, 4, 4), bigEndian(b, 8, 4));
    if (startsWith(b, "\xFF\x4F\xFF\x51", 4)) return jpeg2000CodestreamSize(b, 0, size);
    if (startsWith(b, "\0\0\0\x0CjP  ", 8)) return jpeg2000Size(b, size);
    if (startsWith(b, "#?RADIANCE", 10) || startsWith(b, "#?RGBE", 6)) return radianceSize(b, size);
    return false;
}

// Example: 25000000 gives "25 megapixels", while 25000001 gives "25000001 pixels".
std::string ImageFileReader::pixelsText(int64_t pixels) {
    if (pixels >= 1000000 && pixels % 1000000 == 0)
        return std::to_string(pixels / 1000000) + " megapixels";
    return std::to_string(pixels) + " pixels";
}

bool ImageFileReader::readRegularFile(const std::string& path, std::size_t maxBytes,
                                      std::string& bytes, std::string& message, Status* status) {
    bytes.clear();
    auto fail = [&](Status why, const std::string& text) {
        message = text;
        if (status) *status = why;
        return false;
    };
    // Opened without blocking, so that a named pipe without a writer does
    // not hold the caller; what it is is checked on the open descriptor.
    const FileCloser file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) {
        const int error = errno;
        // ENXIO, which opening a socket path gives, is reported as not a regular file rather than
        // as unreadable.
        if (error == ENXIO) return fail(kNotRegularFile, "not a regular file");
        return fail(error == ENOENT ? kMissing : kUnreadable, std::strerror(error));
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return fail(kUnreadable, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return fail(kNotRegularFile, "not a regular file");
    // Refuses early on the size that fstat reports; the read loop checks again, since the file can
    // grow while it is read.
    if (std::size_t(info.st_size) > maxBytes)
        return fail(kTooLarge, "file too large (" + std::to_string(info.st_size) +
                                   " bytes, limit " + std::to_string(maxBytes) + ")");
    bytes.reserve(std::size_t(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        // Interrupted reads are retried; any other error discards the bytes read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bytes.clear();
            return fail(kUnreadable, std::strerror(errno));
        }
        if (n == 0) break;
        if (bytes.size() + std::size_t(n) > maxBytes) {
            bytes.clear();
            return fail(kTooLarge, "file too large (limit " + std::to_string(maxBytes) + " bytes)");
        }
        bytes.append(chunk, std::size_t(n));
    }
    if (status) *status = kRead;
    return true;
}

ImageFileReader::Outcome ImageFileReader::read(const std::string& path, int64_t maxPixels) {
    Outcome outcome;
    // The largest encoded file worth reading: an uncompressed image of the
    // budget at 16 bits per channel with alpha, plus room for metadata.
    constexpr std::size_t kUnlimitedBytes = std::size_t(1) << 31;
    // Example: a 20000000-pixel budget allows 160000000 + 1048576 bytes. A budget of 0 or less
    // means no pixel limit and a 2 GiB byte cap.
    const std::size_t maxBytes =
        maxPixels > 0 ? std::size_t(maxPixels) * 8 + (std::size_t(1) << 20) : kUnlimitedBytes;
    std::string bytes;
    if (!readRegularFile(path, maxBytes, bytes, outcome.message, &outcome.status)) {
        if (outcome.status == kMissing || outcome.status == kUnreadable)
            outcome.message = "cannot read image: " + outcome.message;
        return outcome;
    }
    cv::Size size;
    const bool sized = headerSize(bytes, size);
    // The product is taken in 64 bits, so even two clamped sizes cannot overflow.
    if (sized && maxPixels > 0 && int64_t(size.width) * int64_t(size.height) > maxPixels) {
        outcome.status = kTooLarge;
        outcome.message = "image too large (" + std::to_string(size.width) + "x" +
                          std::to_string(size.height) + ", limit " + pixelsText(maxPixels) + ")";
        return outcome;
    }
    // Formats whose header is not read here are left to the decoder's own
    // size limit.
    try {
        // The matrix only wraps bytes. An empty file is never decoded and ends as kNotAnImage.
        const cv::Mat encoded(1, int(bytes.size()), CV_8UC1, bytes.data());
        if (!bytes.empty()) outcome.image = cv::imdecode(encoded, cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        outcome.image.release();
    } catch (const std::bad_alloc&) {
        outcome.image.release();
    }
    if (outcome.image.empty()) {
        outcome.status = kNotAnImage;
        outcome.message = "not an image";
        return outcome;
    }
    outcome.status = kRead;
    return outcome;
}

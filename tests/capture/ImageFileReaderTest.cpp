// Image files read under a pixel budget: the size from each format's header,
// the budget, and the kinds of file that are refused without being opened
// for good.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ImageFileReader.h"
#include "TestSupport.h"

namespace {

// One format under test: the file extension, the cv::Mat type written, and the imwrite parameters.
struct FormatCase {
    const char* extension;
    int type;
    std::vector<int> parameters;
};

class HeaderSize : public ::testing::TestWithParam<FormatCase> {};

// Every format the decoder takes that names its size in a header: the size
// read from the header is the size of the decoded image.
TEST_P(HeaderSize, MatchesTheDecodedImage) {
    const FormatCase& format = GetParam();
    const std::string dir = testsupport::makeTempDir("header");
    const std::string path = dir + "/image" + format.extension;
    // 97 columns by 61 rows; the filled circle keeps the picture from being uniform.
    cv::Mat image(61, 97, format.type, cv::Scalar::all(100));
    cv::circle(image, {10, 10}, 5, cv::Scalar::all(200), -1);
    ASSERT_TRUE(cv::imwrite(path, image, format.parameters)) << path;
    const std::string bytes = testsupport::readFile(path);
    cv::Size size;
    // headerSize reads the size from the file's bytes alone, without decoding.
    ASSERT_TRUE(ImageFileReader::headerSize(bytes, size)) << format.extension;
    EXPECT_EQ(size, cv::Size(97, 61)) << format.extension;

    // A budget of exactly 97 * 61 = 5917 pixels is accepted, so the limit is inclusive.
    const ImageFileReader::Outcome read = ImageFileReader::read(path, 97 * 61);
    EXPECT_EQ(read.status, ImageFileReader::kRead) << read.message;
    EXPECT_EQ(read.image.size(), cv::Size(97, 61));
    // Single-channel and float sources also come back as CV_8UC3.
    EXPECT_EQ(read.image.type(), CV_8UC3);

    // One pixel under the area, 5917 - 1 = 5916, is refused with no image, and the message gives
    // both the size and the limit in pixels.
    const ImageFileReader::Outcome refused = ImageFileReader::read(path, 97 * 61 - 1);
    EXPECT_EQ(refused.status, ImageFileReader::kTooLarge);
    EXPECT_EQ(refused.message, "image too large (97x61, limit 5916 pixels)");
    EXPECT_TRUE(refused.image.empty());
}

// Covers progressive grey JPEG, ASCII PPM (IMWRITE_PXM_BINARY 0), WebP quality 101 (lossless in
// OpenCV) and the float PFM and HDR formats alongside the common ones.
INSTANTIATE_TEST_SUITE_P(
    Formats, HeaderSize,
    ::testing::Values(FormatCase{".png", CV_8UC3, {}}, FormatCase{".jpg", CV_8UC3, {}},
                      FormatCase{".jpg", CV_8UC1, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
                      FormatCase{".bmp", CV_8UC3, {}}, FormatCase{".pgm", CV_8UC1, {}},
                      FormatCase{".ppm", CV_8UC3, {cv::IMWRITE_PXM_BINARY, 0}},
                      FormatCase{".pbm", CV_8UC1, {}}, FormatCase{".pam", CV_8UC3, {}},
                      FormatCase{".pfm", CV_32FC3, {}}, FormatCase{".tif", CV_8UC3, {}},
                      FormatCase{".webp", CV_8UC3, {}},
                      FormatCase{".webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, 101}},
                      FormatCase{".ras", CV_8UC3, {}}, FormatCase{".jp2", CV_8UC3, {}},
                      FormatCase{".hdr", CV_32FC3, {}}),
    [](const auto& info) {
        // Extensions repeat, so the index makes each name unique: ".jpg" at index 2 becomes
        // "jpg_2".
        return std::string(info.param.extension + 1) + "_" + std::to_string(info.index);
    });

TEST(ImageFileReader, TinyFileNamingAHugeImageIsRefusedBeforeDecoding) {
    // A PNG signature and header that name 20000 x 20000 pixels: nothing
    // behind them would decode, but the budget refuses it first.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    png += std::string("\0\0\x4e\x20\0\0\x4e\x20\x08\x02\0\0\0", 13);
    const std::string path = testsupport::makeTempDir("huge") + "/huge.png";
    ASSERT_TRUE(testsupport::writeFile(path, png));
    // Here the limit of 50000000 is shown in megapixels, where 5916 above was shown in pixels.
    const ImageFileReader::Outcome read = ImageFileReader::read(path, 50000000);
    EXPECT_EQ(read.status, ImageFileReader::kTooLarge);
    EXPECT_EQ(read.message, "image too large (20000x20000, limit 50 megapixels)");
    // Without a budget the same file is simply not an image.
    EXPECT_EQ(ImageFileReader::read(path, 0).status, ImageFileReader::kNotAnImage);
}

TEST(ImageFileReader, RefusesWhatIsNotARegularFile) {
    const std::string dir = testsupport::makeTempDir("kinds");
    const std::string pipe = dir + "/pipe.png";
    // Opening a FIFO for reading blocks until a writer appears, so it must be refused by kind
    // before any open.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string text = dir + "/text.png";
    ASSERT_TRUE(testsupport::writeFile(text, "not an image"));
    const struct {
        std::string path;
        ImageFileReader::Status status;
        std::string message;
    } cases[] = {
        {pipe, ImageFileReader::kNotRegularFile, "not a regular file"},
        {dir, ImageFileReader::kNotRegularFile, "not a regular file"},
        {"/dev/zero", ImageFileReader::kNotRegularFile, "not a regular file"},
        {dir + "/missing.png", ImageFileReader::kMissing,
         "cannot read image: No such file or directory"},
        {text, ImageFileReader::kNotAnImage, "not an image"},
    };
    for (const auto& c : cases) {
        const ImageFileReader::Outcome read = ImageFileReader::read(c.path, 50000000);
        EXPECT_EQ(read.status, c.status) << c.path;
        EXPECT_EQ(read.message, c.message) << c.path;
    }
}

TEST(ImageFileReader, CutHeadersGiveNoSize) {
    cv::Size size;
    // Each string starts the way its format does but stops before the size fields; headerSize must
    // return false instead of reading past the end.
    for (const std::string& bytes :
         {std::string("\x89PNG\r\n\x1a\n", 8), std::string("\xFF\xD8\xFF\xE0\x00\x10", 6),
          std::string("BM"), std::string("P6\n12"), std::string("II*\0\x08\0\0\0", 8),
          std::string("RIFF\0\0\0\0WEBPVP8 ", 16), std::string("GIF89a")}) {
        EXPECT_FALSE(ImageFileReader::headerSize(bytes, size)) << bytes;
    }
}

}  // namespace

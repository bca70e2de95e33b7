#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ConfigStore.h"
#include "ConfigTestSupport.h"
#include "Profile.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using configtest::readPlain;
using configtest::writePlain;

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::makeTempDir("config");
        fs::create_directory(dir_ + "/refimg");
        path_ = dir_ + "/rec.s";
    }

    ProductConfig product(const std::string& name, int boxCount) const {
        ProductConfig p;
        p.name = name;
        for (int i = 0; i < boxCount; ++i) {
            BoxConfig box;
            box.number = i + 1;
            box.type = static_cast<BoxType>(i % 3);
            box.scale = 0.25f * float(i % 8 + 1);
            // A rotation for OCR boxes, a threshold within 0 to 255 for the others.
            box.param = box.type == BOX_OCR ? (i % 4) * 90 : (i % 4) * 85;
            box.points = {{i, 2 * i}, {i + 100, 2 * i}, {i + 100, 2 * i + 50}, {i, 2 * i + 50}};
            p.boxes.push_back(box);
            p.patterns.push_back(i % 5 == 0 ? std::string()
                                            : "^" + name + "[*;,]\xc3\xa9" + std::to_string(i) +
                                                  "(ok|fine)$");
        }
        return p;
    }

    std::string dir_;
    std::string path_;
};

void expectSameProducts(const std::vector<ProductConfig>& expected,
                        const std::vector<ProductConfig>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t n = 0; n < expected.size(); ++n) {
        EXPECT_EQ(expected[n].name, actual[n].name);
        EXPECT_EQ(expected[n].patterns, actual[n].patterns);
        ASSERT_EQ(expected[n].boxes.size(), actual[n].boxes.size());
        for (std::size_t i = 0; i < expected[n].boxes.size(); ++i) {
            const BoxConfig& a = expected[n].boxes[i];
            const BoxConfig& b = actual[n].boxes[i];
            EXPECT_EQ(a.number, b.number);
            EXPECT_EQ(a.type, b.type);
            EXPECT_FLOAT_EQ(a.scale, b.scale);
            EXPECT_EQ(a.param, b.param);
            EXPECT_EQ(a.points, b.points);
        }
    }
}

TEST_F(ConfigStoreTest, InstanceUsesTheApplicationDirectory) {
    EXPECT_EQ(testsupport::appDirectory() + "/rec.s", ConfigStore::instance().configPath());
    EXPECT_EQ(&ConfigStore::instance(), &ConfigStore::instance());
    char buffer[8];
    ConfigStore store("/a/long/path/rec.s");
    store.configPath(buffer, sizeof buffer);
    EXPECT_STREQ("/a/long", buffer);
}

TEST_F(ConfigStoreTest, MissingFileGivesDefaults) {
    ConfigStore store(path_);
    EXPECT_EQ(0, store.load());
    const GlobalSettings& s = store.settings();
    EXPECT_EQ(3, s.level);
    EXPECT_EQ(2, s.captureType);
    EXPECT_EQ(30, s.rate);
    EXPECT_EQ(1, s.mode);
    EXPECT_EQ(1, s.ocr);
    EXPECT_EQ("d", s.det);
    EXPECT_EQ("r", s.rec);
    EXPECT_EQ("k.txt", s.dict);
    EXPECT_EQ("", s.imgDir);
    EXPECT_EQ("", s.resultDir);
    EXPECT_EQ(6001, s.port);
    EXPECT_EQ(1, s.sheetCount);
    EXPECT_EQ(0, s.autorun);
    EXPECT_EQ(0, s.runbg);
    EXPECT_EQ(0, s.fallback);
    EXPECT_EQ(0, s.engineOrder);
    EXPECT_EQ(0, s.upcaAsEan13);
    EXPECT_EQ(0, s.align);
    EXPECT_EQ(1, s.dotMatrix);
    EXPECT_TRUE(s.products.empty());
    const SheetConfig sheet = store.sheetConfig(0);
    EXPECT_EQ(6001, sheet.port);
    EXPECT_EQ(0, sheet.cameraIndex);
    EXPECT_EQ(0, sheet.productIndex);
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ConfigStoreTest, LoadReadsEveryKey) {
    ASSERT_TRUE(writePlain(path_,
                           "[log]\r\nlevel=5\r\n[capture]\r\ntype=1\r\nrate=12\r\n"
                           "[rec]\r\nmode=0\r\nocr=0\r\ndet=det m\r\nrec=rec m\r\ndict=dict.txt\r\n"
                           "fallback=1\r\nengine_order=1\r\nupca_as_ean13=1\r\nalign=1\r\ndot_matrix=0\r\n"
                           "[debug]\r\nimg_dir=/img\r\nresult_dir= /res\r\n"
                           "[tcp]\r\nport=7000\r\n[sys]\r\nsheetcount=3\r\nautorun=1\r\nrunbg=1\r\n"
                           "[boxs]\r\ncount=2\r\nproduct_0=P0\r\nbox_0=1*0*1.00*0*41*1,2*;\r\n"
                           "product_1=P1\r\nbox_1=\r\n"));
    ConfigStore store(path_);
    store.load();
    const GlobalSettings& s = store.settings();
    EXPECT_EQ(5, s.level);
    EXPECT_EQ(1, s.captureType);
    EXPECT_EQ(12, s.rate);
    EXPECT_EQ(0, s.mode);
    EXPECT_EQ(0, s.ocr);
    EXPECT_EQ("det m", s.det);
    EXPECT_EQ("rec m", s.rec);
    EXPECT_EQ("dict.txt", s.dict);
    EXPECT_EQ("/img", s.imgDir);
    EXPECT_EQ(" /res", s.resultDir);
    EXPECT_EQ(7000, s.port);
    EXPECT_EQ(3, s.sheetCount);
    EXPECT_EQ(1, s.autorun);
    EXPECT_EQ(1, s.runbg);
    EXPECT_EQ(1, s.fallback);
    EXPECT_EQ(1, s.engineOrder);
    EXPECT_EQ(1, s.upcaAsEan13);
    EXPECT_EQ(1, s.align);
    EXPECT_EQ(0, s.dotMatrix);
    ASSERT_EQ(2u, s.products.size());
    EXPECT_EQ("P0", s.products[0].name);
    ASSERT_EQ(1u, s.products[0].boxes.size());
    EXPECT_EQ(std::vector<std::string>{"A"}, s.products[0].patterns);
    EXPECT_EQ("P1", s.products[1].name);
    EXPECT_TRUE(s.products[1].boxes.empty());
    EXPECT_TRUE(s.products[1].patterns.empty());
}

// The lines a load logged at WARN level.
std::vector<std::string> loadWarnings(ConfigStore& store) {
    ::testing::internal::CaptureStdout();
    store.load();
    std::vector<std::string> warnings;
    for (const std::string& line :
         testsupport::splitLines(::testing::internal::GetCapturedStdout()))
        if (line.find(":WARNN:CONF:") != std::string::npos) warnings.push_back(line);
    return warnings;
}

// A product count beyond the stored products (a damaged or hand-edited file)
// reads only what is stored, with one warning; it never builds millions of
// empty products.
TEST_F(ConfigStoreTest, ProductCountBeyondTheStoredKeys) {
    struct Case {
        const char* count;
        std::string keys;
        std::vector<std::string> names;
        bool warned;
    };
    const std::string two = "product_0=P0\nbox_0=1*0*1*0**;\nproduct_1=P1\nbox_1=\n";
    const Case cases[] = {
        {"2000000000", two, {"P0", "P1"}, true},
        {"100000", two, {"P0", "P1"}, true},
        {"-5", two, {}, true},
        {"2", two, {"P0", "P1"}, false},
        // Keys beyond the count are stale ones of deleted products.
        {"1", two, {"P0"}, false},
        // A missing key inside the count gives an empty product, as always.
        {"3", "product_0=P0\nbox_2=\n", {"P0", "", ""}, false},
        {"3", "product_0=P0\nproduct_02=x\nbox_-1=\n", {"P0"}, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writePlain(path_, std::string("[boxs]\ncount=") + c.count + "\n" + c.keys));
        ConfigStore store(path_);
        const std::vector<std::string> warnings = loadWarnings(store);
        std::vector<std::string> names;
        for (const ProductConfig& p : store.settings().products) names.push_back(p.name);
        EXPECT_EQ(c.names, names) << c.count;
        EXPECT_EQ(c.warned ? 1u : 0u, warnings.size()) << c.count;
    }
}

TEST_F(ConfigStoreTest, AtMostTenThousandProducts) {
    std::string plain = "[boxs]\ncount=20000\n";
    for (int n = 0; n < 20000; ++n) plain += "product_" + std::to_string(n) + "=p\n";
    ASSERT_TRUE(writePlain(path_, plain));
    ConfigStore store(path_);
    EXPECT_EQ(1u, loadWarnings(store).size());
    EXPECT_EQ(10000u, store.settings().products.size());
}

// Numbers the station cannot use are brought into range on load, with one
// warning per key.
TEST_F(ConfigStoreTest, LoadBringsNumbersIntoUsableRanges) {
    struct Case {
        const char* rate;
        const char* port;
        int expectedRate;
        int expectedPort;
        std::size_t warnings;
    };
    for (const Case& c :
         {Case{"30", "7000", 30, 7000, 0}, Case{"-30", "7000", 1, 7000, 1},
          Case{"0", "65535", 1, 65535, 1}, Case{"1000", "1", 1000, 1, 0},
          Case{"1001", "0", 1000, 6001, 2}, Case{"4294967297", "70000", 1000, 6001, 2},
          Case{"-4294967297", "-1", 1, 6001, 2}}) {
        ASSERT_TRUE(writePlain(
            path_, std::string("[capture]\nrate=") + c.rate + "\n[tcp]\nport=" + c.port + "\n"));
        ConfigStore store(path_);
        EXPECT_EQ(c.warnings, loadWarnings(store).size()) << c.rate << " " << c.port;
        EXPECT_EQ(c.expectedRate, store.settings().rate) << c.rate;
        EXPECT_EQ(c.expectedPort, store.settings().port) << c.port;
    }

    // A box list with several faults is one warning; the next list another.
    ASSERT_TRUE(writePlain(path_,
                           "[boxs]\ncount=3\nproduct_0=a\nbox_0=4294967297*7*1*0**;1*0*100*0**;\n"
                           "product_1=b\nbox_1=1*0*1*0**5,5*;\nproduct_2=c\nbox_2=1*0*1*0**1,"
                           "99999999999*;\n"));
    ConfigStore store(path_);
    const std::vector<std::string> warnings = loadWarnings(store);
    ASSERT_EQ(2u, warnings.size());
    EXPECT_NE(std::string::npos, warnings[0].find("box_0")) << warnings[0];
    EXPECT_NE(std::string::npos, warnings[1].find("box_2")) << warnings[1];
    ASSERT_EQ(3u, store.settings().products.size());
    ASSERT_EQ(1u, store.settings().products[0].boxes.size());
    EXPECT_FLOAT_EQ(4.0f, store.settings().products[0].boxes[0].scale);
    EXPECT_EQ(std::vector<cv::Point>{cv::Point(1, 100000)},
              store.settings().products[2].boxes[0].points);
}

TEST_F(ConfigStoreTest, SheetPortsOutsideTheTcpRangeGiveTheDefault) {
    ASSERT_TRUE(writePlain(path_,
                           "[tcp]\nsheet_0=70000\nsheet_1=-1\nsheet_2=6100\n"
                           "[capture]\nindex_6001=3\nindex_4464=9\n"));
    ConfigStore store(path_);
    EXPECT_EQ(6001, store.sheetPort(0));
    EXPECT_EQ(6001, store.sheetPort(1));
    EXPECT_EQ(6100, store.sheetPort(2));
    const SheetConfig sheet = store.sheetConfig(0);
    EXPECT_EQ(6001, sheet.port);
    EXPECT_EQ(3, sheet.cameraIndex);
}

TEST_F(ConfigStoreTest, AddProductReplacesByNameOrAppends) {
    ConfigStore store(path_);
    store.load();
    EXPECT_EQ(0, store.addProduct(product("alpha", 2)));
    EXPECT_EQ(0, store.addProduct(product("beta", 1)));
    EXPECT_EQ(0, store.addProduct(product("alpha", 3)));
    ASSERT_EQ(2u, store.settings().products.size());
    EXPECT_EQ("alpha", store.settings().products[0].name);
    EXPECT_EQ(3u, store.settings().products[0].boxes.size());
    // Names are compared byte for byte.
    EXPECT_EQ(0, store.addProduct(product("Alpha", 1)));
    EXPECT_EQ(3u, store.settings().products.size());

    ConfigStore reread(path_);
    reread.load();
    expectSameProducts(store.settings().products, reread.settings().products);
    EXPECT_EQ(3, profileGetInt("boxs", "count", -1, path_.c_str(), true));
}

TEST_F(ConfigStoreTest, DeleteProductKeepsStaleKeys) {
    ConfigStore store(path_);
    store.load();
    store.addProduct(product("a", 1));
    store.addProduct(product("b", 2));
    store.addProduct(product("c", 1));
    EXPECT_EQ(0, store.deleteProduct("c"));
    EXPECT_EQ(0, store.deleteProduct("nothing"));
    EXPECT_EQ(2, profileGetInt("boxs", "count", -1, path_.c_str(), true));
    char name[16] = {};
    EXPECT_EQ(
        1, profileGetString("boxs", "product_2", nullptr, name, sizeof name, path_.c_str(), true));
    EXPECT_STREQ("c", name);

    EXPECT_EQ(0, store.deleteProduct("a"));
    ConfigStore reread(path_);
    reread.load();
    ASSERT_EQ(1u, reread.settings().products.size());
    EXPECT_EQ("b", reread.settings().products[0].name);
    EXPECT_EQ(2u, reread.settings().products[0].boxes.size());
}

TEST_F(ConfigStoreTest, SaveProductsEqualsWritingKeyByKey) {
    const std::string existing = "[sys]\nautorun=1\n[boxs]\nindex_6001=2\nproduct_5=old\n";
    ASSERT_TRUE(writePlain(path_, existing));
    const std::string reference = dir_ + "/reference.s";
    ASSERT_TRUE(writePlain(reference, existing));

    ConfigStore store(path_);
    store.load();
    store.settings().products = {product("one", 3), product("two", 0), product("three", 6)};
    EXPECT_EQ(0, store.saveProducts());

    const auto& products = store.settings().products;
    profileSetInt("boxs", "count", int(products.size()), reference.c_str(), true);
    for (std::size_t n = 0; n < products.size(); ++n) {
        const std::string number = std::to_string(n);
        profileSetString("boxs", ("product_" + number).c_str(), products[n].name.c_str(),
                         reference.c_str(), true);
        profileSetString("boxs", ("box_" + number).c_str(),
                         formatBoxes(products[n].boxes, products[n].patterns).c_str(),
                         reference.c_str(), true);
    }
    EXPECT_EQ(readPlain(reference), readPlain(path_));
}

TEST_F(ConfigStoreTest, FiftyProductsOfThirtyTwoBoxesRoundTrip) {
    ConfigStore store(path_);
    store.load();
    for (int n = 0; n < 50; ++n)
        store.settings().products.push_back(product("p" + std::to_string(n), 32));
    ASSERT_EQ(0, store.saveProducts());
    EXPECT_GT(fs::file_size(path_), 100u * 1024u);
    EXPECT_EQ(0, store.setSheetProductIndex(6001, 49));
    EXPECT_EQ(0, store.setAutorun(1));

    ConfigStore reread(path_);
    reread.load();
    expectSameProducts(store.settings().products, reread.settings().products);
    EXPECT_EQ(49, reread.sheetProductIndex(6001));
    EXPECT_EQ(1, reread.settings().autorun);
}

TEST_F(ConfigStoreTest, GlobalSettersWriteOnlyOnChange) {
    ConfigStore store(path_);
    store.load();
    EXPECT_EQ(0, store.setAutorun(0));
    EXPECT_EQ(0, store.setRunbg(0));
    EXPECT_EQ(0, store.setSheetCount(1));
    EXPECT_EQ(0, store.setMode(1));
    EXPECT_FALSE(fs::exists(path_)) << "an unchanged value was written";

    EXPECT_EQ(0, store.setAutorun(1));
    EXPECT_EQ(0, store.setRunbg(1));
    EXPECT_EQ(0, store.setSheetCount(4));
    EXPECT_EQ(0, store.setMode(0));
    EXPECT_EQ("[sys]\nsheetcount=4\nrunbg=1\nautorun=1\n\n[rec]\nmode=0\n", readPlain(path_));

    // Equal values again: the file is not touched (a marker edit survives).
    ASSERT_TRUE(writePlain(path_, "marker"));
    store.setAutorun(1);
    store.setRunbg(1);
    store.setSheetCount(4);
    store.setMode(0);
    EXPECT_EQ("marker", readPlain(path_));
    EXPECT_EQ(1, store.settings().autorun);
}

TEST_F(ConfigStoreTest, SheetValuesAreKeyedByPort) {
    ConfigStore store(path_);
    store.load();
    // Two sheets without port keys share port 6001 and its values.
    EXPECT_EQ(0, store.setSheetCameraIndex(store.sheetPort(0), 2));
    EXPECT_EQ(2, store.sheetCameraIndex(store.sheetPort(1)));

    EXPECT_EQ(0, store.setSheetPort(1, 6002));
    EXPECT_EQ(0, store.setSheetCameraIndex(6002, 1));
    EXPECT_EQ(0, store.setSheetProductIndex(6002, 3));
    const SheetConfig second = store.sheetConfig(1);
    EXPECT_EQ(6002, second.port);
    EXPECT_EQ(1, second.cameraIndex);
    EXPECT_EQ(3, second.productIndex);
    EXPECT_EQ(2, store.sheetConfig(0).cameraIndex);
    // A per-sheet setter always writes, even an equal value.
    ASSERT_TRUE(writePlain(path_, "[tcp]\nsheet_1=6002\n"));
    EXPECT_EQ(0, store.setSheetPort(1, 6002));
    EXPECT_EQ("[tcp]\nsheet_1=6002\n", readPlain(path_));
    EXPECT_EQ(0, store.setSheetProductIndex(6002, 0));
    EXPECT_EQ("[tcp]\nsheet_1=6002\n\n[boxs]\nindex_6002=0\n", readPlain(path_));
}

TEST_F(ConfigStoreTest, WriteFailureIsReportedAndMemoryUpdated) {
    ConfigStore store(dir_ + "/missing/rec.s");
    store.load();
    EXPECT_EQ(-4, store.setAutorun(1));
    EXPECT_EQ(1, store.settings().autorun);
    EXPECT_EQ(-4, store.addProduct(product("x", 1)));
    EXPECT_EQ(1u, store.settings().products.size());
    EXPECT_EQ(-4, store.setSheetPort(0, 6100));
    EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

TEST_F(ConfigStoreTest, ReferenceImagesBesideTheFile) {
    ConfigStore store(path_);
    EXPECT_EQ(dir_ + "/refimg/box A.jpg", store.refImagePath("box A"));
    EXPECT_TRUE(store.loadRefImage("box A").empty());

    cv::Mat image(60, 80, CV_8UC3, cv::Scalar(30, 120, 200));
    cv::rectangle(image, {10, 10}, {40, 40}, cv::Scalar(255, 255, 255), cv::FILLED);
    EXPECT_TRUE(store.saveRefImage("box A", image));
    const cv::Mat read = store.loadRefImage("box A");
    ASSERT_EQ(image.size(), read.size());
    EXPECT_EQ(CV_8UC3, read.type());
    EXPECT_LT(cv::norm(image, read, cv::NORM_L1) / double(image.total() * 3), 4.0);

    // A grey image is read back as three channels.
    EXPECT_TRUE(store.saveRefImage("grey", cv::Mat(20, 20, CV_8UC1, cv::Scalar(90))));
    EXPECT_EQ(CV_8UC3, store.loadRefImage("grey").type());

    store.removeRefImage("box A");
    EXPECT_FALSE(fs::exists(dir_ + "/refimg/box A.jpg"));
    EXPECT_TRUE(store.loadRefImage("box A").empty());
    store.removeRefImage("never there");
    EXPECT_FALSE(store.saveRefImage("empty", cv::Mat()));
}

// A write that fails is reported to the caller and logged at ERROR level.
TEST_F(ConfigStoreTest, FailedReferenceImageWriteIsReported) {
    ConfigStore elsewhere(testsupport::makeTempDir("norefimg") + "/rec.s");
    ::testing::internal::CaptureStdout();
    const bool written = elsewhere.saveRefImage("p", cv::Mat(20, 20, CV_8UC3, cv::Scalar(9)));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(written);
    EXPECT_NE(std::string::npos, log.find(":ERROR:")) << log;
    EXPECT_TRUE(elsewhere.loadRefImage("p").empty());
}

// Product names become file names that stay inside refimg/: a plain name is
// its own file name; separators, a leading dot and control characters are
// written as %XX, and so is a "%" that would read as such an escape.
TEST(RefImageFileName, PlainNamesStayAndTheRestIsEncoded) {
    const std::pair<std::string, std::string> cases[] = {
        {"box A", "box A.jpg"},
        {"Lot-12_\xc3\xa4 (v2)", "Lot-12_\xc3\xa4 (v2).jpg"},
        {"50% off", "50% off.jpg"},
        {"a..b", "a..b.jpg"},
        {"", ".jpg"},
        {"Lot 12/2026", "Lot 12%2F2026.jpg"},
        {"../../escaped", "%2E.%2F..%2Fescaped.jpg"},
        {".", "%2E.jpg"},
        {"a\\b", "a%5Cb.jpg"},
        {"tab\there\x7f", "tab%09here%7F.jpg"},
        {"line\nend\r", "line%0Aend%0D.jpg"},
        {"%2F", "%252F.jpg"},
        {"%4", "%4.jpg"},
        {"%%41", "%%2541.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, refImageFileName(c.first)) << c.first;
}

TEST(RefImageFileName, DistinctNamesGiveDistinctFiles) {
    const std::vector<std::string> names = {"a/b",  "a%2Fb", "a%252Fb", ".a",  "%2Ea",
                                            "a\\b", "a%5Cb", "%",       "%25", "%%"};
    std::set<std::string> files;
    for (const std::string& name : names) files.insert(refImageFileName(name));
    EXPECT_EQ(names.size(), files.size());

    // A name too long for one file name is shortened, still distinct.
    const std::string longName(300, 'n');
    const std::string a = refImageFileName(longName + "a"), b = refImageFileName(longName + "b");
    EXPECT_NE(a, b);
    EXPECT_LE(a.size(), 255u);
    EXPECT_EQ(longName.substr(0, 100), a.substr(0, 100));
    EXPECT_EQ(".jpg", a.substr(a.size() - 4));
    // Encoding that makes a name too long is shortened the same way, without
    // cutting an escape apart.
    const std::string slashes = refImageFileName(std::string(100, '/'));
    EXPECT_LE(slashes.size(), 255u);
    EXPECT_EQ(std::string::npos, slashes.find('/'));
}

TEST_F(ConfigStoreTest, ReferenceImagesOfAnyNameStayInsideRefimg) {
    ConfigStore store(path_);
    const cv::Mat image(30, 40, CV_8UC3, cv::Scalar(10, 200, 60));
    fs::create_directories(dir_ + "/Lot 12");
    for (const std::string& name :
         std::vector<std::string>{"Lot 12/2026", "../../escaped", "../rec", ".hidden", "tab\tname",
                                  std::string(300, 'x')}) {
        EXPECT_TRUE(store.saveRefImage(name, image)) << name;
        const std::string file = store.refImagePath(name);
        EXPECT_EQ(dir_ + "/refimg", fs::path(file).parent_path().string()) << name;
        EXPECT_TRUE(fs::is_regular_file(file)) << name;
        EXPECT_EQ(image.size(), store.loadRefImage(name).size()) << name;
    }
    EXPECT_TRUE(fs::is_empty(dir_ + "/Lot 12"));
    EXPECT_FALSE(fs::exists(dir_ + "/../escaped.jpg"));
    EXPECT_FALSE(fs::exists(dir_ + "/rec.jpg"));

    // Removing never reaches outside either.
    ASSERT_TRUE(testsupport::writeFile(dir_ + "/victim.jpg", "keep"));
    store.removeRefImage("../victim");
    EXPECT_TRUE(fs::exists(dir_ + "/victim.jpg"));
    store.removeRefImage("Lot 12/2026");
    EXPECT_FALSE(fs::exists(store.refImagePath("Lot 12/2026")));
    EXPECT_TRUE(fs::exists(store.refImagePath("../../escaped")));
}

// Before names were encoded, a name such as ".hidden" was written as it is;
// such a station keeps its image.
TEST_F(ConfigStoreTest, ReferenceImageUnderTheUnencodedNameIsStillFound) {
    ConfigStore store(path_);
    const cv::Mat image(30, 40, CV_8UC3, cv::Scalar(10, 200, 60));
    ASSERT_TRUE(cv::imwrite(dir_ + "/refimg/.hidden.jpg", image));
    EXPECT_EQ(image.size(), store.loadRefImage(".hidden").size());
    store.removeRefImage(".hidden");
    EXPECT_FALSE(fs::exists(dir_ + "/refimg/.hidden.jpg"));
    EXPECT_TRUE(store.loadRefImage(".hidden").empty());
}

}  // namespace

/*
 * Tests ConfigStore on a scrambled rec.s in a fresh directory per test: defaults for a missing
 * file, reading every key, adding, deleting and saving products, which setters write when,
 * reporting of a failed write, and reference images kept in a refimg folder beside the file.
 * readPlain and writePlain pass text through the scrambler, so expected file contents are written
 * as plain ini text. Products are checked by reloading them with a second ConfigStore on the same
 * path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <string>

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
    // Each test gets its own directory with a refimg subfolder, but rec.s itself is not created,
    // so load starts from a missing file.
    void SetUp() override {
        dir_ = testsupport::makeTempDir("config");
        fs::create_directory(dir_ + "/refimg");
        path_ = dir_ + "/rec.s";
    }

    // Builds deterministic boxes: types cycle through the first three BoxType values, scales run
    // 0.25 to 2.0 in quarter steps (i = 9 gives 0.5), exact in two decimals, params are 0, 90, 180
    // or 270, and corners form a 100 by 50 rectangle shifted by i.
    ProductConfig product(const std::string& name, int boxCount) const {
        ProductConfig p;
        p.name = name;
        for (int i = 0; i < boxCount; ++i) {
            BoxConfig box;
            box.number = i + 1;
            box.type = static_cast<BoxType>(i % 3);
            box.scale = 0.25f * float(i % 8 + 1);
            box.param = (i % 4) * 90;
            box.points = {{i, 2 * i}, {i + 100, 2 * i}, {i + 100, 2 * i + 50}, {i, 2 * i + 50}};
            p.boxes.push_back(box);
            // Every fifth pattern is empty; the others carry '*', ';', ',' and two non-ASCII bytes
            // so separators inside patterns are exercised.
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
    // The size checks are ASSERTs so the loops never index past the shorter list; a failure
    // returns from this helper only.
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
    // The result is cut to fit the 8-byte buffer with its terminator, which leaves the 7
    // characters /a/long.
    store.configPath(buffer, sizeof buffer);
    EXPECT_STREQ("/a/long", buffer);
}

TEST_F(ConfigStoreTest, MissingFileGivesDefaults) {
    ConfigStore store(path_);
    // A missing file is not an error and load does not create it, as the last check confirms.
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
    EXPECT_TRUE(s.products.empty());
    // With no per-sheet keys, sheet 0 takes the global tcp port.
    const SheetConfig sheet = store.sheetConfig(0);
    EXPECT_EQ(6001, sheet.port);
    EXPECT_EQ(0, sheet.cameraIndex);
    EXPECT_EQ(0, sheet.productIndex);
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ConfigStoreTest, LoadReadsEveryKey) {
    // CRLF line ends are accepted, the space after result_dir= is kept in the value, pattern 41
    // decodes to A, and an empty box_1 gives a product with neither boxes nor patterns.
    ASSERT_TRUE(writePlain(path_,
                           "[log]\r\nlevel=5\r\n[capture]\r\ntype=1\r\nrate=12\r\n"
                           "[rec]\r\nmode=0\r\nocr=0\r\ndet=det m\r\nrec=rec m\r\ndict=dict.txt\r\n"
                           "fallback=1\r\nengine_order=1\r\nupca_as_ean13=1\r\nalign=1\r\n"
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
    ASSERT_EQ(2u, s.products.size());
    EXPECT_EQ("P0", s.products[0].name);
    ASSERT_EQ(1u, s.products[0].boxes.size());
    EXPECT_EQ(std::vector<std::string>{"A"}, s.products[0].patterns);
    EXPECT_EQ("P1", s.products[1].name);
    EXPECT_TRUE(s.products[1].boxes.empty());
    EXPECT_TRUE(s.products[1].patterns.empty());
}

TEST_F(ConfigStoreTest, AddProductReplacesByNameOrAppends) {
    ConfigStore store(path_);
    store.load();
    EXPECT_EQ(0, store.addProduct(product("alpha", 2)));
    EXPECT_EQ(0, store.addProduct(product("beta", 1)));
    // Re-adding alpha replaces it in place at index 0 with three boxes instead of appending.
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
    // Deleting an unknown name also returns 0.
    EXPECT_EQ(0, store.deleteProduct("nothing"));
    // count drops to 2 but product_2 stays on disk; load reads only up to count, so the stale key
    // is ignored.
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
    // Both files start with an unrelated [sys] key, an index key and a stale product_5, so the
    // comparison also covers keys outside the product list.
    const std::string existing = "[sys]\nautorun=1\n[boxs]\nindex_6001=2\nproduct_5=old\n";
    ASSERT_TRUE(writePlain(path_, existing));
    const std::string reference = dir_ + "/reference.s";
    ASSERT_TRUE(writePlain(reference, existing));

    ConfigStore store(path_);
    store.load();
    store.settings().products = {product("one", 3), product("two", 0), product("three", 6)};
    EXPECT_EQ(0, store.saveProducts());

    const auto& products = store.settings().products;
    // The reference is written with one profile call per key, in the order count, then product_n
    // and box_n for each product; the scrambled files must match byte for byte.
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
    // 50 products of 32 boxes give a file above 100 KiB.
    EXPECT_GT(fs::file_size(path_), 100u * 1024u);
    // Setters run after saveProducts must leave the products intact, as the reload shows.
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
    // Each of these equals its default, so no file appears.
    EXPECT_EQ(0, store.setAutorun(0));
    EXPECT_EQ(0, store.setRunbg(0));
    EXPECT_EQ(0, store.setSheetCount(1));
    EXPECT_EQ(0, store.setMode(1));
    EXPECT_FALSE(fs::exists(path_)) << "an unchanged value was written";

    EXPECT_EQ(0, store.setAutorun(1));
    EXPECT_EQ(0, store.setRunbg(1));
    EXPECT_EQ(0, store.setSheetCount(4));
    EXPECT_EQ(0, store.setMode(0));
    // Keys added later to [sys] are placed above earlier ones, and the new [rec] section follows a
    // blank line.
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
    // The parent directory does not exist; setters return -4 yet keep the new value in memory, and
    // the directory is not created.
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
    // The path is the folder of rec.s plus refimg/<name>.jpg with spaces kept; a missing image
    // loads as an empty Mat.
    EXPECT_EQ(dir_ + "/refimg/box A.jpg", store.refImagePath("box A"));
    EXPECT_TRUE(store.loadRefImage("box A").empty());

    cv::Mat image(60, 80, CV_8UC3, cv::Scalar(30, 120, 200));
    cv::rectangle(image, {10, 10}, {40, 40}, cv::Scalar(255, 255, 255), cv::FILLED);
    store.saveRefImage("box A", image);
    const cv::Mat read = store.loadRefImage("box A");
    ASSERT_EQ(image.size(), read.size());
    EXPECT_EQ(CV_8UC3, read.type());
    // JPEG is lossy, so the mean absolute difference per channel sample must stay below 4 rather
    // than be zero.
    EXPECT_LT(cv::norm(image, read, cv::NORM_L1) / double(image.total() * 3), 4.0);

    // A grey image is read back as three channels.
    store.saveRefImage("grey", cv::Mat(20, 20, CV_8UC1, cv::Scalar(90)));
    EXPECT_EQ(CV_8UC3, store.loadRefImage("grey").type());

    store.removeRefImage("box A");
    EXPECT_FALSE(fs::exists(dir_ + "/refimg/box A.jpg"));
    EXPECT_TRUE(store.loadRefImage("box A").empty());
    // Removing an image that was never saved is allowed.
    store.removeRefImage("never there");

    // Without a refimg directory nothing is written and nothing fails.
    ConfigStore elsewhere(testsupport::makeTempDir("norefimg") + "/rec.s");
    elsewhere.saveRefImage("p", image);
    EXPECT_TRUE(elsewhere.loadRefImage("p").empty());
}

}  // namespace

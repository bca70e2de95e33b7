#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigStore.h"
#include "ConfigTool.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// The scrambling of rec.s, written out here from the file format's
// description and not taken from the product code.
std::string scramble(std::string bytes) {
    static const char key[] = "8D87B6F1-2D9D-9D63-D5C4-54F91B3C0D72-6B9E3B75B7E3-6F28B1D9C047-Q";
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= key[i % 64];
    return bytes;
}

using Outcome = testsupport::ProgramOutcome;

Outcome runInProcess(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    Outcome outcome;
    outcome.code = ConfigTool::run(args, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

// Runs the installed binary with its own standard output and error captured.
Outcome runBinary(const std::vector<std::string>& args) {
    return testsupport::runProgram(std::string(TARNWICK_BIN_DIR) + "/tarnwick-config", args);
}

class ConfigToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::makeTempDir("tool");
        path_ = dir_ + "/rec.s";
    }
    std::string dir_;
    std::string path_;
};

TEST_F(ConfigToolTest, ReadsAFileScrambledByAnIndependentScrambler) {
    const std::string plain =
        "[tcp]\r\nport=6100\r\n[boxs]\r\ncount=1\r\nproduct_0=Bottle \xe4\xb8\xad\r\n";
    ASSERT_TRUE(writeFile(path_, scramble(plain)));
    const Outcome dumped = runBinary({"--file", path_, "dump"});
    EXPECT_EQ(0, dumped.code) << dumped.err;
    EXPECT_EQ(plain, dumped.out);
    const Outcome port = runBinary({"--file", path_, "get", "tcp", "port"});
    EXPECT_EQ(0, port.code);
    EXPECT_EQ("6100\n", port.out);
    EXPECT_EQ("Bottle \xe4\xb8\xad\n",
              runInProcess({"--file=" + path_, "get", "boxs", "product_0"}).out);
}

TEST_F(ConfigToolTest, SetWritesWhatTheKeyDecodes) {
    ASSERT_TRUE(writeFile(path_, scramble("[sys]\nautorun=0\n")));
    const Outcome set = runBinary({"--file", path_, "set", "sys", "runbg", "1"});
    EXPECT_EQ(0, set.code) << set.err;
    EXPECT_EQ(0, runBinary({"--file", path_, "set", "tcp", "sheet_0", " 6002"}).code);
    EXPECT_EQ("[sys]\nrunbg=1\nautorun=0\n\n[tcp]\nsheet_0= 6002\n", scramble(readFile(path_)));

    ConfigStore store(path_);
    store.load();
    EXPECT_EQ(1, store.settings().runbg);
    EXPECT_EQ(6002, store.sheetPort(0));
}

TEST_F(ConfigToolTest, NamesWithSurroundingSpacesMeanTheTrimmedNames) {
    ASSERT_TRUE(writeFile(path_, scramble("[tcp]\nport=6001\n")));
    EXPECT_EQ(0, runInProcess({"--file", path_, "set", " tcp ", "\tport ", "7000"}).code);
    EXPECT_EQ("[tcp]\nport=7000\n", scramble(readFile(path_)));
    EXPECT_EQ("7000\n", runInProcess({"--file", path_, "get", "tcp ", " port"}).out);
}

TEST_F(ConfigToolTest, GetOfAnAbsentKeyExitsWithOne) {
    ASSERT_TRUE(writeFile(path_, scramble("[sys]\nautorun=0\n")));
    const Outcome missingKey = runBinary({"--file", path_, "get", "sys", "runbg"});
    EXPECT_EQ(1, missingKey.code);
    EXPECT_EQ("", missingKey.out);
    EXPECT_NE("", missingKey.err);
    EXPECT_EQ(1, runInProcess({"--file", dir_ + "/none.s", "get", "sys", "autorun"}).code);
    const Outcome dumped = runInProcess({"--file", dir_ + "/none.s", "dump"});
    EXPECT_EQ(0, dumped.code);
    EXPECT_EQ("; " + dir_ +
                  "/none.s does not exist: the station starts on its defaults "
                  "(tarnwick-config dump --defaults lists them)\n",
              dumped.out);
}

TEST_F(ConfigToolTest, DefaultFileIsInTheApplicationDirectory) {
    const std::string appFile = testsupport::appDirectory() + "/rec.s";
    EXPECT_EQ(0, runBinary({"set", "log", "level", "4"}).code);
    EXPECT_EQ("[log]\nlevel=4\n", scramble(readFile(appFile)));
    EXPECT_EQ("4\n", runInProcess({"get", "log", "level"}).out);
    fs::remove(appFile);
}

TEST_F(ConfigToolTest, DecodeAndEncodeConvertWholeFiles) {
    std::string plain;
    for (int i = 0; i < 5000; ++i) plain += "[s" + std::to_string(i) + "]\nk=v\n";
    const std::string scrambledIn = dir_ + "/in.s";
    ASSERT_TRUE(writeFile(scrambledIn, scramble(plain)));
    EXPECT_EQ(0, runBinary({"decode", scrambledIn, dir_ + "/plain.ini"}).code);
    EXPECT_EQ(plain, readFile(dir_ + "/plain.ini"));
    EXPECT_EQ(0, runBinary({"encode", dir_ + "/plain.ini", dir_ + "/again.s"}).code);
    EXPECT_EQ(scramble(plain), readFile(dir_ + "/again.s"));

    const Outcome missing = runInProcess({"decode", dir_ + "/none", dir_ + "/out"});
    EXPECT_EQ(1, missing.code);
    EXPECT_FALSE(fs::exists(dir_ + "/out"));
    EXPECT_EQ(1, runInProcess({"encode", scrambledIn, dir_ + "/no/dir/out"}).code);
}

struct BadArguments {
    const char* name;
    std::vector<std::string> args;
};

class ConfigToolUsage : public ::testing::TestWithParam<BadArguments> {};

TEST_P(ConfigToolUsage, OneErrorLineAndTheUsage) {
    const Outcome outcome = runInProcess(GetParam().args);
    EXPECT_EQ(2, outcome.code);
    EXPECT_EQ("", outcome.out);
    const auto firstBreak = outcome.err.find('\n');
    ASSERT_NE(std::string::npos, firstBreak);
    EXPECT_EQ(0u, outcome.err.find("tarnwick-config: "));
    EXPECT_EQ(std::string(ConfigTool::usage()) + "\n", outcome.err.substr(firstBreak + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigToolUsage,
    ::testing::Values(BadArguments{"Nothing", {}}, BadArguments{"UnknownCommand", {"show"}},
                      BadArguments{"UnknownOption", {"--loud", "dump"}},
                      BadArguments{"FileWithoutPath", {"--file"}},
                      BadArguments{"EmptyFile", {"--file=", "dump"}},
                      BadArguments{"FileOnly", {"--file", "x.s"}},
                      BadArguments{"GetTooFew", {"get", "sys"}},
                      BadArguments{"SetTooMany", {"set", "a", "b", "c", "d"}},
                      BadArguments{"DumpWithOperand", {"dump", "x"}},
                      BadArguments{"DecodeOneFile", {"decode", "in"}},
                      BadArguments{"SetValueWithLineBreak", {"set", "s", "k", "a\n[x]"}},
                      BadArguments{"SetKeyWithEquals", {"set", "s", "k=1", "v"}},
                      BadArguments{"SetCommentKey", {"set", "s", ";k", "v"}},
                      BadArguments{"SetSectionWithBracket", {"set", "s]x", "k", "v"}},
                      BadArguments{"SetBlankSection", {"set", " ", "k", "v"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigToolBinary, BadArgumentsExitWithTwo) {
    const Outcome outcome = runBinary({"frobnicate"});
    EXPECT_EQ(2, outcome.code);
    EXPECT_NE(std::string::npos, outcome.err.find("unknown command frobnicate"));
    EXPECT_NE(std::string::npos, outcome.err.find("usage: tarnwick-config"));
    const Outcome help = runBinary({"--help"});
    EXPECT_EQ(0, help.code);
    EXPECT_EQ(0u, help.out.find(std::string(ConfigTool::usage()) + "\n"));
}

TEST(ConfigToolBinary, HelpShowsTheOptionalChoices) {
    const Outcome help = runBinary({"--help"});
    EXPECT_EQ(0, help.code);
    for (const char* key : {"rec fallback", "rec engine_order", "rec upca_as_ean13", "rec align"})
        EXPECT_NE(std::string::npos, help.out.find(key)) << key;
}

}  // namespace

namespace {

// Products and boxes defined with the tool's own commands.
class ConfigToolProducts : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::makeTempDir("products");
        path_ = dir_ + "/rec.s";
        ASSERT_EQ(0, run({"--create", "product", "add", "Label"}).code);
    }
    Outcome run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--config", path_});
        return runInProcess(args);
    }
    std::string dir_;
    std::string path_;
};

TEST_F(ConfigToolProducts, BuiltWithTheCommandsAsTheStationStoresIt) {
    const std::string photo = dir_ + "/photo.png";
    cv::Mat image(400, 600, CV_8UC3, cv::Scalar(10, 20, 30));
    image(cv::Rect(50, 40, 300, 200)).setTo(cv::Scalar(200, 100, 0));
    ASSERT_TRUE(cv::imwrite(photo, image));
    EXPECT_EQ(0, run({"box", "add", "Label", "--type", "reference", "--rect", "50,40,300,200",
                      "--reference-from", photo})
                     .code);
    EXPECT_EQ(0, run({"box", "add", "Label", "--type=barcode", "--rect=60,50,100,80", "--threshold",
                      "120", "--regex", "^SN[0-9]{4}*;,$"})
                     .code);
    EXPECT_EQ(0, run({"box", "add", "Label", "--type", "ocr", "--rect", "200,50,120,40",
                      "--rotation", "90", "--scale", "1.5", "--regex", "LOT \\d+"})
                     .code);
    EXPECT_EQ(0, run({"box", "add", "Label", "--type", "barcode", "--rect", "100,100,40,20",
                      "--angle", "90"})
                     .code);

    // The same product written by the station's own store.
    const std::string expectedPath = dir_ + "/expected.s";
    {
        ConfigStore store(expectedPath);
        store.load();
        ProductConfig product;
        product.name = "Label";
        ASSERT_EQ(store.addProduct(product), 0);
        BoxConfig reference;
        reference.number = 1;
        reference.type = BOX_REFIMG;
        reference.points = {{50, 40}, {350, 40}, {350, 240}, {50, 240}};
        BoxConfig barcode;
        barcode.number = 2;
        barcode.param = 120;
        barcode.points = {{60, 50}, {160, 50}, {160, 130}, {60, 130}};
        BoxConfig text;
        text.number = 3;
        text.type = BOX_OCR;
        text.param = 90;
        text.scale = 1.5f;
        text.points = {{200, 50}, {320, 50}, {320, 90}, {200, 90}};
        BoxConfig turned;
        turned.number = 4;
        // Turned a quarter about its centre (120, 110): clockwise on screen.
        turned.points = {{130, 90}, {130, 130}, {110, 130}, {110, 90}};
        product.boxes = {reference, barcode, text, turned};
        product.patterns = {"", "^SN[0-9]{4}*;,$", "LOT \\d+", ""};
        ASSERT_EQ(store.addProduct(product), 0);
    }
    EXPECT_EQ(scramble(readFile(expectedPath)), scramble(readFile(path_)));

    // The reference image is the box's region of the photo.
    const cv::Mat stored = cv::imread(dir_ + "/refimg/Label.jpg");
    ASSERT_EQ(stored.size(), cv::Size(300, 200));
    const cv::Vec3b centre = stored.at<cv::Vec3b>(100, 150);
    EXPECT_NEAR(centre[0], 200, 6);
    EXPECT_NEAR(centre[2], 0, 6);

    const Outcome listed = run({"box", "list", "Label"});
    EXPECT_EQ(listed.out,
              "box 1  type=reference  rect=50,40,300,200  scale=1.00\n"
              "box 2  type=barcode  rect=60,50,100,80  scale=1.00  threshold=120  "
              "regex=\"^SN[0-9]{4}*;,$\"\n"
              "box 3  type=ocr  rect=200,50,120,40  scale=1.50  rotation=90  regex=\"LOT \\\\d+\"\n"
              "box 4  type=barcode  corners=130,90 130,130 110,130 110,90  scale=1.00  "
              "threshold=0  regex=\"\"\n");

    // Deleting box 2 renumbers the rest, as the box editor does.
    EXPECT_EQ(0, run({"box", "delete", "Label", "2"}).code);
    EXPECT_EQ(0, run({"box", "set", "Label", "2", "--regex", "^LOT"}).code);
    ConfigStore store(path_);
    store.load();
    const ProductConfig& product = store.settings().products.at(0);
    ASSERT_EQ(product.boxes.size(), 3u);
    EXPECT_EQ(product.boxes[1].number, 2);
    EXPECT_EQ(product.boxes[1].type, BOX_OCR);
    EXPECT_EQ(product.patterns[1], "^LOT");
    EXPECT_EQ(product.boxes[2].number, 3);

    // Deleting the reference box removes its image.
    EXPECT_EQ(0, run({"box", "delete", "Label", "1"}).code);
    EXPECT_FALSE(fs::exists(dir_ + "/refimg/Label.jpg"));
    EXPECT_EQ("Label\n", run({"product", "list"}).out);
    EXPECT_EQ(0, run({"product", "delete", "Label"}).code);
    EXPECT_EQ("", run({"product", "list"}).out);
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* message;
};

class ConfigToolRefuses : public ConfigToolProducts,
                          public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ConfigToolRefuses, WithItsMessageAndTheFileUntouched) {
    ASSERT_EQ(0, run({"box", "add", "Label", "--type", "reference", "--rect", "0,0,50,50"}).code);
    const std::string before = readFile(path_);
    const Outcome outcome = run(GetParam().args);
    EXPECT_EQ(GetParam().code, outcome.code) << outcome.err;
    EXPECT_EQ("tarnwick-config: " + std::string(GetParam().message) + "\n", outcome.err);
    EXPECT_EQ("", outcome.out);
    EXPECT_EQ(before, readFile(path_));
}

INSTANTIATE_TEST_SUITE_P(
    Values, ConfigToolRefuses,
    ::testing::Values(
        RefusedCase{"NotANumber",
                    {"set", "rec", "fallback", "banana"},
                    2,
                    "[rec] fallback must be a whole number from 0 to 1, not 'banana'"},
        RefusedCase{"OutOfRange",
                    {"set", "tcp", "port", "70000"},
                    2,
                    "[tcp] port must be a whole number from 1 to 65535, not '70000'"},
        RefusedCase{"UnknownSection",
                    {"set", "nosuchsection", "foo", "1"},
                    2,
                    "unknown section [nosuchsection] (--force writes it anyway)"},
        RefusedCase{"UnknownKey",
                    {"set", "rec", "colour", "1"},
                    2,
                    "unknown key colour in section [rec] (--force writes it anyway)"},
        RefusedCase{"GarbageBoxList",
                    {"set", "boxs", "box_0", "garbage"},
                    2,
                    "[boxs] box_0: a box record must end with ';'"},
        RefusedCase{
            "RegexThatDoesNotCompile",
            {"box", "add", "Label", "--type", "barcode", "--rect", "1,1,9,9", "--regex", "^SN[0-9"},
            2,
            "regular expression '^SN[0-9' does not compile (ECMAScript grammar): "
            "Unexpected character within '[...]' in regular expression"},
        RefusedCase{
            "InlineFlags",
            {"box", "add", "Label", "--type", "ocr", "--rect", "1,1,9,9", "--regex", "(?i)lot"},
            2,
            "regular expression '(?i)lot' does not compile (ECMAScript grammar; inline "
            "flags such as (?i) are not part of it): Invalid '(?...)' zero-width assertion "
            "in regular expression"},
        RefusedCase{
            "ThresholdBelowZero",
            {"box", "add", "Label", "--type", "barcode", "--rect", "1,1,9,9", "--threshold", "-5"},
            2,
            "--threshold must be a whole number from 0 to 255, not '-5'"},
        RefusedCase{
            "ScaleAboveFour",
            {"box", "add", "Label", "--type", "barcode", "--rect", "1,1,9,9", "--scale", "4.5"},
            2,
            "--scale must be a number from 0.25 to 4, not '4.5'"},
        RefusedCase{
            "RotationNotAQuarter",
            {"box", "add", "Label", "--type", "ocr", "--rect", "1,1,9,9", "--rotation", "45"},
            2,
            "--rotation must be 0, 90, 180 or 270, not '45'"},
        RefusedCase{
            "ThresholdOnAnOcrBox",
            {"box", "add", "Label", "--type", "ocr", "--rect", "1,1,9,9", "--threshold", "9"},
            2,
            "--threshold applies to barcode boxes"},
        RefusedCase{"SecondReferenceBox",
                    {"box", "add", "Label", "--type", "reference", "--rect", "1,1,9,9"},
                    2,
                    "product 'Label' has a reference box already (box 1)"},
        RefusedCase{"RectWithThreeNumbers",
                    {"box", "add", "Label", "--type", "ocr", "--rect", "1,1,9"},
                    2,
                    "--rect must be X,Y,W,H, not '1,1,9'"},
        RefusedCase{"RectBeyondTheLimit",
                    {"box", "add", "Label", "--type", "ocr", "--rect", "99990,1,20,9"},
                    2,
                    "--rect must lie within 0 to 100000 pixels"},
        RefusedCase{"UnknownType",
                    {"box", "add", "Label", "--type", "circle", "--rect", "1,1,9,9"},
                    2,
                    "--type must be barcode, ocr or reference, not 'circle'"},
        RefusedCase{"ProductThatExists",
                    {"product", "add", "Label"},
                    2,
                    "a product named 'Label' exists already"},
        RefusedCase{
            "NoSuchBox", {"box", "delete", "Label", "7"}, 1, "product 'Label' has no box 7"},
        RefusedCase{"ThresholdAndRotation",
                    {"box", "set", "Label", "1", "--threshold", "1", "--rotation", "90"},
                    2,
                    "--threshold and --rotation exclude each other"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigToolProducts, ThirtyTwoBoxesAtMost) {
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(0, run({"box", "add", "Label", "--type", "barcode", "--rect",
                          std::to_string(i * 10) + ",0,9,9"})
                         .code);
    const Outcome outcome =
        run({"box", "add", "Label", "--type", "barcode", "--rect", "400,0,9,9"});
    EXPECT_EQ(2, outcome.code);
    EXPECT_EQ("tarnwick-config: a product has 32 boxes at most\n", outcome.err);
}

TEST_F(ConfigToolProducts, UnknownProductNamesTheProductsThereAre) {
    const Outcome outcome = run({"box", "list", "Nope"});
    EXPECT_EQ(1, outcome.code);
    EXPECT_EQ("tarnwick-config: no product named 'Nope' in " + path_ + " (products: 'Label')\n",
              outcome.err);
}

TEST_F(ConfigToolProducts, ForceWritesAnUnknownKey) {
    EXPECT_EQ(0, run({"--force", "set", "custom", "note", "kept"}).code);
    EXPECT_EQ("kept\n", run({"get", "custom", "note"}).out);
}

TEST_F(ConfigToolTest, APlainTextFileIsRefusedAndLeftUntouched) {
    const std::string plain = "[rec]\nmode=0\n";
    ASSERT_TRUE(writeFile(path_, plain));
    const std::string message = "tarnwick-config: " + path_ +
                                ": not a station configuration file (plain text? see encode)\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"dump"},
                                                 {"get", "rec", "mode"},
                                                 {"set", "rec", "mode", "1"},
                                                 {"product", "add", "X"},
                                                 {"box", "list", "X"}}) {
        std::vector<std::string> full = {"--config", path_};
        full.insert(full.end(), args.begin(), args.end());
        const Outcome outcome = runInProcess(full);
        EXPECT_EQ(1, outcome.code) << args[0];
        EXPECT_EQ(message, outcome.err) << args[0];
        EXPECT_EQ("", outcome.out) << args[0];
    }
    EXPECT_EQ(plain, readFile(path_));
    // encode turns it into one; decode and encode refuse the wrong kind.
    EXPECT_EQ(0, runInProcess({"encode", path_, dir_ + "/rec2.s"}).code);
    EXPECT_EQ(1, runInProcess({"encode", dir_ + "/rec2.s", dir_ + "/again.s"}).code);
    EXPECT_EQ(1, runInProcess({"decode", path_, dir_ + "/plain.ini"}).code);
    EXPECT_FALSE(fs::exists(dir_ + "/again.s"));
    EXPECT_FALSE(fs::exists(dir_ + "/plain.ini"));
    EXPECT_EQ("0\n", runInProcess({"--config", dir_ + "/rec2.s", "get", "rec", "mode"}).out);
}

TEST_F(ConfigToolTest, ANewFileOnlyWhereTheStationLooksOrWithCreate) {
    const std::string typo = dir_ + "/rec.ss";
    const Outcome refusedSet = runInProcess({"--config", typo, "set", "rec", "mode", "0"});
    EXPECT_EQ(1, refusedSet.code);
    EXPECT_EQ("tarnwick-config: " + typo + " is missing (--create makes a new one)\n",
              refusedSet.err);
    EXPECT_FALSE(fs::exists(typo));
    const Outcome missingGet = runInProcess({"--config", typo, "get", "rec", "mode"});
    EXPECT_EQ("tarnwick-config: " + typo + " is missing\n", missingGet.err);
    EXPECT_EQ(0, runInProcess({"--config", typo, "--create", "set", "rec", "mode", "0"}).code);
    EXPECT_EQ("0\n", runInProcess({"--config", typo, "get", "rec", "mode"}).out);
}

TEST_F(ConfigToolTest, DefaultsListEveryKeyTheStationReads) {
    const Outcome outcome = runInProcess({"dump", "--defaults"});
    EXPECT_EQ(0, outcome.code);
    for (const char* line : {"[log]\n",          "level=3\n",
                             "[capture]\n",      "type=2\n",
                             "rate=30\n",        "max_pixels=50000000\n",
                             "mode=1\n",         "ocr=1\n",
                             "det=d\n",          "rec=r\n",
                             "dict=k.txt\n",     "fallback=0\n",
                             "engine_order=0\n", "align=0\n",
                             "img_dir=\n",       "result_dir=\n",
                             "port=6001\n",      "count=0\n",
                             "sheetcount=1\n",   "autorun=0\n",
                             "runbg=0\n",        "; 0 to 1; 1 scanning"})
        EXPECT_NE(std::string::npos, outcome.out.find(line)) << line;
    // The listing is itself a configuration text that encode takes.
    ASSERT_TRUE(writeFile(dir_ + "/defaults.ini", outcome.out));
    EXPECT_EQ(0, runInProcess({"encode", dir_ + "/defaults.ini", path_}).code);
    ConfigStore store(path_);
    store.load();
    EXPECT_EQ(store.settings().maxPixels, 50000000);
    EXPECT_EQ(store.settings().port, 6001);
}

TEST(ConfigToolBinary, VersionAndEveryOptionInTheHelp) {
    const Outcome version = runBinary({"--version"});
    EXPECT_EQ(0, version.code);
    EXPECT_EQ(std::string("tarnwick-config ") + TARNWICK_VERSION + "\n", version.out);
    const Outcome help = runBinary({"--help"});
    for (const char* option :
         {"--config", "--file", "--create", "--force", "--defaults", "--type", "--rect", "--angle",
          "--scale", "--threshold", "--rotation", "--regex", "--reference-from", "--max-pixels",
          "--help", "--version", "product list", "box add"})
        EXPECT_NE(std::string::npos, help.out.find(option)) << option;
}

}  // namespace

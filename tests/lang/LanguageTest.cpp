/*
 * Tests the language module end to end against files in the test app directory: init_multi_lang
 * reads language.ini (count, current, langN and pathN under [language]) and then the current
 * language's translation file, tr looks texts up, and setCurrentLanguage rewrites the ini. Each
 * test writes the ini and translation files first, then calls init_multi_lang, and only after that
 * queries languageList, currentLanguage, tr or translationCount. The LanguageTest fixture frees
 * the translations and deletes the ini after every test, so loaded pairs and the current choice do
 * not carry over into the next test. parseTranslationLine is also tested on its own, one line at a
 * time. Two tests use the layout script and the language files shipped in the source tree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Language.h"
#include "Log.h"
#include "TestSupport.h"

namespace {

// The directory that language.ini and the relative lang/ paths resolve against in these tests.
const std::string& home() {
    return testsupport::appDirectory();
}

// A successful stat is taken to mean the file exists; the tests use it to prove setCurrentLanguage
// wrote no ini.
bool fileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

void writeIni(const std::string& content) {
    ASSERT_TRUE(testsupport::writeFile(home() + "/language.ini", content));
}

// Two languages, the second current, with the given translation file text.
void installLanguage(const std::string& translations) {
    // Entry 0 points at an empty en.txt and entry 1 (current=1) at test.txt, so init_multi_lang
    // loads the given text as the active translations.
    writeIni(
        "[language]\ncount=2\ncurrent=1\nlang0=English\npath0=lang/en.txt\n"
        "lang1=Test\npath1=lang/test.txt\n");
    // The old test.txt is deleted before the new one is written, and mkdir's result is ignored
    // because lang/ may already exist from an earlier test.
    std::remove((home() + "/lang/test.txt").c_str());
    mkdir((home() + "/lang").c_str(), 0755);
    ASSERT_TRUE(testsupport::writeFile(home() + "/lang/en.txt", ""));
    ASSERT_TRUE(testsupport::writeFile(home() + "/lang/test.txt", translations));
}

// After every test, TearDown frees the loaded pairs and deletes the ini, so each test starts with
// no translations and no language.ini.
class LanguageTest : public ::testing::Test {
protected:
    void TearDown() override {
        freeTranslations();
        std::remove(languageIniPath().c_str());
    }
};

}  // namespace

// One ini text and the code init_multi_lang must return for it: -1 when the file is missing or
// count is absent or zero, -2 when current is absent or outside 0..count-1, -3 when some pathN is
// absent or empty, -4 when some langN is absent or empty, and 0 when the ini is complete.
struct InitCase {
    const char* name;
    const char* ini;  // nullptr: no language.ini at all
    int result;
};

class InitMultiLang : public LanguageTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitMultiLang, ResultCodes) {
    // The ini is deleted first so the "no file" case really has none; en.txt at the top of home is
    // what path0=en.txt resolves to in the complete case.
    std::remove(languageIniPath().c_str());
    if (GetParam().ini) writeIni(GetParam().ini);
    ASSERT_TRUE(testsupport::writeFile(home() + "/en.txt", "\"Quit\" = \"Quit\"\n"));
    EXPECT_EQ(init_multi_lang(), GetParam().result) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, InitMultiLang,
    ::testing::Values(
        InitCase{"no file", nullptr, -1},
        InitCase{"count zero", "[language]\ncount=0\ncurrent=0\n", -1},
        InitCase{"count missing", "[language]\ncurrent=0\nlang0=E\npath0=en.txt\n", -1},
        InitCase{"current missing", "[language]\ncount=1\nlang0=E\npath0=en.txt\n", -2},
        InitCase{"current negative", "[language]\ncount=1\ncurrent=-1\nlang0=E\npath0=en.txt\n",
                 -2},
        InitCase{"current too large", "[language]\ncount=1\ncurrent=1\nlang0=E\npath0=en.txt\n",
                 -2},
        InitCase{"path missing", "[language]\ncount=2\ncurrent=0\nlang0=E\npath0=en.txt\nlang1=F\n",
                 -3},
        InitCase{"path empty", "[language]\ncount=1\ncurrent=0\nlang0=E\npath0=\n", -3},
        InitCase{"lang missing", "[language]\ncount=2\ncurrent=0\nlang0=E\npath0=en.txt\npath1=f\n",
                 -4},
        InitCase{"lang empty", "[language]\ncount=1\ncurrent=0\nlang0=\npath0=en.txt\n", -4},
        InitCase{"complete", "[language]\ncount=1\ncurrent=0\nlang0=E\npath0=en.txt\n", 0}),
    [](const auto& info) {
        // gtest parameter names may hold only letters, digits and underscores, so spaces in the
        // case names become underscores, e.g. "count zero" becomes count_zero.
        std::string name = info.param.name;
        for (char& c : name) {
            if (c == ' ') c = '_';
        }
        return name;
    });

TEST_F(LanguageTest, ReadsListAndTranslates) {
    // Each line of this file probes one rule. Of the twelve lines only five give pairs: Quit, Say
    // "hi", Two Lines, Later and Indented. The repeated Later key replaces its first value instead
    // of adding a pair, which is why translationCount is 5.
    installLanguage(
        "// comment \"Quit\" = \"wrong\"\n"
        "\"Quit\" = \"Beenden\"\n"
        "\"Say \\\"hi\\\"\" = \"Sag \\\"hallo\\\"\"\n"
        "\"Prompt\" \"Hinweis\"\n"
        "\"Two\\nLines\" = \"Zwei\\nZeilen\\r\\\\\\t.\"\n"
        "\"Empty\" = \"\"\n"
        "\"\" = \"no key\"\n"
        "\"Open\" = \"unterminated\n"
        "x\n"
        "\"Later\" = \"first\"\n"
        "\"Later\" = \"second\"\n"
        "  \"Indented\"   =   \"ok\"   trailing\n");
    ASSERT_EQ(init_multi_lang(), 0);
    ASSERT_EQ(languageList().size(), 2u);
    EXPECT_EQ(languageList()[0].name, "English");
    EXPECT_EQ(languageList()[1].name, "Test");
    EXPECT_EQ(languageList()[1].path, "lang/test.txt");
    EXPECT_EQ(currentLanguage(), 1);

    EXPECT_STREQ(tr("Quit"), "Beenden");
    EXPECT_STREQ(tr("Say \"hi\""), "Sag \"hallo\"");
    EXPECT_STREQ(tr("Two\nLines"), "Zwei\nZeilen\r\\ .");
    // When two lines share a key, the later line wins.
    EXPECT_STREQ(tr("Later"), "second");
    EXPECT_STREQ(tr("Indented"), "ok");
    EXPECT_EQ(translationCount(), 5u);
    // Lines without "=", with an empty key or value, or unterminated are skipped.
    const char* prompt = "Prompt";
    // This compares pointers: an untranslated text comes back as the very pointer that was passed
    // in.
    EXPECT_EQ(tr(prompt), prompt);
    EXPECT_STREQ(tr("Empty"), "Empty");
    EXPECT_STREQ(tr("Open"), "Open");
    // Lookups are exact and case-sensitive.
    EXPECT_STREQ(tr("quit"), "quit");
    EXPECT_STREQ(tr("Quit "), "Quit ");
    // A null key gives null back.
    EXPECT_EQ(tr(nullptr), nullptr);

    // Freeing empties the table, after which tr returns its argument for every key, including keys
    // that had a translation.
    freeTranslations();
    EXPECT_EQ(translationCount(), 0u);
    EXPECT_STREQ(tr("Quit"), "Quit");
}

// One input line and whether parseTranslationLine accepts it; key and value are checked only when
// it does.
struct LineCase {
    const char* name;
    const char* line;
    bool parsed;
    const char* key;
    const char* value;
};

class TranslationLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TranslationLine, Rules) {
    const LineCase& c = GetParam();
    // Key and value start non-empty, so an accepted parse must overwrite them with the expected
    // text.
    std::string key = "unchanged", value = "unchanged";
    EXPECT_EQ(parseTranslationLine(c.line, key, value), c.parsed) << c.name;
    if (c.parsed) {
        EXPECT_EQ(key, c.key) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

// Only a "//" in the first column marks a comment, so a comment led by a blank still parses, and
// text before the first quote is passed over. The '=' must follow the key's closing quote, and
// both two-character lines are refused. Unknown escapes such as \x become a space, as \t does, so
// \n\r\t\x reads as newline, CR and two spaces. UTF-8 bytes pass through, and anything after the
// value's closing quote is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranslationLine,
    ::testing::Values(
        LineCase{"plain", "\"Quit\" = \"Q\"\n", true, "Quit", "Q"},
        LineCase{"no line end", "\"a\"=\"b\"", true, "a", "b"},
        LineCase{"short", "\"\n", false, "", ""}, LineCase{"two characters", "ab", false, "", ""},
        LineCase{"comment", "//\"a\" = \"b\"\n", false, "", ""},
        LineCase{"comment after blank is a line", " //\"a\" = \"b\"\n", true, "a", "b"},
        LineCase{"no equals", "\"a\" \"b\"\n", false, "", ""},
        LineCase{"equals inside key", "\"a=b\" \"c\"\n", false, "", ""},
        LineCase{"no opening quote", "a = b\n", false, "", ""},
        LineCase{"key unterminated", "\"a = b\n", false, "", ""},
        LineCase{"value unterminated", "\"a\" = \"b\n", false, "", ""},
        LineCase{"empty key", "\"\" = \"b\"\n", false, "", ""},
        LineCase{"empty value", "\"a\" = \"\"\n", false, "", ""},
        LineCase{"escaped quotes", "\"\\\"a\\\"\" = \"\\\"\"\n", true, "\"a\"", "\""},
        LineCase{"escapes", "\"a\\\\b\" = \"\\n\\r\\t\\x\"\n", true, "a\\b", "\n\r  "},
        LineCase{"utf-8", "\"Quit\" = \"退出\"\n", true, "Quit", "退出"},
        LineCase{"text after value ignored", "\"a\" = \"b\" \"c\"\n", true, "a", "b"}),
    [](const auto& info) {
        // The same renaming as above, but '-' also becomes '_' so that "utf-8" is a valid name.
        std::string name = info.param.name;
        for (char& c : name) {
            if (c == ' ' || c == '-') c = '_';
        }
        return name;
    });

TEST_F(LanguageTest, LongLinesAreReadInPiecesOf1023) {
    // The first piece holds an unterminated value and is skipped; the
    // remainder beyond 1023 characters is a line of its own.
    std::string line = "\"Long\" = \"";
    // The first line is built to exactly 1023 characters: the 10 of "Long" = " plus 1013 x's. The
    // Piece pair follows with no line break, so the first piece ends inside the Long value and the
    // rest is read as a fresh line.
    line += std::string(1023 - line.size(), 'x');
    line += "\"Piece\" = \"Stueck\"\n";
    installLanguage(line + "\"Quit\" = \"Ende\"\n");
    ASSERT_EQ(init_multi_lang(), 0);
    EXPECT_STREQ(tr("Long"), "Long");
    EXPECT_STREQ(tr("Piece"), "Stueck");
    EXPECT_STREQ(tr("Quit"), "Ende");
}

TEST_F(LanguageTest, MissingTranslationFileLeavesEnglishAndWarns) {
    // With lang/test.txt gone, init still returns 0 and loads no pairs. Logging goes to a temp
    // file only for the init call and is switched off with nullptr before the log is read. The
    // entry must carry the WARNN and LANG tags and the missing path.
    installLanguage("\"Quit\" = \"Beenden\"\n");
    std::remove((home() + "/lang/test.txt").c_str());
    const std::string logPath = testsupport::makeTempDir("langlog") + "/rec.log";
    setLogFile(logPath.c_str());
    EXPECT_EQ(init_multi_lang(), 0);
    setLogFile(nullptr);
    EXPECT_EQ(translationCount(), 0u);
    EXPECT_STREQ(tr("Quit"), "Quit");
    const std::string log = testsupport::readFile(logPath);
    EXPECT_NE(log.find(":WARNN:LANG:"), std::string::npos) << log;
    EXPECT_NE(log.find("lang/test.txt"), std::string::npos) << log;
}

TEST_F(LanguageTest, SetCurrentLanguageWritesOnlyOnChange) {
    installLanguage("");
    ASSERT_EQ(init_multi_lang(), 0);
    const std::string ini = languageIniPath();

    // Choosing the current language writes nothing: a removed file stays away.
    std::remove(ini.c_str());
    setCurrentLanguage(1);
    EXPECT_FALSE(fileExists(ini));
    // An index outside the list is refused; it would fail the next start.
    setCurrentLanguage(2);
    setCurrentLanguage(-1);
    EXPECT_FALSE(fileExists(ini));
    EXPECT_EQ(currentLanguage(), 1);

    // The ini was deleted above, so it is laid out again before the change that must write it.
    installLanguage("");
    ASSERT_EQ(init_multi_lang(), 0);
    setCurrentLanguage(0);
    EXPECT_EQ(currentLanguage(), 0);
    const std::string written = testsupport::readFile(ini);
    // The rewritten ini keeps the whole language list, not only the new current index, and a fresh
    // init reads the choice back.
    EXPECT_NE(written.find("current=0\n"), std::string::npos) << written;
    EXPECT_NE(written.find("lang1=Test\n"), std::string::npos) << written;
    EXPECT_EQ(init_multi_lang(), 0);
    EXPECT_EQ(currentLanguage(), 0);
}

// The languages shipped beside the program, laid out by the set-up script.
class ShippedLanguages : public LanguageTest {
protected:
    // A preprocessor macro that holds the path of the source tree.
    static std::string source() { return TARNWICK_SOURCE_DIR; }
};

TEST_F(ShippedLanguages, LayoutInstallsAndKeepsOperatorChoice) {
    // The script runs twice in a fresh temp dir, and only its exit status counts, since its output
    // is discarded. The first run must create language.ini with both languages and copy both
    // translation files. After an operator choice of current=1 is written, the second run must
    // leave the ini exactly as it was.
    const std::string appDir = testsupport::makeTempDir("layout");
    const std::string command =
        "bash '" + source() + "/scripts/layout-appdir.sh' '" + appDir + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string ini = testsupport::readFile(appDir + "/language.ini");
    EXPECT_NE(ini.find("lang0=English"), std::string::npos);
    EXPECT_NE(ini.find("lang1=简体中文"), std::string::npos);
    EXPECT_TRUE(fileExists(appDir + "/lang/en.txt"));
    EXPECT_TRUE(fileExists(appDir + "/lang/zh_CN.txt"));

    const std::string chosen =
        "[language]\ncount=2\ncurrent=1\nlang0=English\npath0=lang/en.txt\n"
        "lang1=简体中文\npath1=lang/zh_CN.txt\n";
    ASSERT_TRUE(testsupport::writeFile(appDir + "/language.ini", chosen));
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(testsupport::readFile(appDir + "/language.ini"), chosen);
}

TEST_F(ShippedLanguages, ChineseTranslatesEveryOperatorText) {
    // The shipped ini and both translation files are copied into the app directory. The shipped
    // ini starts on entry 0, which loads no pairs. setCurrentLanguage(1) then writes the choice,
    // and a second init loads the Chinese file, after which every listed user-facing text must
    // come back different from its English key.
    const std::string lang = source() + "/res/lang";
    ASSERT_TRUE(testsupport::writeFile(home() + "/language.ini",
                                       testsupport::readFile(lang + "/language.ini")));
    mkdir((home() + "/lang").c_str(), 0755);
    for (const char* file : {"en.txt", "zh_CN.txt"}) {
        ASSERT_TRUE(testsupport::writeFile(home() + "/lang/" + file,
                                           testsupport::readFile(lang + "/" + file)));
    }
    ASSERT_EQ(init_multi_lang(), 0);
    ASSERT_EQ(languageList().size(), 2u);
    EXPECT_EQ(languageList()[0].name, "English");
    EXPECT_EQ(languageList()[1].name, "简体中文");
    EXPECT_EQ(currentLanguage(), 0);
    EXPECT_EQ(translationCount(), 0u);  // English needs no pairs

    setCurrentLanguage(1);
    ASSERT_EQ(init_multi_lang(), 0);
    const std::vector<const char*> texts = {
        "Auto run when program startup",
        "Export configuration",
        "Import configuration",
        "Lock system",
        "Unlock system",
        "Run in the background",
        "Language",
        "About",
        "Quit",
        "Camera",
        "TCP Port",
        "System Password",
        "Password",
        "Invalid password",
        "Configuration",
        "Warning",
        "Warning,system configuration will be overwritten and program will automatically "
        "restart.",
        "Language has changed. Want to restart the application?",
        "  Run  ",
        "Stop Run",
        "USB Camera",
        "Snapshot",
        "Auto Scan",
        "Scan",
        "Delete Product",
        "Add Product",
        "Product",
        "Product Name",
        "Scale Factor",
        "Prepose Threshold",
        "Rotation Angle",
        "Regular Expression",
        "Delete All Boxs",
        "Delete Box",
        "Box Type",
        "Barcode",
        "OCR",
        "Reference Image",
        "Version:",
        "Prompt",
        "No USB camera found",
        "Camera is occupied",
        "Invalid USB camera index",
        "Failed to run",
        "Product is being used by other sheet",
        "Product name cannot be empty",
        "Product name already exists",
        "Number",
        "Barcode Content",
        "Text Content",
        "Match",
        "Yes",
        "No",
        "Empty",
        "No image",
        "OK",
        "Cancel",
        "Tarnwick machine vision",
        "Support: see README.md, section Support"};
    // STRNE only proves that a translation exists and differs from the key; the one exact value
    // checked is the one for Quit.
    for (const char* text : texts) EXPECT_STRNE(tr(text), text) << text;
    EXPECT_STREQ(tr("Quit"), "退出");
}

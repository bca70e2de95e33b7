// The command line every tool and benchmark shares: the parsing rules, the
// words of its errors, and every program answering --help and --version.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ToolRunner.h"

namespace {

// --file is a second name for --config: the two set the same value and count as the same option.
CommandLine sample() {
    CommandLine line("prog");
    line.option("--config", "PATH", "configuration", "--file");
    line.option("--count", "N", "how many");
    line.flag("--json", "JSON output");
    line.flag("--csv", "CSV output");
    return line;
}

TEST(CommandLine, ValuesWithEqualsOrSeparateAndOperandsAnywhere) {
    CommandLine line = sample();
    std::string error;
    // Options and operands may come in any order, and a separate value may begin with a dash, as
    // "-3" does. After "--", every word is an operand, so "--csv" is not taken as the flag.
    ASSERT_TRUE(
        line.parse({"a", "--config=x.s", "b", "--count", "-3", "--json", "--", "--csv"}, error))
        << error;
    EXPECT_EQ(line.value("--config"), "x.s");
    EXPECT_EQ(line.value("--count"), "-3");
    EXPECT_TRUE(line.has("--json"));
    EXPECT_FALSE(line.has("--csv"));
    EXPECT_EQ(line.operands(), (std::vector<std::string>{"a", "b", "--csv"}));
    // Parsing again on the same object starts from scratch: --file sets --config here without the
    // "given twice" error.
    ASSERT_TRUE(line.parse({"--file", "y.s"}, error));
    EXPECT_EQ(line.value("--config"), "y.s");
}

TEST(CommandLine, ErrorsInTheSameWords) {
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus=1"}, "unknown option --bogus"},
        {{"--count"}, "option --count needs a value"},
        {{"--count="}, "option --count needs a value"},
        {{"--json=yes"}, "option --json takes no value"},
        {{"--count", "1", "--count", "2"}, "option --count given twice"},
        {{"--config", "a", "--file", "b"}, "option --config given twice"},
    };
    // Each case gets a fresh parser, so no case sees state from an earlier one. Errors always name
    // the option by its main name, even when its second name was used.
    for (const auto& c : cases) {
        CommandLine line = sample();
        std::string error;
        EXPECT_FALSE(line.parse(c.args, error)) << testing::PrintToString(c.args);
        EXPECT_EQ(error, c.error);
    }
    CommandLine line = sample();
    std::string error;
    ASSERT_TRUE(line.parse({"--json", "--csv"}, error));
    EXPECT_FALSE(line.exclusive({"--json", "--csv"}, error));
    EXPECT_EQ(error, "--json and --csv exclude each other");
}

TEST(CommandLine, NumbersWithinTheirRange) {
    long long whole = 7;
    double decimal = 1.0;
    std::string error;
    // A leading '+' is accepted. Empty text, values out of range, fractions, trailing characters,
    // a leading space and values too large for the type are all refused, each with the same
    // message.
    EXPECT_TRUE(parseWholeNumber("--n", "+12", 0, 20, whole, error));
    EXPECT_EQ(whole, 12);
    for (const char* text : {"", "21", "-1", "1.5", "12abc", " 3", "99999999999999999999"}) {
        EXPECT_FALSE(parseWholeNumber("--n", text, 0, 20, whole, error)) << text;
        EXPECT_EQ(error,
                  "--n must be a whole number from 0 to 20, not '" + std::string(text) + "'");
    }
    // The bounds are inclusive, so 0.25 itself is accepted. nan, inf and a decimal comma are
    // refused.
    EXPECT_TRUE(parseDecimal("--scale", "0.25", 0.25, 4, decimal, error));
    EXPECT_EQ(decimal, 0.25);
    for (const char* text : {"0.2", "4.01", "nan", "1,5", "inf"}) {
        EXPECT_FALSE(parseDecimal("--scale", text, 0.25, 4, decimal, error)) << text;
        EXPECT_EQ(error,
                  "--scale must be a number from 0.25 to 4, not '" + std::string(text) + "'");
    }
}

// Every program: --help exits 0 on standard output, --version names it, an
// unknown option exits 2 with the same words.
TEST(CommandLine, EveryProgramAnswersHelpVersionAndUnknownOptions) {
    for (const char* program :
         {"tarnwick-scan", "tarnwick-config", "tarnwick-make-icons", "tarnwick_bench_barcode",
          "tarnwick_bench_net", "tarnwick_bench_ocr", "tarnwick_bench_matcher",
          "tarnwick_bench_pipeline"}) {
        const std::string path = std::string(TARNWICK_BIN_DIR) + "/" + program;
        // Benchmarks are built only when they are turned on, so a missing binary is reported and
        // skipped instead of failing the test.
        if (!std::filesystem::exists(path)) {
            std::printf("%s is not built (benchmarks off): not checked\n", program);
            continue;
        }
        toolrunner::Setup setup;
        setup.timeoutSeconds = 30;
        const toolrunner::Result help = toolrunner::run(path, {"--help"}, setup);
        EXPECT_EQ(help.code, 0) << program;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << program << help.out;
        const toolrunner::Result version = toolrunner::run(path, {"--version"}, setup);
        EXPECT_EQ(version.code, 0) << program;
        EXPECT_EQ(version.out, std::string(program) + " " + TARNWICK_VERSION + "\n");
        const toolrunner::Result bogus = toolrunner::run(path, {"--bogus", "x"}, setup);
        EXPECT_EQ(bogus.code, 2) << program;
        // rfind with start position 0 checks that standard error begins with the program name and
        // the error.
        EXPECT_EQ(bogus.err.rfind(std::string(program) + ": unknown option --bogus\n", 0), 0u)
            << program << bogus.err;
    }
}

}  // namespace

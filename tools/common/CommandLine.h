#pragma once

// Command-line parsing shared by the tools and benchmarks, so that they all
// take options the same way and say the same words for the same errors:
//   --name VALUE and --name=VALUE are the same; a flag takes no value;
//   "--" ends the options; options and operands may come in any order;
//   an option given twice is refused (a flag repeated is harmless).

#include <map>
#include <string>
#include <vector>

class CommandLine {
public:
    // `program` names the tool in messages ("tarnwick-scan").
    explicit CommandLine(std::string program);

    // A flag (no value) or an option that takes a value (`valueName` shown
    // in the help). `alias` is a second name ("--file" for "--config").
    void flag(const std::string& name, const std::string& help, const std::string& alias = "");
    void option(const std::string& name, const std::string& valueName, const std::string& help,
                const std::string& alias = "");

    // False with a message ("unknown option --x", "option --x needs a
    // value") on a bad command line.
    bool parse(const std::vector<std::string>& args, std::string& error);
    bool parse(int argc, const char* const* argv, std::string& error);

    bool has(const std::string& name) const;
    // The value given, or `fallback` when the option is absent.
    std::string value(const std::string& name, const std::string& fallback = "") const;
    const std::vector<std::string>& operands() const { return operands_; }

    // One line per option: "  --name VALUE   help".
    std::string optionsHelp() const;
    const std::string& program() const { return program_; }

    // "tarnwick-scan 1.4.4.6".
    std::string versionLine() const;

    // For programs that take options only (the benchmarks): adds --help and
    // --version, parses, and answers them itself. Returns -1 to go on, or
    // the exit status: 0 after --help or --version, 2 after printing the
    // error and the usage.
    int parseOptionsOnly(int argc, const char* const* argv, const std::string& description);

    // Checks that at most one of the options is given: "--a and --b exclude
    // each other".
    bool exclusive(const std::vector<std::string>& names, std::string& error) const;

    // Reads the option's value as a whole number within [min, max]; absent
    // leaves `value` unchanged. Message: "--x must be a whole number from
    // MIN to MAX, not 'TEXT'".
    bool wholeNumber(const std::string& name, long long min, long long max, long long& value,
                     std::string& error) const;
    // The same for a decimal number: "--x must be a number from MIN to MAX".
    bool decimal(const std::string& name, double min, double max, double& value,
                 std::string& error) const;

private:
    struct Spec {
        std::string name;
        std::string alias;
        std::string valueName;  // empty: a flag
        std::string help;
    };
    const Spec* find(const std::string& name) const;

    std::string program_;
    std::vector<Spec> specs_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> operands_;
};

// Parsing of a whole number or a decimal number within a range, shared with
// values that do not come from an option. `what` names the value in the
// message ("--threshold", "[rec] mode").
bool parseWholeNumber(const std::string& what, const std::string& text, long long min,
                      long long max, long long& value, std::string& error);
bool parseDecimal(const std::string& what, const std::string& text, double min, double max,
                  double& value, std::string& error);

// The station's version, shown by --version.
const char* tarnwickVersion();

/*
 * Parses command-line arguments against specs that each tool registers. Programs register flags
 * and options first, then call parse. parse fills a map from each spec's main name to its value,
 * plus a list of operands, and has, value, exclusive, wholeNumber and decimal read only those
 * results afterwards. parseOptionsOnly adds --help and --version, parses, and prints usage for
 * programs without operands. Errors come back as message strings.
 */
#include "CommandLine.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// Default stream formatting keeps six significant digits: 0.5 gives "0.5" and 1e9 gives "1e+09".
std::string numberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

const char* tarnwickVersion() {
    return TARNWICK_VERSION;
}

bool parseWholeNumber(const std::string& what, const std::string& text, long long min,
                      long long max, long long& value, std::string& error) {
    long long parsed = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    // std::from_chars accepts a leading minus but not a plus, so one '+' is stepped over. "+12"
    // reads as 12, while "+", "12a", " 12" and values outside long long all fail.
    if (first != last && *first == '+') ++first;
    const auto result = std::from_chars(first, last, parsed);
    if (text.empty() || result.ec != std::errc() || result.ptr != last || parsed < min ||
        parsed > max) {
        error = what + " must be a whole number from " + std::to_string(min) + " to " +
                std::to_string(max) + ", not '" + text + "'";
        return false;
    }
    value = parsed;
    return true;
}

bool parseDecimal(const std::string& what, const std::string& text, double min, double max,
                  double& value, std::string& error) {
    double parsed = 0.0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    // Without the locale: a decimal point, whatever the user's language.
    const auto result = std::from_chars(first, last, parsed);
    // The negated comparisons also reject NaN, which from_chars reads from "nan" and which fails
    // every comparison. "inf" passes only when max is infinite.
    if (text.empty() || result.ec != std::errc() || result.ptr != last || !(parsed >= min) ||
        !(parsed <= max)) {
        error = what + " must be a number from " + numberText(min) + " to " + numberText(max) +
                ", not '" + text + "'";
        return false;
    }
    value = parsed;
    return true;
}

CommandLine::CommandLine(std::string program) : program_(std::move(program)) {}

void CommandLine::flag(const std::string& name, const std::string& help, const std::string& alias) {
    specs_.push_back({name, alias, "", help});
}

void CommandLine::option(const std::string& name, const std::string& valueName,
                         const std::string& help, const std::string& alias) {
    // An empty valueName makes this entry a flag, because parse tells the two kinds apart only by
    // that field.
    specs_.push_back({name, alias, valueName, help});
}

// Linear search in registration order, so the first spec whose name or alias matches wins. The
// alias test skips entries that have none.
const CommandLine::Spec* CommandLine::find(const std::string& name) const {
    for (const Spec& spec : specs_)
        if (spec.name == name || (!spec.alias.empty() && spec.alias == name)) return &spec;
    return nullptr;
}

bool CommandLine::parse(int argc, const char* const* argv, std::string& error) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parse(args, error);
}

bool CommandLine::parse(const std::vector<std::string>& args, std::string& error) {
    values_.clear();
    operands_.clear();
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        // A negative number is a value, not an option.
        const bool negativeNumber = argument.size() > 1 && argument[0] == '-' &&
                                    (std::isdigit(uint8_t(argument[1])) || argument[1] == '.');
        // Single characters such as "-", and text like "-5" or "-.5", are operands. After "--",
        // every argument is an operand, even another "--". A group such as "-ab" is looked up as
        // one name.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-' || negativeNumber) {
            operands_.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const auto equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const Spec* spec = find(name);
        if (!spec) {
            error = "unknown option " + name;
            return false;
        }
        std::string value;
        if (spec->valueName.empty()) {
            if (equals != std::string::npos) {
                error = "option " + name + " takes no value";
                return false;
            }
        } else if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            error = "option " + name + " needs a value";
            return false;
        }
        if (!spec->valueName.empty() && value.empty()) {
            error = "option " + name + " needs a value";
            return false;
        }
        // Values are stored under the spec's main name, so an alias and its name count as one
        // option. A repeated flag, or an option repeated with the same value, is accepted; "--port
        // 1 --port 2" is refused.
        const auto known = values_.find(spec->name);
        if (known != values_.end() && !spec->valueName.empty() && known->second != value) {
            error = "option " + spec->name + " given twice";
            return false;
        }
        values_[spec->name] = value;
    }
    return true;
}

bool CommandLine::has(const std::string& name) const {
    return values_.count(name) != 0;
}

std::string CommandLine::value(const std::string& name, const std::string& fallback) const {
    const auto found = values_.find(name);
    return found == values_.end() ? fallback : found->second;
}

std::string CommandLine::optionsHelp() const {
    std::vector<std::string> heads;
    std::size_t width = 0;
    for (const Spec& spec : specs_) {
        std::string head = "  " + spec.name;
        if (!spec.valueName.empty()) head += " " + spec.valueName;
        if (!spec.alias.empty()) head += ", " + spec.alias;
        width = std::max(width, head.size());
        heads.push_back(head);
    }
    std::string text;
    for (std::size_t i = 0; i < specs_.size(); ++i) {
        // Heads are built first so every help text starts in one column. With heads "  --port N"
        // (10 characters) and "  --help, -h" (12), the first gets 4 spaces of padding and both
        // help texts start at column 14.
        text += heads[i] + std::string(width + 2 - heads[i].size(), ' ');
        // Continuation lines of a long help text stay in the help column.
        for (const char c : specs_[i].help) {
            text += c;
            if (c == '\n') text += std::string(width + 2, ' ');
        }
        text += "\n";
    }
    return text;
}

std::string CommandLine::versionLine() const {
    return program_ + " " + tarnwickVersion();
}

bool CommandLine::exclusive(const std::vector<std::string>& names, std::string& error) const {
    std::vector<std::string> given;
    for (const std::string& name : names)
        if (has(name)) given.push_back(name);
    if (given.size() < 2) return true;
    // Only the first two given names are reported, in the order of names rather than of the
    // command line.
    error = given[0] + " and " + given[1] + " exclude each other";
    return false;
}

bool CommandLine::wholeNumber(const std::string& name, long long min, long long max,
                              long long& value, std::string& error) const {
    // An absent option leaves value as it was, so the caller presets the default. A flag given
    // here has an empty value and fails to parse.
    if (!has(name)) return true;
    return parseWholeNumber(name, this->value(name), min, max, value, error);
}

bool CommandLine::decimal(const std::string& name, double min, double max, double& value,
                          std::string& error) const {
    if (!has(name)) return true;
    return parseDecimal(name, this->value(name), min, max, value, error);
}

int CommandLine::parseOptionsOnly(int argc, const char* const* argv,
                                  const std::string& description) {
    // The find checks stop a program's own --help or --version, or a second call, from adding
    // duplicates. usage is built afterwards so it lists both.
    if (!find("--help")) flag("--help", "show this help and exit", "-h");
    if (!find("--version")) flag("--version", "show the version and exit");
    const std::string usage = "usage: " + program_ + " [OPTION...]\n" + description +
                              "Options (--name VALUE or --name=VALUE):\n" + optionsHelp();
    std::string error;
    // Any operand is an error, and errors win over --help: "--help --bogus" prints the error and
    // usage on stderr and returns 2.
    if (parse(argc, argv, error) && !operands_.empty())
        error = "unexpected argument " + operands_.front();
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n%s", program_.c_str(), error.c_str(), usage.c_str());
        return 2;
    }
    if (has("--help")) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    if (has("--version")) {
        std::printf("%s\n", versionLine().c_str());
        return 0;
    }
    return -1;
}

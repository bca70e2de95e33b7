/*
 * Implements the tarnwick-config command line. run parses the --file option and the command,
 * checks the operand count against a table, and hands each command to one helper. get and set load
 * and save through IniDocument with scrambling on, so set rewrites the whole file. dump, decode
 * and encode treat the file as raw bytes and only pass them through scrambleBuffer with
 * kProfileKey. Every helper returns the exit code: 0 done, 1 for a file or key that failed, 2 for
 * a usage error, which also prints the usage line.
 */
#include "ConfigTool.h"

#include "AtomicFile.h"
#include "IniDocument.h"
#include "Log.h"

namespace {

constexpr bool kScrambled = true;

struct CommandLine {
    std::string file;
    std::string command;
    std::vector<std::string> operands;
};

int usageError(std::ostream& err, const std::string& message) {
    err << "tarnwick-config: " << message << "\n" << ConfigTool::usage() << "\n";
    return ConfigTool::kUsage;
}

// Runtime failures print only the message, without the usage line, and exit with 1.
int failure(std::ostream& err, const std::string& message) {
    err << "tarnwick-config: " << message << "\n";
    return ConfigTool::kFailed;
}

bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos;
}

const char kWhiteSpace[] = " \t\n\v\f\r";

bool isBlank(const std::string& text) {
    return text.find_first_not_of(kWhiteSpace) == std::string::npos;
}

// The file compares section and key names with white space at both ends
// removed; a name given with such spaces would otherwise never match and a
// set would add a section or key that no reader finds first.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

// A section, key or value that would change the file's structure when
// written (a new line, a header's end, a key's "=") is refused.
std::string invalidEntry(const std::string& section, const std::string& key,
                         const std::string& value) {
    // Sections are trimmed before this check, so a blank section here means an empty or all-space
    // operand. A ']' would close the header early.
    if (isBlank(section) || hasLineBreak(section) || section.find(']') != std::string::npos)
        return "invalid section name: " + section;
    // key[0] is reached only for a non-blank, and hence non-empty, key. A key starting with '[' or
    // ';' would read back as a header or a comment, and an '=' would split the key.
    if (isBlank(key) || hasLineBreak(key) || key.find('=') != std::string::npos || key[0] == '[' ||
        key[0] == ';')
        return "invalid key name: " + key;
    // The value is refused only for line breaks. '=' and ']' may appear in it.
    if (hasLineBreak(value)) return "a value cannot hold a line break";
    return std::string();
}

// Prints the whole file unscrambled without parsing it, so a file that is not INI text still
// prints. An empty file passes a null pointer with length 0.
int dump(const std::string& path, std::ostream& out, std::ostream& err) {
    std::string bytes;
    if (!readWholeFile(path, bytes)) return failure(err, "cannot read " + path);
    scrambleBuffer(bytes.empty() ? nullptr : &bytes[0], bytes.size(), kProfileKey);
    out << bytes;
    return ConfigTool::kOk;
}

// A file that cannot be loaded and a missing key both exit with 1. A found value is printed on a
// line of its own.
int get(const std::string& path, const std::string& section, const std::string& key,
        std::ostream& out, std::ostream& err) {
    IniDocument document;
    if (!document.load(path, kScrambled)) return failure(err, "cannot read " + path);
    std::string value;
    if (!document.get(section, key, value))
        return failure(err, "no key " + key + " in section [" + section + "]");
    out << value << "\n";
    return ConfigTool::kOk;
}

// Names and value are checked before the file is touched, so a refused entry exits with 2 and
// leaves the file as it was. A file that fails to load is never rewritten.
int set(const std::string& path, const std::string& section, const std::string& key,
        const std::string& value, std::ostream& err) {
    const std::string invalid = invalidEntry(section, key, value);
    if (!invalid.empty()) return usageError(err, invalid);
    IniDocument document;
    if (!document.load(path, kScrambled)) return failure(err, "cannot read " + path);
    document.set(section, key, value);
    if (!document.save(path, kScrambled)) return failure(err, "cannot write " + path);
    return ConfigTool::kOk;
}

// Scrambling is its own inverse: decode and encode differ only in direction.
int convert(const std::string& in, const std::string& outPath, std::ostream& err) {
    // IN and OUT are the command's own operands, and --file plays no part here.
    std::string bytes;
    if (!readWholeFile(in, bytes)) return failure(err, "cannot read " + in);
    scrambleBuffer(bytes.empty() ? nullptr : &bytes[0], bytes.size(), kProfileKey);
    if (!writeFileAtomically(outPath, bytes)) return failure(err, "cannot write " + outPath);
    return ConfigTool::kOk;
}

}  // namespace

const char* ConfigTool::usage() {
    return "usage: tarnwick-config [--file PATH] dump | get SECTION KEY | set SECTION KEY VALUE "
           "| decode IN OUT | encode IN OUT";
}

const char* ConfigTool::choicesHelp() {
    return "optional choices in rec.s (0 = off, the default; 1 = on):\n"
           "  rec fallback      when a barcode box reads nothing: turn to the dominant edge "
           "angle,\n"
           "                    enlarge small modules, sharpen, binarise (84 varied regions:\n"
           "                    46 -> 79 read)\n"
           "  rec engine_order  ZXing and ZBar first, the WeChat QR reader only for regions with\n"
           "                    QR finder patterns (median 29.5 -> 6.3 ms per region, same reads)\n"
           "  rec upca_as_ean13 every UPC-A read as its 13-digit EAN-13 (a leading 0), so that\n"
           "                    zxing-cpp and ZBar give the same text for the same label\n"
           "  rec align         fast alignment to the reference image (1080p: 523 -> 79 ms per\n"
           "                    frame, corner error 0.34 -> 0.03 px)\n"
           "example: tarnwick-config set rec fallback 1";
}

// Options are read left to right up to the first argument that is not an option. "-h" or "--help"
// before the command prints help and exits 0; after the command it is just an operand. A lone "-"
// is taken as the command name. For example, "--file x.s get rec ' mode '" reads x.s and looks up
// key "mode" in [rec].
int ConfigTool::run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine line;
    bool fileGiven = false;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            out << usage() << "\n\n" << choicesHelp() << "\n";
            return kOk;
        }
        if (arg == "--file") {
            if (i + 1 >= args.size()) return usageError(err, "--file needs a path");
            line.file = args[++i];
        } else if (arg.rfind("--file=", 0) == 0) {
            line.file = arg.substr(7);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError(err, "unknown option " + arg);
        } else {
            break;
        }
        // Runs after each --file form, so both "--file=" and an empty argument after "--file" are
        // refused.
        if (line.file.empty()) return usageError(err, "--file needs a path");
        fileGiven = true;
    }
    if (i >= args.size()) return usageError(err, "no command given");
    line.command = args[i];
    line.operands.assign(args.begin() + long(i) + 1, args.end());
    if (!fileGiven) line.file = std::string(appDir()) + "/rec.s";

    struct Command {
        const char* name;
        std::size_t operands;
    };
    // The command must be in this table, and its operand count must match exactly. Otherwise run
    // exits with 2 before any file is opened.
    static const Command kCommands[] = {
        {"dump", 0}, {"get", 2}, {"set", 3}, {"decode", 2}, {"encode", 2}};
    const Command* command = nullptr;
    for (const Command& c : kCommands)
        if (line.command == c.name) command = &c;
    if (!command) return usageError(err, "unknown command " + line.command);
    if (line.operands.size() != command->operands) {
        return usageError(err, line.command + " takes " + std::to_string(command->operands) +
                                   " argument(s), " + std::to_string(line.operands.size()) +
                                   " given");
    }

    const auto& ops = line.operands;
    if (line.command == "dump") return dump(line.file, out, err);
    if (line.command == "get") return get(line.file, trimmed(ops[0]), trimmed(ops[1]), out, err);
    if (line.command == "set") return set(line.file, trimmed(ops[0]), trimmed(ops[1]), ops[2], err);
    // Only decode and encode remain at this point, and both use the same conversion.
    return convert(ops[0], ops[1], err);
}

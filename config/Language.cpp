/*
 * Loads the language list from language.ini and the current language's translation pairs into a
 * process-wide map that tr() consults. init_multi_lang must run first: it clears both tables,
 * checks count and current, collects every lang/path entry, then reads the chosen translation file
 * line by line through parseTranslationLine. setCurrentLanguage only records and persists the new
 * index; the table keeps the previous language's texts until init_multi_lang runs again.
 */
#include "Language.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "Log.h"
#include "Profile.h"

namespace {

const char kSection[] = "language";
// A translation file line is read in pieces of this many characters.
constexpr int kPieceLength = 1023;
// Buffer sizes for the path<N> and lang<N> values read from language.ini.
constexpr std::size_t kPathSize = 4096;
constexpr std::size_t kNameSize = 64;

std::vector<LanguageEntry> gLanguages;
// -1 until init_multi_lang reads a current index.
int gCurrent = -1;
// Ordered by byte comparison of the English keys; the values' storage stays
// put until freeTranslations, so tr() can hand out pointers into it.
std::map<std::string, std::string> gTranslations;

// Index of the double quote that closes a quoted text starting after `from`,
// i.e. the next one not preceded by a backslash; npos when there is none.
std::size_t closingQuote(const std::string& line, std::size_t from) {
    for (std::size_t i = from; i < line.size(); ++i) {
        // The i == 0 test keeps the lookback from reading before the start of the line.
        if (line[i] == '"' && (i == 0 || line[i - 1] != '\\')) return i;
    }
    return std::string::npos;
}

std::string unescape(const std::string& raw) {
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept as is.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            text += raw[i];
            continue;
        }
        const char next = raw[++i];
        switch (next) {
            case '"':
                text += '"';
                break;
            case '\\':
                text += '\\';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            default:
                text += ' ';
                break;
        }
    }
    return text;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

void loadTranslationFile(const std::string& path) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        LOGW("LANG", "cannot open translation file %s, texts stay in English\n", path.c_str());
        return;
    }
    // One byte beyond kPieceLength holds the terminator fgets adds; a longer line arrives as
    // several pieces, each parsed on its own.
    char piece[kPieceLength + 1];
    std::string key, value;
    while (std::fgets(piece, sizeof piece, file.get())) {
        // A later line with the same key replaces the earlier translation.
        if (parseTranslationLine(piece, key, value)) gTranslations[key] = value;
    }
}

}  // namespace

std::string languageIniPath() {
    return std::string(appDir()) + "/language.ini";
}

bool parseTranslationLine(const char* line, std::string& key, std::string& value) {
    const std::string text(line);
    if (text.size() < 3 || text.compare(0, 2, "//") == 0) return false;
    const std::size_t keyOpen = text.find('"');
    if (keyOpen == std::string::npos) return false;
    const std::size_t keyClose = closingQuote(text, keyOpen + 1);
    if (keyClose == std::string::npos) return false;
    const std::size_t equals = text.find('=', keyClose + 1);
    if (equals == std::string::npos) return false;
    const std::size_t valueOpen = text.find('"', equals + 1);
    if (valueOpen == std::string::npos) return false;
    const std::size_t valueClose = closingQuote(text, valueOpen + 1);
    if (valueClose == std::string::npos) return false;
    const std::string rawKey = text.substr(keyOpen + 1, keyClose - keyOpen - 1);
    const std::string rawValue = text.substr(valueOpen + 1, valueClose - valueOpen - 1);
    // Pairs with an empty key or value are dropped, so tr() never maps a text to an empty string.
    if (rawKey.empty() || rawValue.empty()) return false;
    key = unescape(rawKey);
    value = unescape(rawValue);
    return true;
}

int init_multi_lang() {
    gLanguages.clear();
    gTranslations.clear();
    const std::string iniPath = languageIniPath();
    const char* ini = iniPath.c_str();

    const int count = profileGetInt(kSection, "count", 0, ini, false);
    // This return comes before gCurrent is read, so it keeps whatever value it had.
    if (count <= 0) return -1;
    gCurrent = profileGetInt(kSection, "current", -1, ini, false);
    if (gCurrent < 0 || gCurrent >= count) return -2;

    for (int n = 0; n < count; ++n) {
        char key[32];
        char path[kPathSize] = {};
        std::snprintf(key, sizeof key, "%s%d", "path", n);
        // A missing or empty entry returns at once; the entries read before it stay in gLanguages.
        if (!profileGetString(kSection, key, nullptr, path, sizeof path, ini, false) || !path[0]) {
            return -3;
        }
        char name[kNameSize] = {};
        std::snprintf(key, sizeof key, "%s%d", "lang", n);
        if (!profileGetString(kSection, key, nullptr, name, sizeof name, ini, false) || !name[0]) {
            return -4;
        }
        gLanguages.push_back(LanguageEntry{name, path});
    }

    // current was checked against count and the loop appended count entries, so this index lies
    // inside gLanguages.
    loadTranslationFile(std::string(appDir()) + "/" + gLanguages[gCurrent].path);
    return 0;
}

const char* tr(const char* text) {
    if (!text) return text;
    const auto found = gTranslations.find(text);
    // The pointer refers to the map's own value, which only init_multi_lang and freeTranslations
    // replace or release.
    return found == gTranslations.end() ? text : found->second.c_str();
}

void setCurrentLanguage(int index) {
    // Checked before the range test, so choosing the current index again writes nothing.
    if (index == gCurrent) return;
    if (index < 0 || static_cast<std::size_t>(index) >= gLanguages.size()) return;
    gCurrent = index;
    // Only the index is written; the result of profileSetInt is not checked.
    profileSetInt(kSection, "current", index, languageIniPath().c_str(), false);
}

void freeTranslations() {
    gTranslations.clear();
}

const std::vector<LanguageEntry>& languageList() {
    return gLanguages;
}

int currentLanguage() {
    return gCurrent;
}

std::size_t translationCount() {
    return gTranslations.size();
}

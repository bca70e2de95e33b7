#pragma once

// Language selection and the translation lookup. Every operator-visible text
// is written in English and passed through tr(), which returns the current
// language's text. The languages on offer and the current choice are kept in
// the plain INI file language.ini in the application directory:
//
//   [language]
//   count=2            number of languages
//   current=0          index of the current language (the only key written)
//   lang0=English      display name of language N
//   path0=lang/en.txt  its translation file, relative to the application directory
//
// A translation file holds lines "English" = "translation"; see
// parseTranslationLine for the exact rules.

#include <cstddef>
#include <string>
#include <vector>

struct LanguageEntry {
    std::string name;  // display name (lang<N>)
    std::string path;  // translation file relative to the application directory (path<N>)
};

// Reads language.ini and the current language's translation file into the
// table. 0 on success; -1 count missing or 0, -2 current outside 0 ... count-1,
// -3 a path entry missing or empty, -4 a lang entry missing or empty. A
// translation file that cannot be opened leaves the table empty (every text
// shows in English), is logged as a warning, and still gives 0.
int init_multi_lang();

// The current language's text for an English text, or text itself when there
// is none. The result stays valid until freeTranslations().
const char* tr(const char* text);

// Makes index the current language and writes it to language.ini at once;
// does nothing when index is already current or is not in the language list.
void setCurrentLanguage(int index);

// Releases every translated text and empties the table.
void freeTranslations();

// The language list and the current index as init_multi_lang read them.
const std::vector<LanguageEntry>& languageList();
int currentLanguage();

// Path of language.ini in the application directory.
std::string languageIniPath();

// Parses one line (or 1023-character piece) of a translation file. True with
// key and value set when the line holds a pair: lines shorter than 3
// characters or starting with "//" are skipped; the key is the text between
// the first double quote and the next one not preceded by a backslash; the
// value follows the first "=" after the key, quoted the same way. Backslash
// escapes: \" \\ \n \r, any other escaped character becomes a space.
bool parseTranslationLine(const char* line, std::string& key, std::string& value);

// Number of pairs in the table (tests and diagnostics).
std::size_t translationCount();

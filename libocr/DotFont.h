#pragma once

// Dot-matrix fonts of the kind continuous inkjet printers use for dates and
// lot codes: every character is a fixed cell of dot positions (5x7 or 7x9),
// printed with blank columns between the cells. The fonts cover the
// characters such codes hold: digits, capital letters, ". / : -" and space.

#include <string>
#include <vector>

struct DotGlyph {
    char character = ' ';
    std::vector<unsigned char> dots;  // rows x columns, row by row; 1 where a dot is printed
};

struct DotFont {
    std::string name;
    int columns = 5;
    int rows = 7;
    std::vector<DotGlyph> glyphs;  // every character but the space

    // The glyph of c, or nullptr when the font does not have it.
    const DotGlyph* find(char c) const;

    // The project's fonts: "5x7" first, then "7x9".
    static const std::vector<DotFont>& all();
    // The font with the given number of rows, or nullptr.
    static const DotFont* withRows(int rows);
};

/*
 * Builds the two dot-matrix fonts from one table of 5x7 shapes. Each shape becomes a 0/1 dot grid
 * for the 5x7 font, and the same grid is stretched onto a 7x9 cell for the second font. all()
 * holds both fonts in a function-local static that is built on the first call, so the pointers
 * that find() and withRows() return stay valid for the rest of the program. Lookups are linear
 * scans in table order.
 */
#include "DotFont.h"

#include <algorithm>
#include <cmath>

namespace {

// The 5x7 shapes, seven rows of five columns each; '#' is a dot. The zero
// carries a diagonal so that it differs from the letter O.
struct Shape {
    char character;
    // dotsOf reads exactly five characters of each row, so every row string must have at least
    // five.
    const char* rows[7];
};

// Each font's glyphs follow this order, and find() returns the first entry for a character, so a
// character listed twice keeps its first shape.
const Shape kShapes5x7[] = {
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {'/', {"....#", "...#.", "...#.", "..#..", ".#...", ".#...", "#...."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
};

// Lays the 35 dots out row by row, five per row, which is the rows x columns order that
// DotGlyph::dots and decodeLattice expect.
std::vector<unsigned char> dotsOf(const Shape& shape) {
    std::vector<unsigned char> dots;
    for (const char* row : shape.rows) {
        for (int x = 0; x < 5; ++x) dots.push_back(row[x] == '#' ? 1 : 0);
    }
    return dots;
}

// The 7x9 font is drawn from the 5x7 strokes: the dot grid is stretched
// onto the larger one and dots that touched (also diagonally) are joined by a
// straight run of dots, so that strokes stay one dot thin.
std::vector<unsigned char> widened(const std::vector<unsigned char>& small) {
    // 63 cells, indexed row * 7 + column.
    std::vector<unsigned char> large(7 * 9, 0);
    // Places outside the 5x7 grid count as empty, so the neighbour checks at the edges need no
    // bounds tests.
    auto at = [&small](int x, int y) {
        return x >= 0 && x < 5 && y >= 0 && y < 7 && small[y * 5 + x] != 0;
    };
    // Stretched places are rounded towards the glyph's centre, so the shapes
    // stay symmetric.
    auto place = [&large](double x, double y) {
        // Halves round towards column 3 and row 4. Source columns 0 to 4 land on 0, 1, 3, 5 and 6,
        // and source rows 0 to 6 land on 0, 1, 3, 4, 5, 7 and 8, which mirror each other about the
        // middle.
        const int column = static_cast<int>(x < 3.0 ? std::ceil(x - 0.5) : std::floor(x + 0.5));
        const int row = static_cast<int>(y < 4.0 ? std::ceil(y - 0.5) : std::floor(y + 0.5));
        // The clamp keeps every placed dot inside the 7x9 grid.
        large[std::clamp(row, 0, 8) * 7 + std::clamp(column, 0, 6)] = 1;
    };
    // These factors map the 5x7 extremes onto the 7x9 ones: column 4 goes to 4 × 1.5 = 6, and row
    // 6 goes to 6 × 4/3 = 8.
    const double stretchX = 6.0 / 4.0;
    const double stretchY = 8.0 / 6.0;
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 5; ++x) {
            if (!at(x, y)) continue;
            place(x * stretchX, y * stretchY);
            // Forward neighbours only, so that each pair is joined once.
            const int steps[4][2] = {{1, 0}, {0, 1}, {1, 1}, {-1, 1}};
            for (const auto& step : steps) {
                if (!at(x + step[0], y + step[1])) continue;
                // Seven points an eighth of the way apart stay well below one cell per step, so
                // the run between the two stretched dots has no gap.
                for (int i = 1; i < 8; ++i) {
                    const double t = i / 8.0;
                    place((x + t * step[0]) * stretchX, (y + t * step[1]) * stretchY);
                }
            }
        }
    }
    return large;
}

std::vector<DotFont> makeFonts() {
    // Both fonts start empty and get one glyph per table entry in the same order; the space has no
    // glyph in either font.
    DotFont small{"5x7", 5, 7, {}};
    DotFont large{"7x9", 7, 9, {}};
    for (const Shape& shape : kShapes5x7) {
        const std::vector<unsigned char> dots = dotsOf(shape);
        small.glyphs.push_back({shape.character, dots});
        large.glyphs.push_back({shape.character, widened(dots)});
    }
    return {small, large};
}

}  // namespace

// Returns a pointer into glyphs, which stays valid only while the font is unchanged; for the fonts
// from all(), that is the program's life.
const DotGlyph* DotFont::find(char c) const {
    for (const DotGlyph& glyph : glyphs) {
        if (glyph.character == c) return &glyph;
    }
    return nullptr;
}

const std::vector<DotFont>& DotFont::all() {
    // Since C++11 a function-local static is initialised once, even if the first calls come at the
    // same time, and the reference it yields stays valid from then on.
    static const std::vector<DotFont> fonts = makeFonts();
    return fonts;
}

// A row count of 7 gives the 5x7 font and 9 gives the 7x9 font; any other count gives nullptr.
const DotFont* DotFont::withRows(int rows) {
    for (const DotFont& font : all()) {
        if (font.rows == rows) return &font;
    }
    return nullptr;
}

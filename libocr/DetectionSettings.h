#pragma once

// Settings of the line finder, read from the detection settings file: one
// "name value" pair per line, blank lines and lines starting with "#" ignored.

#include <string>

struct DetectionSettings {
    // Tesseract page segmentation mode used to find the lines of a region:
    // 3 automatic, 4 single column, 6 single block, 7 single line, 11 sparse.
    int pageSegMode = 6;
    // Border rows and columns whose pixels are all at or below this level are
    // the black padding around a region and are cut off before reading.
    int blackLevel = 0;
    // A line read with a mean confidence (0-100) below this is read again at
    // the second text height; 0 turns the second pass off.
    int retryBelow = 85;
    // Text height (pixels) of the second pass.
    int retryHeight = 40;

    // Parses the file; throws std::runtime_error naming the file (and the
    // line) when it cannot be read or holds an unknown name or a bad value.
    static DetectionSettings load(const std::string& path);
    // Same for text already in memory; origin names it in errors.
    static DetectionSettings parse(const std::string& text, const std::string& origin);
};

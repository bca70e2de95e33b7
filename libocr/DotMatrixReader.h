#pragma once

// Reads one line of dot-matrix print (inkjet dates and lot codes) by its dot
// lattice instead of by stroke shapes:
//
// 1. the line is brought to a known height (72 px) with its ink bright,
//    and the background is flattened by a grey top-hat;
// 2. detect(): dot print breaks into many compact blobs, solid print into
//    about one per character: the count of blobs per expected character
//    (width 0.7 of the text band's height) tells the two apart; where dots
//    ran together, how well the lattice fits the glyphs and whether the ink
//    dips between neighbouring dots decide;
// 3. the tilt is found by the sharpest row profile of the ink within +-4
//    degrees and undone;
// 4. the dot rows are the evenly spaced rows (7 for the 5x7 font, 9 for
//    7x9) that meet the most ink of the row profile; the dot columns the
//    peaks of the column profile, numbered along the lattice by their
//    distance in pitches (so uneven spacing and empty columns keep their
//    places); each font is tried and the better fit kept;
// 5. the ink is sampled at every lattice point, and the columns are cut into
//    character cells by dynamic programming against the dot fonts (a missing
//    dot costs less than an extra one); long runs of empty columns are
//    spaces.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

class DotMatrixReader {
public:
    struct Detection {
        bool dots = false;             // the line looks like dot-matrix print
        double blobsPerCharacter = 0;  // ink blobs per expected character
        float latticeScore = 0;        // how well the dot lattice fits, when it was tried
    };

    struct Reading {
        std::string text;  // UTF-8 (ASCII); empty when nothing could be read
        float score = 0;   // 0 to 1: how well the dots match the glyphs read
        cv::Rect box;      // the text in the input image's coordinates
        int fontRows = 0;  // rows of the dot font read (7 or 9)
        // How far the ink dips between neighbouring dots (0 to 1); strokes
        // of solid print do not dip.
        float separation = 0;
    };

    // Boxes of the lines of text in a region, each with a margin: the ink
    // joined across the gaps between dot rows, split into bands of rows.
    // grey: 8-bit, one channel, either polarity.
    static std::vector<cv::Rect> findLines(const cv::Mat& grey);

    // grey: one line of text, 8-bit, one channel, either polarity.
    explicit DotMatrixReader(const cv::Mat& grey);

    // Dot print when there are many blobs per character; between few and
    // many (dots that ink or blur joined), when the dot lattice fits the
    // glyphs far better than solid print can fit them, or fairly well with
    // the ink dipping between neighbouring dots.
    Detection detect() const;

    // Vertical and horizontal dot pitch in pixels of the input image, from
    // the nearest-neighbour distances of compact blobs and the first
    // autocorrelation peak of the ink profiles (the smallest valid
    // estimate; merged dots only make estimates larger). 0 when unknown.
    cv::Size2d estimatePitch() const;

    Reading read() const;

    // detect(), and read() for a line found to be dot print (an empty
    // reading otherwise); reads the line at most once.
    Reading readIfDots(Detection* detection = nullptr) const;

private:
    cv::Mat ink_;         // flattened, ink bright, 0 to 255, at the working scale
    cv::Mat mask_;        // blobMask() of ink_
    cv::Rect origin_;     // the part of the input worked on
    double scale_ = 1.0;  // working pixels per input pixel
    cv::Rect band_;       // the text band in working coordinates

    // The blob count part of detect().
    Detection countBlobs() const;
    // Ink blobs after a light blur, Otsu and removal of specks.
    cv::Mat blobMask() const;
};

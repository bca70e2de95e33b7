#pragma once

// Text line reader used by the OCR engine: finds the lines of text in a
// region image and reads each one.
//
// Steps: the uniform black border around the region (the station's canvas)
// is cut off and the rest goes grey. Tesseract's layout analysis finds the
// lines on a dark-on-light copy, shrunk when its longest side exceeds
// maxSideLen. Each line is then cut from the full-resolution region and
// prepared on its own: Otsu polarity
// (light text on dark is inverted), text height from the row profile of the
// ink mask, scaled to textHeight, a 10 px margin of background grey; and read
// as a single line by the LSTM recognizer. A line read with a mean confidence
// below the settings' retry_below is read again at retry_height and the more
// confident reading is kept. A line that looks like dot-matrix print is read
// by its dot lattice instead (DotMatrixReader.h). Corner points are mapped back through scale,
// margin, shrink and trim into input coordinates.
//
// Model files:
// - detection settings (detPath): text file of "name value" lines that tune
//   how lines are found (see DetectionSettings.h); may be empty.
// - recognition model (recPath): a Tesseract LSTM traineddata file under any
//   name.
// - dictionary (dictPath): the characters that may be read, one per line in
//   UTF-8; an empty file allows every character of the model.
//
// Numbers: textHeight is the height in pixels to which each line's text is
// brought before it is read; maxSideLen the longest image side searched for
// lines (larger images are shrunk for the search and points mapped back);
// minScore the lowest line confidence (0 to 1) returned.

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

struct PPOCRResult {
    // Corners of the line in the input image: top-left, top-right,
    // bottom-right, bottom-left; each point is {x, y}.
    std::vector<std::vector<int>> box;
    std::string text;    // GB2312 (EUC-CN); "?" for a character without a GB2312 form
    float score = 0.0f;  // line confidence, 0 to 1
};

class ppocr_infer {
public:
    // Throws std::runtime_error naming the file when a model file cannot be
    // read or the recognizer cannot start with it.
    ppocr_infer(const std::string& detPath, const std::string& recPath, const std::string& dictPath,
                int textHeight, int maxSideLen, float minScore);
    ~ppocr_infer();
    ppocr_infer(const ppocr_infer&) = delete;
    ppocr_infer& operator=(const ppocr_infer&) = delete;

    // One result per line found, top to bottom. The image is 8-bit grey, BGR
    // or BGRA; uniform black borders around the text are ignored. An object is
    // used by one thread at a time.
    std::vector<PPOCRResult> ocr(const cv::Mat& image);

    // Whether the recognizer runs on the calling thread alone (default true).
    // Off, Tesseract's OpenMP loops use the run time's default thread count.
    void setSingleThreaded(bool singleThreaded);

    // Whether each line is found first and then prepared (polarity, text
    // height, margin) and read on its own (default true). Off, the region is
    // read by the recognizer in one call as it is; kept for comparison.
    void setPreprocessing(bool preprocessing);

    // Whether lines of dot-matrix print (inkjet dates and lot codes) are
    // found by their dots and read by their dot lattice (default true). Off,
    // every line goes to the recognizer.
    void setDotMatrix(bool dotMatrix);

    // How many lines were read a second time at the second text height
    // because the first reading was not confident enough.
    int secondPassCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/*
 * Renders UTF-8 text lines into BGR OpenCV images with Qt, and finds the drawn text again.
 * renderLines measures the widest line with the font metrics and sizes the canvas from that width,
 * the line count and the margin. It draws each line in one grey on another grey in an RGB QImage,
 * then wraps those pixels in a cv::Mat and converts them to BGR. renderLine is the one-line case,
 * padOnCanvas puts a result in the corner of a black canvas, and inkBox thresholds the difference
 * from the background grey.
 */
#include "TextLineRenderer.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace textlines {

namespace {

QFont fontFor(const LineStyle& style) {
    QFont font(QString::fromStdString(style.family));
    font.setPixelSize(style.pixelSize);
    // Turns font hinting off, so glyph outlines are not snapped to the pixel grid.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

}  // namespace

cv::Mat renderLines(const std::vector<std::string>& utf8Lines, const LineStyle& style) {
    const QFont font = fontFor(style);
    const QFontMetrics metrics(font);
    // A negative margin means automatic: half the pixel size, but at least 4. For example, 32 px
    // gives 16 and 6 px gives 4.
    const int margin = style.margin >= 0 ? style.margin : std::max(4, style.pixelSize / 2);
    int width = 1;
    for (const std::string& line : utf8Lines) {
        width = std::max(width, metrics.horizontalAdvance(QString::fromStdString(line)));
    }
    // Lines are two font heights apart, leaving one empty line's height between them. With a font
    // height of 37 the step is 74, and three lines need 37 + 2 * 74 = 185 pixels before the
    // margins.
    const int lineStep = metrics.height() * 2;
    const int count = static_cast<int>(utf8Lines.size());
    const int height = metrics.height() + (count - 1) * lineStep;

    // Light on dark swaps the two greys, so style.ink and style.paper are always given as for dark
    // on light.
    const int paper = style.lightOnDark ? style.ink : style.paper;
    const int ink = style.lightOnDark ? style.paper : style.ink;
    QImage canvas(width + 2 * margin, height + 2 * margin, QImage::Format_RGB888);
    canvas.fill(QColor(paper, paper, paper));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(QColor(ink, ink, ink));
    for (int i = 0; i < count; ++i) {
        // drawText takes the baseline, so each line is moved down by the ascent to put its top at
        // margin plus i line steps.
        painter.drawText(margin, margin + i * lineStep + metrics.ascent(),
                         QString::fromStdString(utf8Lines[i]));
    }
    painter.end();

    // The Mat borrows the canvas pixels and its row stride, which may include padding. cvtColor
    // copies them into bgr before canvas is destroyed at return.
    cv::Mat rgb(canvas.height(), canvas.width(), CV_8UC3, canvas.bits(),
                static_cast<std::size_t>(canvas.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

cv::Mat renderLine(const std::string& utf8, const LineStyle& style) {
    return renderLines({utf8}, style);
}

cv::Mat padOnCanvas(const cv::Mat& region, cv::Size canvas) {
    cv::Mat padded(canvas, CV_8UC3, cv::Scalar::all(0));
    region.copyTo(padded(cv::Rect(0, 0, region.cols, region.rows)));
    return padded;
}

cv::Rect inkBox(const cv::Mat& image, const LineStyle& style) {
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    const int paper = style.lightOnDark ? style.ink : style.paper;
    // A quarter of the contrast; the defaults 225 and 30 give 195 / 4 = 48. Antialiased edge
    // pixels closer to the paper than that are not counted as ink.
    const int threshold = std::abs(style.paper - style.ink) / 4;
    cv::Mat difference;
    cv::absdiff(grey, cv::Scalar(paper), difference);
    cv::Mat ink = difference > threshold;
    return cv::boundingRect(ink);
}

}  // namespace textlines

// Draws the icons that the station compiles into its resources: the Run and
// Stop button icons, the two states of the main window's menu arrow and the
// maker's logo. Everything is drawn from shapes (no fonts), so the output is
// the same on every machine.

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRadialGradient>
#include <QString>
#include <cstdio>

#include "CommandLine.h"

namespace {

// Icons start from a fully transparent square; the fill is needed because a new QImage holds
// uninitialised pixels.
QImage blankImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Antialiasing smooths curved and slanted edges; the empty pen fills shapes with the brush alone,
// with no outline, until drawArrow or drawLogo set a pen.
void beginPainter(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
}

// A rounded square button face with a vertical gradient between two colours.
void drawFace(QPainter& painter, int size, const QColor& top, const QColor& bottom) {
    QLinearGradient gradient(0, 0, 0, size);
    gradient.setColorAt(0.0, top);
    gradient.setColorAt(1.0, bottom);
    painter.setBrush(gradient);
    // Inset 6% per side with a 20% corner radius: at 32 px the margin is 1.92 px, the face 28.16
    // px wide and the radius 6.4 px.
    const qreal margin = size * 0.06;
    painter.drawRoundedRect(QRectF(margin, margin, size - 2 * margin, size - 2 * margin),
                            size * 0.2, size * 0.2);
}

QImage drawRun(int size) {
    QImage image = blankImage(size);
    QPainter painter(&image);
    beginPainter(painter);
    drawFace(painter, size, QColor(0x4c, 0xc2, 0x5a), QColor(0x1e, 0x7d, 0x32));
    QPolygonF triangle;
    // At 32 px the corners are (11.52, 8.32), (24.32, 16) and (11.52, 23.68): a right-pointing
    // triangle symmetric about the middle row.
    triangle << QPointF(size * 0.36, size * 0.26) << QPointF(size * 0.76, size * 0.5)
             << QPointF(size * 0.36, size * 0.74);
    painter.setBrush(Qt::white);
    painter.drawPolygon(triangle);
    return image;
}

QImage drawStop(int size) {
    QImage image = blankImage(size);
    QPainter painter(&image);
    beginPainter(painter);
    drawFace(painter, size, QColor(0xef, 0x53, 0x50), QColor(0xb7, 0x1c, 0x1c));
    painter.setBrush(Qt::white);
    // A white square from 30% to 70% of the size, 12.8 px wide at 32 px.
    painter.drawRoundedRect(QRectF(size * 0.3, size * 0.3, size * 0.4, size * 0.4), size * 0.05,
                            size * 0.05);
    return image;
}

// A downward chevron on a round face: the menu button of the main window.
QImage drawArrow(int size, const QColor& face, const QColor& mark) {
    QImage image = blankImage(size);
    QPainter painter(&image);
    beginPainter(painter);
    painter.setBrush(face);
    painter.drawEllipse(QRectF(size * 0.05, size * 0.05, size * 0.9, size * 0.9));
    QPen pen(mark, size * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // At 24 px the points are (7.2, 10.08), (12, 14.88) and (16.8, 10.08); the middle one is
    // lowest, so the chevron points down, stroked 2.88 px wide.
    QPolygonF chevron;
    chevron << QPointF(size * 0.3, size * 0.42) << QPointF(size * 0.5, size * 0.62)
            << QPointF(size * 0.7, size * 0.42);
    painter.drawPolyline(chevron);
    return image;
}

// The maker's logo: a camera lens (rings and an aperture) crossed by the
// scan line of an inspection station.
QImage drawLogo(int size) {
    QImage image = blankImage(size);
    QPainter painter(&image);
    beginPainter(painter);
    const QPointF centre(size / 2.0, size / 2.0);
    QRadialGradient body(centre, size * 0.48);
    body.setColorAt(0.0, QColor(0x26, 0x5c, 0x9e));
    body.setColorAt(1.0, QColor(0x0d, 0x2b, 0x52));
    painter.setBrush(body);
    // Circles are painted from the largest inward (0.47, 0.33, 0.27 and 0.11 of the size), each
    // covering the middle of the previous one; another order would hide the smaller ones.
    painter.drawEllipse(centre, size * 0.47, size * 0.47);
    painter.setBrush(QColor(0xe3, 0xf2, 0xfd));
    painter.drawEllipse(centre, size * 0.33, size * 0.33);
    // The lens gradient centre is shifted up and left by 6% of the size, putting its light side
    // where the white highlight also sits.
    QRadialGradient lens(centre - QPointF(size * 0.06, size * 0.06), size * 0.3);
    lens.setColorAt(0.0, QColor(0x64, 0xb5, 0xf6));
    lens.setColorAt(1.0, QColor(0x0d, 0x47, 0xa1));
    painter.setBrush(lens);
    painter.drawEllipse(centre, size * 0.27, size * 0.27);
    painter.setBrush(QColor(0x0a, 0x1a, 0x33));
    painter.drawEllipse(centre, size * 0.11, size * 0.11);
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.drawEllipse(centre - QPointF(size * 0.1, size * 0.1), size * 0.05, size * 0.05);
    // Only this line is stroked: 5% of the size thick, from 10% to 90% of the width on the middle
    // row, so at 64 px it runs from x 6.4 to 57.6 at y 32.
    QPen scan(QColor(0xff, 0x3d, 0x00), size * 0.05, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(scan);
    painter.drawLine(QPointF(size * 0.1, size * 0.5), QPointF(size * 0.9, size * 0.5));
    return image;
}

// Prints the written path on stdout, or a message on stderr when Qt cannot save the PNG.
bool save(const QImage& image, const QString& folder, const char* name) {
    const QString path = folder + "/" + name;
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line("tarnwick-make-icons");
    line.flag("--help", "show this help", "-h");
    line.flag("--version", "show the version");
    const char* usage =
        "usage: tarnwick-make-icons OUTPUT_FOLDER\n"
        "Draws the station's icons into OUTPUT_FOLDER (res/ of the source).\n";
    std::string error;
    // The operand count is checked only after a successful parse without --help or --version, so
    // those two need no folder; any message left in error exits with 2 before either is honoured.
    if (line.parse(argc, argv, error) && !line.has("--help") && !line.has("--version") &&
        line.operands().size() != 1)
        error = line.operands().empty() ? "no output folder given" : "one output folder only";
    if (!error.empty()) {
        std::fprintf(stderr, "tarnwick-make-icons: %s\n%s%s", error.c_str(), usage,
                     line.optionsHelp().c_str());
        return 2;
    }
    if (line.has("--help")) {
        std::printf("%s%s", usage, line.optionsHelp().c_str());
        return 0;
    }
    if (line.has("--version")) {
        std::printf("%s\n", line.versionLine().c_str());
        return 0;
    }
    const QString folder = QString::fromLocal8Bit(line.operands()[0].c_str());
    // Each save comes before && ok so that every icon is still tried after a failure; putting ok
    // first would short-circuit the rest. Any failure gives exit 1.
    bool ok = save(drawRun(32), folder, "run.png");
    ok = save(drawStop(32), folder, "stop.png") && ok;
    ok = save(drawArrow(24, QColor(0xe0, 0xe0, 0xe0), QColor(0x42, 0x42, 0x42)), folder,
              "arrow.png") &&
         ok;
    ok = save(drawArrow(24, QColor(0x19, 0x76, 0xd2), Qt::white), folder, "arrow1.png") && ok;
    ok = save(drawLogo(64), folder, "obrel.png") && ok;
    return ok ? 0 : 1;
}

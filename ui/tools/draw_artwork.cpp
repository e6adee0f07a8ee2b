// Draws the program's icon (48, 32 and 16 pixels) and the About box picture (186 x 61) into the
// directory given as the only argument, as PNG files for resources/images/.
//
//     vellumir_draw_artwork resources/images
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// These colours are shared by the mark and the About picture, so the mark drawn inside the picture
// matches the separate icon files.
const QColor ink(0x3b, 0x2a, 0x1e);
const QColor seal(0xa4, 0x2a, 0x2e);
const QColor parchment(0xf6, 0xec, 0xd4);
const QColor parchmentShade(0xe4, 0xd3, 0xae);

// The mark: a sheet of vellum with a folded corner, sealed by an envelope flap, on a dusk-blue
// tile. Drawn in a 48-unit square and scaled.
void DrawMark(QPainter& painter, const QRectF& box)
{
    // save and restore bracket the translation, the scale and the render hint, so the About
    // picture's later text and line are drawn in its own pixel coordinates, not in the 48-unit
    // space.
    painter.save();
    painter.translate(box.topLeft());
    // The scale is the box size over 48. For the 16-pixel icon it is 16/48 ≈ 0.333, so the sheet's
    // corner point (38, 16) lands near (12.7, 5.3). For the 46-pixel box of the About picture it
    // is about 0.958.
    painter.scale(box.width() / 48.0, box.height() / 48.0);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient tile(0, 0, 0, 48);
    tile.setColorAt(0, QColor(0x2f, 0x5d, 0x8a));
    tile.setColorAt(1, QColor(0x1d, 0x35, 0x57));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    // The tile is inset one unit on each side and rounded by 9, so in the icon the corners and the
    // rim stay transparent.
    painter.drawRoundedRect(QRectF(1, 1, 46, 46), 9, 9);

    QPainterPath sheet;
    sheet.moveTo(11, 8);
    sheet.lineTo(30, 8);
    sheet.lineTo(38, 16);
    sheet.lineTo(38, 41);
    sheet.lineTo(11, 41);
    sheet.closeSubpath();
    painter.setBrush(parchment);
    painter.drawPath(sheet);

    // The fold triangle covers the corner that the sheet's outline cut from (30, 8) to (38, 16).
    // It is drawn after the sheet so its shade lies on top. The pen is still NoPen, so no outline
    // is drawn.
    QPainterPath fold;
    fold.moveTo(30, 8);
    fold.lineTo(30, 16);
    fold.lineTo(38, 16);
    fold.closeSubpath();
    painter.setBrush(parchmentShade);
    painter.drawPath(fold);

    // The flap is an open V that is only stroked. The brush is cleared first, because otherwise
    // the path would also be filled with the shade brush still set.
    QPen flap(seal, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(flap);
    painter.setBrush(Qt::NoBrush);
    QPainterPath envelope;
    envelope.moveTo(15, 21);
    envelope.lineTo(24.5, 30);
    envelope.lineTo(34, 21);
    painter.drawPath(envelope);

    painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(16, 35.5), QPointF(33, 35.5));
    painter.restore();
}

QImage Icon(int size)
{
    // Premultiplied ARGB filled with transparent, so pixels outside the rounded tile stay
    // see-through in the PNG.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DrawMark(painter, QRectF(0, 0, size, size));
    return image;
}

QImage AboutPicture()
{
    // RGB888 has no alpha channel, so the image is filled white and the area outside the rounded
    // band shows white.
    QImage image(186, 61, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient band(0, 0, 186, 0);
    band.setColorAt(0, parchment);
    band.setColorAt(1, QColor(0xfb, 0xf6, 0xea));
    painter.setPen(QPen(parchmentShade, 1));
    painter.setBrush(band);
    // With a 1-pixel pen, the half-pixel offset puts the border on pixel centres. The 185 × 60
    // rectangle then ends at 185.5 and 60.5, inside the 186 × 61 image.
    painter.drawRoundedRect(QRectF(0.5, 0.5, 185, 60), 6, 6);

    // The mark is centred vertically: 7 above, 46 tall and 8 below make the 61 pixels.
    DrawMark(painter, QRectF(8, 7, 46, 46));

    // The family names are generic, and the style hint lets Qt fall back to any serif or
    // sans-serif font the system has.
    QFont title(QStringLiteral("Serif"));
    title.setStyleHint(QFont::Serif);
    title.setPixelSize(27);
    title.setItalic(true);
    painter.setFont(title);
    painter.setPen(ink);
    painter.drawText(QRectF(62, 6, 120, 34), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Vellumir"));

    painter.setPen(QPen(seal, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(64, 42), QPointF(176, 42));

    QFont subtitle(QStringLiteral("Sans Serif"));
    subtitle.setStyleHint(QFont::SansSerif);
    subtitle.setPixelSize(9);
    painter.setFont(subtitle);
    painter.setPen(QColor(0x6b, 0x55, 0x40));
    painter.drawText(QRectF(64, 44, 118, 13), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("mail folders, imported"));
    return image;
}

// Reports the path and returns false rather than exiting, so the images after a failed one are
// still written.
bool Save(const QImage& image, const QDir& directory, const QString& name)
{
    const QString path = directory.filePath(name);
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
        return 2;
    }
    // Qt is given only the program name, so the output directory is never parsed as a Qt option.
    // The application object must exist before fonts are used to draw text.
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    const QDir directory(QString::fromLocal8Bit(argv[1]));
    bool saved = true;
    for (int size : {48, 32, 16}) {
        // Save comes before && so it runs for every size. If saved came first, one failure would
        // short-circuit and skip the remaining files.
        saved = Save(Icon(size), directory, QStringLiteral("vellumir-%1.png").arg(size)) && saved;
    }
    saved = Save(AboutPicture(), directory, QStringLiteral("about.png")) && saved;
    // Exit status is 2 for wrong usage, 1 if any of the four files failed, and 0 otherwise.
    return saved ? 0 : 1;
}

/*
 * Paints the program's pictures in code, with no random input, and writes them as BMP files.
 * LookOf turns a face number into a set of features, and DrawFace passes that set through the Draw
 * helpers from back to front before OnWhite hardens the result. Pure white stands for "not the
 * face" throughout: OnWhite guarantees it, and FaceSprite relies on it to lay faces over the logo.
 * PictureFileNames lists the names that DrawPicture understands, and WritePictures joins the two.
 */
#include "pictures/Art.h"

#include <array>
#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSaveFile>

namespace zv::pictures {
namespace {

// A face's features, picked so that no two of the 35 faces look alike: skin and hair style
// repeat with periods 7 and 5, which together never repeat within 35.
struct FaceLook {
  QColor skin, hair, eye_colour, hat_colour;
  // Ranges: hair_style 0 to 4, eyes 0 to 3, mouth 0 to 4; for glasses (1 to 3), hat (1 to 5) and
  // whiskers (1 or 2), 0 means none.
  int hair_style, eyes, mouth, glasses, hat, whiskers;
  bool freckles, blush;
};

// Takes the face number less one, which must not be negative, as the remainders index the tables.
// For i = 9: skin 2, hair (27 + 1) % 8 = 4 (grey), hair style 4 (crest), eyes (1 + 9) % 4 = 2
// (closed), mouth (4 + 1) % 5 = 0 (smile), no glasses, and hat 1 + 3 % 5 = 4, the crown. Changing
// a formula changes the faces users already know by number.
FaceLook LookOf(int i) {
  static const std::array<QColor, 7> skins = {
      QColor(255, 223, 186), QColor(241, 194, 125), QColor(224, 172, 105), QColor(198, 134, 66),
      QColor(141, 85, 36),   QColor(250, 205, 180), QColor(150, 205, 120)};
  static const std::array<QColor, 8> hairs = {
      QColor(30, 25, 20),    QColor(110, 65, 30), QColor(230, 190, 80), QColor(190, 70, 30),
      QColor(150, 150, 155), QColor(60, 90, 200), QColor(200, 60, 150), QColor(40, 140, 60)};
  static const std::array<QColor, 5> irises = {QColor(60, 110, 200), QColor(90, 60, 30),
                                               QColor(40, 140, 80), QColor(30, 30, 30),
                                               QColor(120, 120, 140)};
  static const std::array<QColor, 6> hat_colours = {QColor(200, 30, 40),  QColor(30, 30, 35),
                                                    QColor(40, 110, 200), QColor(230, 180, 20),
                                                    QColor(120, 60, 160), QColor(30, 150, 120)};
  FaceLook look;
  look.skin = skins[static_cast<size_t>(i % 7)];
  // Steps of 3 visit all eight colours in eight faces; i / 8 then shifts the sequence, so i = 8
  // gets colour 1 where i = 0 had colour 0.
  look.hair = hairs[static_cast<size_t>((i * 3 + i / 8) % 8)];
  look.eye_colour = irises[static_cast<size_t>((i * 2) % 5)];
  look.hat_colour = hat_colours[static_cast<size_t>((i + i / 6) % 6)];
  look.hair_style = i % 5;
  look.eyes = (i / 5 + i) % 4;
  look.mouth = (i / 2 + i / 7) % 5;
  // Two tests spread the glasses unevenly: i = 3, 4, 5 pass the first and get styles 1, 2, 3,
  // while i = 26 passes the second (26 % 11 is 4) and gets style 3.
  look.glasses = (i / 3) % 4 == 1 || i % 11 == 4 ? 1 + (i % 3) : 0;
  look.hat = i % 3 == 0 ? 1 + (i / 3) % 5 : 0;
  // The tests cannot both hold: the first needs an even i, the second an odd one.
  look.whiskers = i % 6 == 2 ? 1 : (i % 8 == 5 ? 2 : 0);
  look.freckles = i % 4 == 3;
  look.blush = i % 5 == 1;
  return look;
}

const QColor kOutline(50, 35, 30);
const QColor kEyeWhite(250, 250, 246);  // never pure white: pure white is the mask

void DrawHairBack(QPainter& p, const FaceLook& f) {
  if (f.hair_style != 1) return;  // long hair falls behind the face
  p.setPen(Qt::NoPen);
  p.setBrush(f.hair);
  p.drawRoundedRect(QRectF(10, 14, 48, 50), 14, 14);
}

void DrawHead(QPainter& p, const FaceLook& f) {
  p.setPen(QPen(kOutline, 1.2));
  p.setBrush(f.skin);
  // Ears go first, so the head ellipse, which starts at x = 13, covers their inner parts.
  p.drawEllipse(QPointF(12.5, 40), 4, 6);
  p.drawEllipse(QPointF(55.5, 40), 4, 6);
  p.drawEllipse(QPointF(34, 39), 21, 24);
}

void DrawHairFront(QPainter& p, const FaceLook& f) {
  p.setPen(Qt::NoPen);
  p.setBrush(f.hair);
  switch (f.hair_style) {
    case 0:    // short
    case 1: {  // long: the same fringe over the back hair
      QPainterPath top;
      top.moveTo(13, 36);
      top.cubicTo(12, 8, 56, 8, 55, 36);
      // The second curve runs back along the forehead, leaving a crescent of hair with the face
      // free below it.
      top.cubicTo(48, 24, 30, 22, 13, 36);
      p.drawPath(top);
      break;
    }
    case 2: {  // spiky
      QPolygonF spikes;
      spikes << QPointF(13, 32);
      // Seven tips, at heights 8 and 12 in turn, each followed by a notch at 22.
      for (int k = 0; k <= 6; ++k) {
        spikes << QPointF(15 + k * 6.3, 8 + (k % 2) * 4) << QPointF(18 + k * 6.3, 22);
      }
      spikes << QPointF(55, 32) << QPointF(34, 22);
      p.drawPolygon(spikes);
      break;
    }
    case 3:  // curly
      // Neighbouring curls differ by 2 in height and the middle four (k = 2 to 5) sit 4 higher,
      // which rounds the top: y is 20, 22, 16, 18, 16, 18, 20, 22.
      for (int k = 0; k < 8; ++k)
        p.drawEllipse(QPointF(15 + k * 5.4, 20 + (k % 2) * 2 - (k > 1 && k < 6 ? 4 : 0)), 6, 6);
      break;
    case 4:  // a narrow crest on a bald head
      p.drawRoundedRect(QRectF(30, 6, 8, 18), 3, 3);
      break;
  }
}

void DrawEyes(QPainter& p, const FaceLook& f) {
  for (double x : {26.0, 42.0}) {
    switch (f.eyes) {
      case 0:  // dots
        p.setPen(Qt::NoPen);
        p.setBrush(kOutline);
        p.drawEllipse(QPointF(x, 37), 2.5, 3);
        break;
      case 1:  // big with a coloured iris
        p.setPen(QPen(kOutline, 1));
        p.setBrush(kEyeWhite);
        p.drawEllipse(QPointF(x, 37), 5, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(f.eye_colour);
        p.drawEllipse(QPointF(x + 0.5, 37.5), 2.6, 2.6);
        p.setBrush(QColor(15, 15, 15));
        p.drawEllipse(QPointF(x + 0.5, 37.5), 1.2, 1.2);
        break;
      case 2:  // smiling, closed
        p.setPen(QPen(kOutline, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. From 20
        // over 140 degrees is the upper arc; the arcs in this file starting at 180 or 200 are
        // lower ones.
        p.drawArc(QRectF(x - 4, 35, 8, 6), 20 * 16, 140 * 16);
        break;
      case 3:  // sleepy, half lid
        p.setPen(QPen(kOutline, 1));
        p.setBrush(kEyeWhite);
        // The lower half of the ellipse, whose flat side at y = 37 is where the lid line is drawn.
        p.drawChord(QRectF(x - 4.5, 33, 9, 8), 180 * 16, 180 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(f.eye_colour);
        p.drawEllipse(QPointF(x, 38.5), 2, 2);
        p.setPen(QPen(kOutline, 1.6));
        p.drawLine(QPointF(x - 5, 37), QPointF(x + 5, 37));
        break;
    }
  }
  // Brows in the hair's colour.
  p.setPen(QPen(f.hair.darker(120), 1.6, Qt::SolidLine, Qt::RoundCap));
  // The comparison adds 1 for sleepy eyes, lowering the brow's outer end from 30 to 31.
  p.drawLine(QPointF(22, 30 + (f.eyes == 3)), QPointF(30, 29));
  p.drawLine(QPointF(38, 29), QPointF(46, 30 + (f.eyes == 3)));
}

void DrawNoseAndCheeks(QPainter& p, const FaceLook& f) {
  p.setPen(QPen(f.skin.darker(140), 1.4, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(31, 40, 6, 6), 200 * 16, 140 * 16);
  if (f.blush) {
    p.setPen(Qt::NoPen);
    // Partly transparent, so the blush tints whatever skin colour lies under it.
    p.setBrush(QColor(240, 120, 120, 110));
    p.drawEllipse(QPointF(21, 46), 4, 2.5);
    p.drawEllipse(QPointF(47, 46), 4, 2.5);
  }
  if (f.freckles) {
    p.setPen(Qt::NoPen);
    p.setBrush(f.skin.darker(160));
    for (QPointF dot : {QPointF(21, 44), QPointF(24, 46), QPointF(19, 47), QPointF(47, 44),
                        QPointF(44, 46), QPointF(49, 47)})
      p.drawEllipse(dot, 0.9, 0.9);
  }
}

void DrawMouth(QPainter& p, const FaceLook& f) {
  p.setPen(QPen(QColor(120, 30, 30), 1.8, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  switch (f.mouth) {
    case 0:  // smile
      p.drawArc(QRectF(25, 43, 18, 10), 200 * 16, 140 * 16);
      break;
    case 1: {  // open, laughing
      p.setPen(QPen(QColor(90, 20, 20), 1));
      p.setBrush(QColor(110, 25, 30));
      p.drawChord(QRectF(26, 45, 16, 12), 180 * 16, 180 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(230, 110, 120));
      p.drawEllipse(QPointF(34, 55), 4, 2);
      break;
    }
    case 2:  // straight
      p.drawLine(QPointF(28, 52), QPointF(40, 52));
      break;
    case 3:  // sad
      // From 30 to 150 degrees, the upper arc, so the corners of the mouth turn down.
      p.drawArc(QRectF(27, 51, 14, 8), 30 * 16, 120 * 16);
      break;
    case 4: {  // a grin with teeth
      p.setPen(QPen(QColor(90, 20, 20), 1));
      p.setBrush(kEyeWhite);
      p.drawChord(QRectF(24, 44, 20, 12), 180 * 16, 180 * 16);
      p.drawLine(QPointF(25, 50), QPointF(43, 50));
      break;
    }
  }
}

void DrawWhiskers(QPainter& p, const FaceLook& f) {
  p.setPen(Qt::NoPen);
  p.setBrush(f.hair);
  if (f.whiskers == 1) {  // moustache
    QPainterPath m;
    m.moveTo(34, 46);
    m.cubicTo(30, 44, 24, 45, 23, 50);
    m.cubicTo(27, 48, 31, 49, 34, 48);
    m.cubicTo(37, 49, 41, 48, 45, 50);
    m.cubicTo(44, 45, 38, 44, 34, 46);
    p.drawPath(m);
  } else if (f.whiskers == 2) {  // a beard round the chin
    // Out along the chin and back higher up, which leaves a crescent; the mouth is painted
    // afterwards and stays visible on it.
    QPainterPath b;
    b.moveTo(14, 44);
    b.cubicTo(16, 68, 52, 68, 54, 44);
    b.cubicTo(50, 56, 42, 58, 34, 58);
    b.cubicTo(26, 58, 18, 56, 14, 44);
    p.drawPath(b);
  }
}

void DrawGlasses(QPainter& p, const FaceLook& f) {
  if (!f.glasses) return;
  p.setPen(QPen(QColor(25, 25, 30), 1.6));
  // Style 3 has dark lenses that hide the eyes; the other styles use a fully transparent brush, so
  // the eyes show through.
  p.setBrush(f.glasses == 3 ? QColor(20, 20, 30) : QColor(0, 0, 0, 0));
  for (double x : {26.0, 42.0}) {
    if (f.glasses == 2)
      p.drawRect(QRectF(x - 6, 32, 12, 10));
    else
      p.drawEllipse(QPointF(x, 37), 6.5, 6);
  }
  // The bridge joins the round lenses exactly: 26 + 6.5 = 32.5 and 42 - 6.5 = 35.5.
  p.drawLine(QPointF(32.5, 36), QPointF(35.5, 36));
  p.drawLine(QPointF(19.5, 36), QPointF(14, 34));
  p.drawLine(QPointF(48.5, 36), QPointF(54, 34));
}

void DrawHat(QPainter& p, const FaceLook& f) {
  p.setPen(QPen(kOutline, 1));
  p.setBrush(f.hat_colour);
  // Hat 0 matches no case, so a bare head gets no drawing here.
  switch (f.hat) {
    case 1:  // cap with a peak
      p.drawChord(QRectF(13, 8, 42, 30), 0, 180 * 16);
      p.drawRoundedRect(QRectF(34, 20, 26, 5), 2, 2);
      break;
    case 2:  // top hat
      // The top hat is black whatever the look says; hat_colour is used for its band.
      p.setBrush(QColor(25, 25, 30));
      p.drawRect(QRectF(21, 1, 26, 18));
      p.drawRoundedRect(QRectF(12, 17, 44, 5), 2, 2);
      p.setBrush(f.hat_colour);
      p.drawRect(QRectF(21, 13, 26, 4));
      break;
    case 3:  // knitted hat with a bobble
      p.drawChord(QRectF(12, 8, 44, 34), 0, 180 * 16);
      p.drawRect(QRectF(12, 22, 44, 5));
      p.setBrush(f.hat_colour.lighter(140));
      p.drawEllipse(QPointF(34, 7), 5, 5);
      break;
    case 4: {  // crown
      p.setBrush(QColor(240, 190, 30));
      QPolygonF crown;
      crown << QPointF(16, 22) << QPointF(16, 6) << QPointF(25, 14) << QPointF(34, 3)
            << QPointF(43, 14) << QPointF(52, 6) << QPointF(52, 22);
      p.drawPolygon(crown);
      p.setBrush(QColor(200, 30, 60));
      p.drawEllipse(QPointF(34, 16), 2.5, 2.5);
      break;
    }
    case 5: {  // party cone
      QPolygonF cone;
      cone << QPointF(22, 20) << QPointF(36, 0.5) << QPointF(46, 20);
      p.drawPolygon(cone);
      p.setPen(QPen(f.hat_colour.lighter(160), 2));
      p.drawLine(QPointF(27, 14), QPointF(39, 10));
      break;
    }
  }
}

// Turns a face drawn on transparency into a face on pure white with a hard outline: a pixel
// at least half covered takes the face's colour in full, any other pixel is pure white, and
// no pixel of the face itself is pure white.
QImage OnWhite(const QImage& drawn) {
  QImage out(drawn.size(), QImage::Format_RGB32);
  // Undoes the premultiplied alpha, in which half-covered edge pixels are stored darkened; they
  // could not be made opaque as they stand.
  const QImage plain = drawn.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < plain.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(plain.constScanLine(y));
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < plain.width(); ++x) {
      QRgb c = qAlpha(in[x]) >= 128 ? (in[x] | 0xFF000000u) : qRgb(255, 255, 255);
      // 254 looks the same as white but is not taken for the mask.
      if (qAlpha(in[x]) >= 128 && (c & RGB_MASK) == 0xFFFFFFu) c = qRgb(254, 254, 254);
      line[x] = c;
    }
  }
  return out;
}

// Draws around the origin, then moved to `at` and scaled, pen widths included. The painter's state
// is saved and restored, so the caller's coordinates and pen survive.
void DrawBell(QPainter& p, QPointF at, double scale) {
  p.save();
  p.translate(at);
  p.scale(scale, scale);
  QRadialGradient gold(QPointF(-12, -20), 70);
  gold.setColorAt(0, QColor(255, 236, 150));
  gold.setColorAt(0.5, QColor(235, 180, 40));
  gold.setColorAt(1, QColor(150, 95, 10));
  p.setPen(QPen(QColor(110, 70, 10), 2));
  p.setBrush(gold);
  QPainterPath bell;
  bell.moveTo(-45, 40);
  bell.cubicTo(-35, 30, -38, -10, -30, -28);
  bell.cubicTo(-22, -50, 22, -50, 30, -28);
  bell.cubicTo(38, -10, 35, 30, 45, 40);
  bell.closeSubpath();
  p.drawPath(bell);
  p.drawRoundedRect(QRectF(-50, 36, 100, 10), 5, 5);
  p.drawEllipse(QPointF(0, 52), 9, 9);
  p.drawEllipse(QPointF(0, -50), 7, 7);
  p.setPen(QPen(QColor(255, 240, 180), 5, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  for (int k = 1; k <= 3; ++k) {
    // Radii 66, 80 and 94, with opacity falling through 170, 120 and 70, so the sound fades
    // outwards.
    const double r = 52 + k * 14;
    p.setPen(QPen(QColor(255, 240, 180, 220 - k * 50), 5, Qt::SolidLine, Qt::RoundCap));
    // 70 degrees centred on the right; the next line mirrors it on the left.
    p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), -35 * 16, 70 * 16);
    p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 145 * 16, 70 * 16);
  }
  p.restore();
}

// A face with its white shown through, for drawing over other pictures.
QImage FaceSprite(int number) {
  // Works because OnWhite leaves no pure white inside a face, so eyes and teeth are not punched
  // through.
  QImage face = DrawFace(number).convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < face.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(face.scanLine(y));
    for (int x = 0; x < face.width(); ++x)
      if ((line[x] & RGB_MASK) == 0xFFFFFFu) line[x] = 0;
  }
  return face;
}

}  // namespace

// Numbers start at 1. The order of the calls is the order of layers: back hair must precede the
// head, the mouth must follow the beard, glasses must follow the eyes, and the hat covers the
// hair.
QImage DrawFace(int number) {
  QImage drawn(kFaceSize, kFaceSize, QImage::Format_ARGB32_Premultiplied);
  drawn.fill(Qt::transparent);
  const FaceLook look = LookOf(number - 1);
  QPainter p(&drawn);
  p.setRenderHint(QPainter::Antialiasing);
  DrawHairBack(p, look);
  DrawHead(p, look);
  DrawHairFront(p, look);
  DrawEyes(p, look);
  DrawNoseAndCheeks(p, look);
  DrawWhiskers(p, look);
  DrawMouth(p, look);
  DrawGlasses(p, look);
  DrawHat(p, look);
  // Painting has to be finished before OnWhite reads the pixels.
  p.end();
  return OnWhite(drawn);
}

// Paints sky, stars, bell, title and finally eight faces, numbers 2, 6, 10 and so on to 30, placed
// 74 pixels apart.
QImage DrawLogo() {
  QImage logo(617, 337, QImage::Format_RGB32);
  QPainter p(&logo);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient sky(0, 0, 0, logo.height());
  sky.setColorAt(0, QColor(16, 30, 78));
  sky.setColorAt(1, QColor(72, 34, 110));
  p.fillRect(logo.rect(), sky);
  p.setPen(Qt::NoPen);
  for (int k = 0; k < 70; ++k) {  // a fixed scatter of stars
    // The multipliers scatter the stars without a random generator, so the logo comes out the same
    // in each run: k = 0 lands at (31, 17), k = 1 at (128, 70). Star centres stay above y = 210.
    const int x = (k * 97 + 31) % 617, y = (k * 53 + 17) % 210;
    p.setBrush(QColor(255, 255, 230, 90 + (k * 37) % 140));
    const double r = 0.6 + (k % 3) * 0.5;
    p.drawEllipse(QPointF(x, y), r, r);
  }
  DrawBell(p, QPointF(112, 125), 0.95);

  QFont title(QStringLiteral("DejaVu Sans"));
  title.setStyleHint(QFont::SansSerif);
  title.setBold(true);
  title.setPixelSize(72);
  p.setFont(title);
  const QRect title_box(222, 50, 390, 110);
  // The shadow is drawn first, 4 pixels down and right, so that the bright title lies over it.
  p.setPen(QColor(10, 10, 30, 160));
  p.drawText(title_box.translated(4, 4), Qt::AlignCenter, QStringLiteral("Звенира"));
  p.setPen(QColor(255, 226, 120));
  p.drawText(title_box, Qt::AlignCenter, QStringLiteral("Звенира"));

  QFont line = title;
  line.setBold(false);
  line.setPixelSize(20);
  p.setFont(line);
  p.setPen(QColor(225, 225, 245));
  p.drawText(QRect(222, 155, 390, 30), Qt::AlignCenter, QStringLiteral("чат для локальной сети"));

  // A row of the program's characters along the bottom.
  for (int k = 0; k < 8; ++k) p.drawImage(18 + k * 74, 250, FaceSprite(1 + k * 4 + 1));
  return logo;
}

QImage DrawBackground() {
  QImage back(747, 415, QImage::Format_RGB32);
  QPainter p(&back);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient base(0, 0, back.width(), back.height());
  base.setColorAt(0, QColor(16, 30, 46));
  base.setColorAt(1, QColor(22, 48, 56));
  p.fillRect(back.rect(), base);
  // Soft, faint circles and waves: something to rest the eye on that never competes with text.
  p.setPen(Qt::NoPen);
  const std::array<QPointF, 6> centres = {QPointF(90, 80),   QPointF(620, 90),  QPointF(380, 300),
                                          QPointF(700, 360), QPointF(160, 360), QPointF(470, 60)};
  for (size_t k = 0; k < centres.size(); ++k) {
    // The glow fades to nothing 30 pixels inside the ellipse's edge, for example 150 against 180
    // for k = 2, so no rim is visible.
    QRadialGradient glow(centres[k], 90 + 30 * static_cast<double>(k % 3));
    glow.setColorAt(0, QColor(90, 150, 170, 34));
    glow.setColorAt(1, QColor(90, 150, 170, 0));
    p.setBrush(glow);
    p.drawEllipse(centres[k], 120 + 30 * static_cast<double>(k % 3),
                  120 + 30 * static_cast<double>(k % 3));
  }
  p.setBrush(Qt::NoBrush);
  for (int k = 0; k < 9; ++k) {
    QPainterPath wave;
    // Nine waves, with base lines from 40 to 392.
    const double y0 = 40 + k * 44;
    wave.moveTo(0, y0);
    // Arcs are 83 wide, and the last starts at 747, so a wave crosses the whole width. The bend
    // changes sign with x / 83 + k, which makes neighbouring waves mirror each other.
    for (int x = 0; x <= 747; x += 83)
      wave.quadTo(x + 41, y0 + ((x / 83 + k) % 2 ? 14 : -14), x + 83, y0);
    p.setPen(QPen(QColor(120, 180, 200, 22), 2));
    p.drawPath(wave);
  }
  return back;
}

// The launcher also checks and copies folders by this list, so a name added here must be one
// DrawPicture can draw.
QStringList PictureFileNames() {
  QStringList names;
  for (int n = 1; n <= kFaceCount; ++n) names << QStringLiteral("Veruzir_bk%1.bmp").arg(n);
  names << QStringLiteral("logos.bmp") << QStringLiteral("BackGround01.bmp");
  return names;
}

// An unknown name gives a null image.
QImage DrawPicture(const QString& file_name) {
  if (file_name == QLatin1String("logos.bmp")) return DrawLogo();
  if (file_name == QLatin1String("BackGround01.bmp")) return DrawBackground();
  for (int n = 1; n <= kFaceCount; ++n)
    if (file_name == QStringLiteral("Veruzir_bk%1.bmp").arg(n)) return DrawFace(n);
  return {};
}

// Throws at the first failure, leaving the pictures already written in place. Without overwrite,
// existing files are kept and reported as skipped.
WriteResult WritePictures(const QString& folder, bool overwrite) {
  const QString target = QDir(folder).filePath(QStringLiteral("Pictures"));
  if (!QDir().mkpath(target)) throw std::runtime_error("cannot create " + target.toStdString());
  WriteResult result;
  for (const QString& name : PictureFileNames()) {
    const QString path = QDir(target).filePath(name);
    if (!overwrite && QFileInfo::exists(path)) {
      result.skipped << path;
      continue;
    }
    // Written beside and renamed into place: a half-written picture never replaces a good one.
    QSaveFile file(path);
    // Three bytes a pixel with no alpha.
    const QImage picture = DrawPicture(name).convertToFormat(QImage::Format_RGB888);
    // The file appears under its own name at commit; if an earlier step fails, the temporary one
    // is dropped.
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "BMP") || !file.commit())
      throw std::runtime_error("cannot write " + path.toStdString());
    result.written << path;
  }
  return result;
}

}  // namespace zv::pictures

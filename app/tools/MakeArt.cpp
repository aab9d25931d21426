// Draws the window's background picture and the application icon into the folder given on
// the command line. Run at build time; the pictures are resources of the program, and on
// Windows the icon file (icon.ico, the same pictures) is also the program file's own icon.
//
// Background: 2250 x 1744, ARGB. An opaque panel (pixels 73-2176 x 73-1670) with a
// left-to-right gradient #FAF9FF -> #C3D6E5, its top-left corner rounded with radius 117 and
// the others only slightly, inside a translucent grey (#A9ABAE) frame that fades to nothing at
// the picture's edge.
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 2250;
constexpr int kHeight = 1744;
constexpr double kPanelLeft = 73, kPanelTop = 73, kPanelRight = 2177, kPanelBottom = 1671;
constexpr double kBigRadius = 117;    // top-left
constexpr double kSmallRadius = 10;   // the other three
constexpr double kFrameWidth = 73;    // panel edge to picture edge
constexpr double kFrameAlpha = 0.55;  // at the panel's edge

const QColor kGradientFrom(0xFA, 0xF9, 0xFF);
const QColor kGradientTo(0xC3, 0xD6, 0xE5);
const QColor kFrame(0xA9, 0xAB, 0xAE);

// Signed distance from (x, y) to the panel's outline: negative inside.
double PanelDistance(double x, double y) {
    const double cx = (kPanelLeft + kPanelRight) / 2, cy = (kPanelTop + kPanelBottom) / 2;
    const double hx = (kPanelRight - kPanelLeft) / 2, hy = (kPanelBottom - kPanelTop) / 2;
    const double px = x - cx, py = y - cy;
    const double r = (px < 0 && py < 0) ? kBigRadius : kSmallRadius;
    const double qx = std::abs(px) - hx + r, qy = std::abs(py) - hy + r;
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - r;
}

double Mix(double a, double b, double t) { return a + (b - a) * t; }

QImage Background() {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32);
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const double d = PanelDistance(x + 0.5, y + 0.5);
            const double cover = std::clamp(0.5 - d, 0.0, 1.0);  // anti-aliased edge
            const double fade = std::clamp(1.0 - std::max(d, 0.0) / kFrameWidth, 0.0, 1.0);
            const double frameAlpha = kFrameAlpha * fade * fade;
            const double t = std::clamp((x - kPanelLeft) / (kPanelRight - kPanelLeft), 0.0, 1.0);
            const double pr = Mix(kGradientFrom.red(), kGradientTo.red(), t);
            const double pg = Mix(kGradientFrom.green(), kGradientTo.green(), t);
            const double pb = Mix(kGradientFrom.blue(), kGradientTo.blue(), t);
            // The panel over the frame, then back from premultiplied to straight alpha.
            const double a = cover + (1 - cover) * frameAlpha;
            if (a <= 0) {
                line[x] = qRgba(0, 0, 0, 0);
                continue;
            }
            auto channel = [&](double panel, double frame) {
                return static_cast<int>(
                    std::lround((cover * panel + (1 - cover) * frameAlpha * frame) / a));
            };
            line[x] = qRgba(channel(pr, kFrame.red()), channel(pg, kFrame.green()),
                            channel(pb, kFrame.blue()), static_cast<int>(std::lround(a * 255)));
        }
    }
    return image;
}

// An amethyst tile with a few piano keys.
QImage Icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QLinearGradient tile(0, 0, 0, s);
    tile.setColorAt(0, QColor(0xA8, 0x7C, 0xD0));
    tile.setColorAt(1, QColor(0x5E, 0x36, 0x8C));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.2, s * 0.2);

    const QRectF keys(s * 0.16, s * 0.22, s * 0.68, s * 0.60);
    const int whites = 4;
    const double w = keys.width() / whites;
    p.setBrush(QColor(0xFA, 0xF9, 0xFF));
    p.setPen(QPen(QColor(0x3A, 0x20, 0x5A), std::max(1.0, s / 48)));
    for (int i = 0; i < whites; ++i)
        p.drawRect(QRectF(keys.left() + i * w, keys.top(), w, keys.height()));
    p.setBrush(QColor(0x20, 0x18, 0x28));
    p.setPen(Qt::NoPen);
    for (int i : {1, 2, 3})
        p.drawRect(
            QRectF(keys.left() + i * w - w * 0.3, keys.top(), w * 0.6, keys.height() * 0.58));
    return image;
}

bool Save(const QImage& image, const QString& path) {
    if (image.save(path, "PNG")) return true;
    std::fprintf(stderr, "make_art: cannot write %s\n", qPrintable(path));
    return false;
}

// An icon file whose pictures are stored as PNG, which Windows reads since Vista: a 6-byte
// header, a 16-byte entry per picture, then the pictures.
bool SaveIco(const std::vector<QImage>& images, const QString& path) {
    QByteArray header, pictures;
    auto put8 = [&header](unsigned v) { header.append(static_cast<char>(v & 0xFF)); };
    auto put16 = [&put8](unsigned v) {
        put8(v);
        put8(v >> 8);
    };
    auto put32 = [&put16](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    put16(0);  // reserved
    put16(1);  // an icon, not a cursor
    put16(static_cast<unsigned>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const QImage& image : images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) return false;
        put8(image.width());  // 256 is written as 0
        put8(image.height());
        put8(0);    // no palette
        put8(0);    // reserved
        put16(1);   // planes
        put16(32);  // bits per pixel
        put32(static_cast<std::uint32_t>(png.size()));
        put32(offset);
        offset += static_cast<std::uint32_t>(png.size());
        pictures += png;
    }
    QFile file(path);
    const QByteArray bytes = header + pictures;
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) return true;
    std::fprintf(stderr, "make_art: cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = Save(Background(), out.filePath("background.png"));
    std::vector<QImage> icons;
    for (int size : {16, 24, 32, 48, 256}) {
        icons.push_back(Icon(size));
        ok = Save(icons.back(), out.filePath(QString("icon-%1.png").arg(size))) && ok;
    }
    ok = SaveIco(icons, out.filePath("icon.ico")) && ok;
    return ok ? 0 : 1;
}

// icongen: draws Tolvane's icon, a grey diskette with a red pencil lying across
// its label on a white ground, and writes every file the build wants from it:
//
//   icongen <output-directory>
//
//   MAINICON.ico                    the executable's icon, nine sizes
//   Form1.ico                       the main window's icon, one 32-pixel image
//   Form1Icon.inc                   Form1.ico as C++ source, for the form data
//   hicolor/<N>x<N>/apps/tolvane.png  the same nine sizes for a Linux desktop
//
// The artwork is described once, as shapes given by signed distance functions,
// and rendered with supersampling, so one description serves every size. The
// small sizes get edges placed on whole pixels and fewer details: a faithful
// scale-down of the large picture is only a blur at 16 pixels.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Geometry and colour

struct Vec {
    double x = 0;
    double y = 0;
};

Vec operator+(Vec a, Vec b)
{
    return {a.x + b.x, a.y + b.y};
}
Vec operator-(Vec a, Vec b)
{
    return {a.x - b.x, a.y - b.y};
}
Vec operator*(Vec a, double k)
{
    return {a.x * k, a.y * k};
}
double Dot(Vec a, Vec b)
{
    return a.x * b.x + a.y * b.y;
}
double Length(Vec a)
{
    return std::hypot(a.x, a.y);
}
Vec Normalized(Vec a)
{
    return a * (1.0 / Length(a));
}

struct Color {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
};

constexpr Color Rgb(std::uint32_t hex, double alpha = 1.0)
{
    return {static_cast<double>((hex >> 16) & 0xFFu) / 255.0, static_cast<double>((hex >> 8) & 0xFFu) / 255.0,
            static_cast<double>(hex & 0xFFu) / 255.0, alpha};
}

Color Mix(Color a, Color b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// ---------------------------------------------------------------------------
// Shapes: negative inside, positive outside, in pixels. Every primitive is
// exact or underestimates the distance, which is what lets the renderer skip
// supersampling away from edges.

using Shape = std::function<double(Vec)>;

Shape Box(double x0, double y0, double x1, double y1, double radius = 0)
{
    const Vec centre{(x0 + x1) / 2, (y0 + y1) / 2};
    const Vec half{(x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius};
    return [=](Vec p) {
        const double qx = std::abs(p.x - centre.x) - half.x;
        const double qy = std::abs(p.y - centre.y) - half.y;
        return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
    };
}

// The side of the line through `point` away from `outward` is inside.
Shape HalfPlane(Vec point, Vec outward)
{
    const Vec normal = Normalized(outward);
    return [=](Vec p) { return Dot(p - point, normal); };
}

// A convex polygon, corners in either winding.
Shape Polygon(std::vector<Vec> corners)
{
    Vec centre;
    for (const Vec c : corners)
        centre = centre + c * (1.0 / static_cast<double>(corners.size()));
    std::vector<std::pair<Vec, Vec>> edges;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const Vec a = corners[i];
        const Vec b = corners[(i + 1) % corners.size()];
        Vec normal = Normalized({b.y - a.y, a.x - b.x});
        if (Dot(centre - a, normal) > 0)
            normal = normal * -1.0;
        edges.emplace_back(a, normal);
    }
    return [edges = std::move(edges)](Vec p) {
        double distance = -std::numeric_limits<double>::infinity();
        for (const auto& [point, normal] : edges)
            distance = std::max(distance, Dot(p - point, normal));
        return distance;
    };
}

Shape Intersect(Shape a, Shape b)
{
    return [a = std::move(a), b = std::move(b)](Vec p) { return std::max(a(p), b(p)); };
}

Shape Subtract(Shape a, Shape b)
{
    return [a = std::move(a), b = std::move(b)](Vec p) { return std::max(a(p), -b(p)); };
}

Shape Shrink(Shape a, double by)
{
    return [a = std::move(a), by](Vec p) { return a(p) + by; };
}

Shape Moved(Shape a, Vec by)
{
    return [a = std::move(a), by](Vec p) { return a(p - by); };
}

// A rotated coordinate system: `along` runs from `origin` towards `towards`,
// `across` to its right on screen. Rotation keeps distances, so shapes drawn
// in it stay valid distance functions.
struct Frame {
    Vec origin;
    Vec along;
    Vec across;

    Frame(Vec from, Vec towards) : origin(from), along(Normalized(towards - from)), across{-along.y, along.x} {}

    Vec Local(Vec p) const { return {Dot(p - origin, along), Dot(p - origin, across)}; }

    Shape Place(Shape local) const
    {
        return [frame = *this, local = std::move(local)](Vec p) { return local(frame.Local(p)); };
    }
};

// ---------------------------------------------------------------------------
// Paints

using Paint = std::function<Color(Vec)>;

Paint Solid(Color color)
{
    return [color](Vec) { return color; };
}

Paint Vertical(double y0, Color top, double y1, Color bottom)
{
    return [=](Vec p) { return Mix(top, bottom, std::clamp((p.y - y0) / (y1 - y0), 0.0, 1.0)); };
}

// ---------------------------------------------------------------------------
// The canvas

struct Image {
    int size = 0;
    Bytes rgba; // straight alpha, rows top-down
};

class Canvas {
public:
    explicit Canvas(int size)
        : size_(size), pixels_(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), Color{0, 0, 0, 0})
    {
    }

    // Paints `shape` with `paint`, anti-aliased by 4x4 supersampling.
    void Fill(const Shape& shape, const Paint& paint)
    {
        constexpr int kGrid = 4;
        // Half a pixel's diagonal: farther than this from an edge, a pixel is
        // wholly in or out.
        constexpr double kReach = 0.7072;
        ForEachPixel(
            [&](Vec centre) {
                const double distance = shape(centre);
                if (distance >= kReach)
                    return 0.0;
                if (distance <= -kReach)
                    return 1.0;
                int inside = 0;
                for (int i = 0; i < kGrid; ++i)
                    for (int j = 0; j < kGrid; ++j) {
                        const Vec sample{centre.x - 0.5 + (i + 0.5) / kGrid, centre.y - 0.5 + (j + 0.5) / kGrid};
                        inside += shape(sample) <= 0 ? 1 : 0;
                    }
                return static_cast<double>(inside) / (kGrid * kGrid);
            },
            paint);
    }

    // Paints a blurred silhouette of `shape`: for shadows.
    void Blur(const Shape& shape, double radius, Color color)
    {
        ForEachPixel(
            [&](Vec centre) {
                const double t = std::clamp(0.5 - shape(centre) / (2 * radius), 0.0, 1.0);
                return t * t * (3 - 2 * t);
            },
            Solid(color));
    }

    Image Result() const
    {
        Image image{size_, Bytes(pixels_.size() * 4)};
        for (std::size_t i = 0; i < pixels_.size(); ++i) {
            const Color& p = pixels_[i];
            const auto byte = [](double v) {
                return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
            };
            const std::uint8_t alpha = byte(p.a);
            // Fully transparent pixels are black so that the AND-mask
            // fallback of old renderers leaves the screen untouched there.
            const double unmultiply = alpha == 0 ? 0.0 : 1.0 / p.a;
            image.rgba[i * 4 + 0] = byte(p.r * unmultiply);
            image.rgba[i * 4 + 1] = byte(p.g * unmultiply);
            image.rgba[i * 4 + 2] = byte(p.b * unmultiply);
            image.rgba[i * 4 + 3] = alpha;
        }
        return image;
    }

private:
    template <typename Coverage>
    void ForEachPixel(Coverage coverage, const Paint& paint)
    {
        for (int y = 0; y < size_; ++y)
            for (int x = 0; x < size_; ++x) {
                const Vec centre{x + 0.5, y + 0.5};
                const double amount = coverage(centre);
                if (amount <= 0)
                    continue;
                const Color c = paint(centre);
                const double a = c.a * amount;
                // Premultiplied "source over".
                Color& d = pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(size_) +
                                   static_cast<std::size_t>(x)];
                d.r = c.r * a + d.r * (1 - a);
                d.g = c.g * a + d.g * (1 - a);
                d.b = c.b * a + d.b * (1 - a);
                d.a = a + d.a * (1 - a);
            }
    }

    int size_;
    std::vector<Color> pixels_; // premultiplied
};

// ---------------------------------------------------------------------------
// The artwork

namespace palette {
constexpr Color kGround = Rgb(0xFFFFFF);
constexpr Color kRim = Rgb(0x000000, 0.24);
constexpr Color kDiskEdge = Rgb(0x353A41);
constexpr Color kDiskTop = Rgb(0x9CA3AC);
constexpr Color kDiskBottom = Rgb(0x6B727B);
constexpr Color kShutterTop = Rgb(0xEEF0F3);
constexpr Color kShutterBottom = Rgb(0xB4BAC2);
constexpr Color kSlot = Rgb(0x353A41);
constexpr Color kLabel = Rgb(0xFBFBF8);
constexpr Color kRuling = Rgb(0xB9C6D6);
constexpr Color kShadow = Rgb(0x000000, 0.30);
constexpr Color kPencilEdge = Rgb(0x4A1511);
constexpr Color kGraphite = Rgb(0x2F3237);
constexpr Color kWoodLight = Rgb(0xF7D9AE);
constexpr Color kWood = Rgb(0xE9BC83);
constexpr Color kWoodDark = Rgb(0xCF9A5C);
constexpr Color kRedLight = Rgb(0xF2675A);
constexpr Color kRed = Rgb(0xD8342A);
constexpr Color kRedDark = Rgb(0xA3221B);
constexpr Color kMetalLight = Rgb(0xEEF0F2);
constexpr Color kMetal = Rgb(0xC4C9CF);
constexpr Color kMetalDark = Rgb(0x9198A1);
constexpr Color kEraserLight = Rgb(0xF9B3B8);
constexpr Color kEraser = Rgb(0xEE8F97);
constexpr Color kEraserDark = Rgb(0xCF6D76);
} // namespace palette

enum class Ground {
    RoundedTile, // transparent outside rounded corners, for the shell
    FullSquare,  // every pixel opaque, for the window's own icon
};

// The three visible faces of a hexagonal pencil, lit from the top left.
Paint Faceted(const Frame& frame, double width, Color light, Color middle, Color dark)
{
    return [=](Vec p) {
        const double across = frame.Local(p).y;
        return across < -width / 6 ? light : across > width / 6 ? dark : middle;
    };
}

Image Draw(int size, Ground ground)
{
    Canvas canvas(size);
    const double n = size;
    const double unit = n / 256.0; // one pixel of the 256-pixel master
    const auto at = [n](double fraction) { return std::round(n * fraction); };
    // Outlines stay at least a whole pixel wide: thinner ones fade to grey.
    const double line = std::max(1.0, std::round(n / 48.0 * 2.0) / 2.0);
    const bool small = size <= 24;
    const bool detailed = size >= 48;

    // The ground. A faint dark rim keeps the white tile from dissolving into
    // a light taskbar; on a dark one it is lost in the background.
    const Shape tile = Box(0, 0, n, n, ground == Ground::RoundedTile ? std::max(2.0, std::round(30 * unit)) : 0.0);
    canvas.Fill(tile, Solid(palette::kGround));
    // At 16 pixels the diskette needs all but the outermost pixels, and a
    // rim there would leave no white to see.
    const double margin = std::max(1.0, std::round(18 * unit));
    const double rim = std::max(1.0, std::round(2 * unit));
    if (margin > rim)
        canvas.Fill(Subtract(tile, Shrink(tile, rim)), Solid(palette::kRim));

    // The diskette, its top right corner cut off as on the real thing.
    const double left = margin;
    const double top = margin;
    const double right = n - margin;
    const double bottom = n - margin;
    const double cut = std::max(2.0, std::round(30 * unit));
    const Shape disk =
        Intersect(Box(left, top, right, bottom, std::max(1.0, 12 * unit)), HalfPlane({right - cut, top}, {1, -1}));
    canvas.Fill(disk, Solid(palette::kDiskEdge));
    canvas.Fill(Shrink(disk, line), Vertical(top, palette::kDiskTop, bottom, palette::kDiskBottom));

    // The metal shutter, hanging from the top edge, with its window.
    // Taller when small, so that its window can be taller than wide.
    const double shutterBottom = at(small ? 0.44 : 0.40);
    const double shutterRight = at(0.73);
    const Shape shutter = Box(at(0.27), top, shutterRight, shutterBottom, detailed ? 2 * unit : 0.0);
    canvas.Fill(shutter, Solid(palette::kDiskEdge));
    canvas.Fill(Shrink(shutter, line), Vertical(top, palette::kShutterTop, shutterBottom, palette::kShutterBottom));
    // At least one bright pixel between the window and the shutter's edge, or
    // the two run together into a notch.
    const double slotRight = shutterRight - line - std::max(1.0, at(0.06));
    const double slotInset = std::max(line + 1, at(0.07));
    canvas.Fill(Box(slotRight - std::max(2.0, at(0.11)), top + slotInset, slotRight, shutterBottom - slotInset,
                    detailed ? 3 * unit : 0.0),
                Solid(palette::kSlot));

    // The label, with a few ruled lines once they can be told apart.
    const double labelLeft = at(0.17);
    const double labelRight = n - labelLeft;
    const double labelTop = at(0.49);
    const double labelBottom = bottom - std::max(line + 1, at(0.06));
    canvas.Fill(Box(labelLeft, labelTop, labelRight, labelBottom, detailed ? 5 * unit : 0.0), Solid(palette::kLabel));
    if (detailed) {
        const double thickness = std::max(1.0, std::round(3 * unit));
        for (const double where : {0.30, 0.55, 0.80}) {
            const double y = std::round(labelTop + (labelBottom - labelTop) * where - thickness / 2);
            canvas.Fill(Box(labelLeft + at(0.05), y, labelRight - at(0.05), y + thickness), Solid(palette::kRuling));
        }
    }

    // The pencil, tip down to the left as a right hand holds it, lying from
    // the label's lower left corner up past its right edge. A small one stays
    // inside the diskette, where its tip has a background to stand out on.
    const Vec tip = small ? Vec{n * 0.21, n * 0.81} : Vec{n * 0.15, n * 0.88};
    const Vec end = small ? Vec{n * 0.86, n * 0.31} : Vec{n * 0.88, n * 0.31};
    const Frame frame(tip, end);
    const double length = Length(end - tip);
    const double width = std::max(3.0, 0.155 * n);
    const double cone = width * (small ? 1.05 : 1.3);
    const double graphite = cone * (small ? 0.45 : 0.36);
    const double eraser = width * (small ? 0.55 : 0.5);
    const double ferrule = small ? 0.0 : width * 0.42;
    const double bodyEnd = length - eraser - ferrule;

    const Shape silhouette =
        Intersect(frame.Place(Polygon(
                      {{0, 0}, {cone, -width / 2}, {length, -width / 2}, {length, width / 2}, {cone, width / 2}})),
                  frame.Place(Box(-length, -width / 2, length, width / 2, width * 0.22)));
    if (detailed)
        canvas.Blur(Intersect(Moved(silhouette, Vec{0.6, 1.0} * (7 * unit)), tile), 6 * unit, palette::kShadow);
    // A small pencil is too thin for an outline around its red; its dark
    // face sets it off well enough.
    const double pencilLine = small ? 0.0 : line;
    if (pencilLine > 0)
        canvas.Fill(silhouette, Solid(palette::kPencilEdge));

    // Each piece is a stretch of the pencil's length inside its outline.
    const Shape inner = Shrink(silhouette, pencilLine);
    const auto piece = [&](double from, double to, const Paint& paint) {
        Shape stretch = frame.Place([from, to](Vec p) { return std::max(from - p.x, p.x - to); });
        canvas.Fill(Intersect(inner, std::move(stretch)), paint);
    };
    const double far = 2 * length;
    piece(-far, far, Faceted(frame, width, palette::kWoodLight, palette::kWood, palette::kWoodDark));
    piece(-far, graphite, Solid(palette::kGraphite));
    // The paint ends at the sharpening in one scallop per face.
    if (detailed) {
        const double depth = 0.16 * width;
        const double k = 3 * std::numbers::pi / width;
        // Divided by the edge's steepest slope, it stays a lower bound.
        const double slope = std::sqrt(1 + depth * k * depth * k);
        canvas.Fill(Intersect(inner, frame.Place([=](Vec p) {
                        const double start = cone - depth * std::abs(std::cos(k * p.y));
                        return std::max((start - p.x) / slope, p.x - bodyEnd);
                    })),
                    Faceted(frame, width, palette::kRedLight, palette::kRed, palette::kRedDark));
    } else {
        piece(cone, bodyEnd, Faceted(frame, width, palette::kRedLight, palette::kRed, palette::kRedDark));
    }
    if (ferrule > 0) {
        piece(bodyEnd, bodyEnd + ferrule,
              Faceted(frame, width, palette::kMetalLight, palette::kMetal, palette::kMetalDark));
        if (detailed) {
            const double groove = std::max(1.0, 2.5 * unit);
            for (const double where : {0.33, 0.66}) {
                const double s = bodyEnd + ferrule * where;
                piece(s - groove / 2, s + groove / 2, Solid(palette::kMetalDark));
            }
        }
    }
    piece(length - eraser, far, Faceted(frame, width, palette::kEraserLight, palette::kEraser, palette::kEraserDark));
    // Dark seams where the pieces meet keep them apart at middle sizes.
    if (!small) {
        const double seam = line / 2;
        for (const double s : {bodyEnd, length - eraser})
            piece(s - seam / 2, s + seam / 2, Solid(palette::kPencilEdge));
    }

    Image image = canvas.Result();
    if (ground == Ground::FullSquare)
        for (std::size_t i = 3; i < image.rgba.size(); i += 4)
            image.rgba[i] = 255; // the ground already covers it; this makes it exact
    return image;
}

// ---------------------------------------------------------------------------
// Encoders

void Put16(Bytes& out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFFu));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFFu));
}

void Put32(Bytes& out, std::uint32_t value)
{
    Put16(out, value & 0xFFFFu);
    Put16(out, value >> 16);
}

void PutBig32(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFFu));
}

std::uint32_t Size32(std::size_t value)
{
    if (value > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too large for a 32-bit size field");
    return static_cast<std::uint32_t>(value);
}

// Field values shared by the headers below.
constexpr unsigned kPlanes = 1;
constexpr unsigned kBitsPerPixel = 32;

Bytes EncodePng(const Image& image)
{
    constexpr std::uint8_t kBitDepth = 8;
    constexpr std::uint8_t kColourTypeRgba = 6;
    constexpr std::uint8_t kDeflate = 0;
    constexpr std::uint8_t kAdaptiveFiltering = 0;
    constexpr std::uint8_t kNotInterlaced = 0;
    constexpr std::uint8_t kRowUnfiltered = 0;

    const auto side = static_cast<std::size_t>(image.size);
    const std::size_t stride = side * 4;
    Bytes raw;
    raw.reserve(side * (stride + 1));
    for (std::size_t y = 0; y < side; ++y) {
        // The artwork is flat enough to compress well without a filter.
        raw.push_back(kRowUnfiltered);
        const auto row = image.rgba.begin() + static_cast<std::ptrdiff_t>(y * stride);
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(stride));
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib could not compress the image");
    packed.resize(packedSize);

    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&png](std::string_view type, const Bytes& data) {
        PutBig32(png, Size32(data.size()));
        const std::size_t start = png.size();
        png.insert(png.end(), type.begin(), type.end());
        png.insert(png.end(), data.begin(), data.end());
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), png.data() + start, static_cast<uInt>(png.size() - start));
        PutBig32(png, static_cast<std::uint32_t>(crc));
    };
    Bytes header;
    PutBig32(header, Size32(side));
    PutBig32(header, Size32(side));
    header.insert(header.end(), {kBitDepth, kColourTypeRgba, kDeflate, kAdaptiveFiltering, kNotInterlaced});
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

// A BITMAPINFOHEADER, the pixels as BGRA bottom-up, then the AND mask.
Bytes EncodeDib(const Image& image)
{
    const auto side = static_cast<std::size_t>(image.size);
    const std::size_t pixelBytes = side * side * 4;
    const std::size_t maskStride = (side + 31) / 32 * 4;
    const std::size_t maskBytes = maskStride * side;
    constexpr std::uint32_t kHeaderSize = 40;
    constexpr std::uint32_t kBiRgb = 0;
    constexpr std::uint32_t kPixelsPerMetre = 0;
    constexpr std::uint32_t kColoursUsed = 0;
    constexpr std::uint32_t kColoursImportant = 0;

    Bytes dib;
    Put32(dib, kHeaderSize);
    Put32(dib, Size32(side));
    // The height counts the colour image and the mask, stacked.
    Put32(dib, Size32(side * 2));
    Put16(dib, kPlanes);
    Put16(dib, kBitsPerPixel);
    Put32(dib, kBiRgb);
    Put32(dib, Size32(pixelBytes + maskBytes));
    Put32(dib, kPixelsPerMetre);
    Put32(dib, kPixelsPerMetre);
    Put32(dib, kColoursUsed);
    Put32(dib, kColoursImportant);

    for (std::size_t row = side; row-- > 0;)
        for (std::size_t x = 0; x < side; ++x) {
            const std::uint8_t* p = &image.rgba[(row * side + x) * 4];
            dib.insert(dib.end(), {p[2], p[1], p[0], p[3]});
        }
    // Renderers without alpha use the mask: set where nothing is drawn.
    for (std::size_t row = side; row-- > 0;) {
        Bytes bits(maskStride, 0);
        for (std::size_t x = 0; x < side; ++x)
            if (image.rgba[(row * side + x) * 4 + 3] == 0)
                bits[x / 8] = static_cast<std::uint8_t>(bits[x / 8] | (0x80u >> (x % 8)));
        dib.insert(dib.end(), bits.begin(), bits.end());
    }
    return dib;
}

struct IconImage {
    int size = 0;
    Bytes data; // a DIB or a PNG
};

Bytes EncodeIco(std::span<const IconImage> images)
{
    constexpr unsigned kReserved = 0;
    constexpr unsigned kTypeIcon = 1;
    constexpr std::uint8_t kNoPalette = 0;
    Bytes ico;
    Put16(ico, kReserved);
    Put16(ico, kTypeIcon);
    Put16(ico, static_cast<unsigned>(images.size()));
    std::size_t offset = 6 + 16 * images.size();
    for (const IconImage& image : images) {
        // A byte holds the size; 0 stands for 256.
        const auto side = static_cast<std::uint8_t>(image.size >= 256 ? 0 : image.size);
        ico.insert(ico.end(), {side, side, kNoPalette, static_cast<std::uint8_t>(kReserved)});
        Put16(ico, kPlanes);
        Put16(ico, kBitsPerPixel);
        Put32(ico, Size32(image.data.size()));
        Put32(ico, Size32(offset));
        offset += image.data.size();
    }
    for (const IconImage& image : images)
        ico.insert(ico.end(), image.data.begin(), image.data.end());
    return ico;
}

// The bytes as a string literal and its length, to be #included between the
// braces of a std::string_view initialiser. Octal escapes are used because,
// unlike hex ones, they never swallow a digit that follows them.
std::string AsCppInitialiser(const Bytes& bytes, std::string_view what)
{
    std::string text = "// " + std::string(what) + ": " + std::to_string(bytes.size()) +
                       " bytes. Made by tools/icongen; do not edit.\n"
                       "// Use: constexpr std::string_view name{\n"
                       "//      #include \"this file\"\n"
                       "//      };\n";
    constexpr std::size_t kPerLine = 24;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % kPerLine == 0)
            text += i == 0 ? "\"" : "\"\n\"";
        const unsigned byte = bytes[i];
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\' && byte != '?') {
            text += static_cast<char>(byte);
        } else {
            text += '\\';
            text += static_cast<char>('0' + ((byte >> 6) & 7u));
            text += static_cast<char>('0' + ((byte >> 3) & 7u));
            text += static_cast<char>('0' + (byte & 7u));
        }
    }
    text += "\",\n" + std::to_string(bytes.size()) + "\n";
    return text;
}

void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

void WriteFile(const std::filesystem::path& path, std::string_view text)
{
    WriteFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

constexpr std::array kSizes{16, 24, 32, 48, 64, 72, 96, 128, 256};

void Generate(const std::filesystem::path& outputs)
{
    std::vector<IconImage> shellImages;
    for (const int size : kSizes) {
        const Image image = Draw(size, Ground::RoundedTile);
        const Bytes png = EncodePng(image);
        const std::string side = std::to_string(size);
        WriteFile(outputs / "hicolor" / (side + "x").append(side) / "apps" / "tolvane.png", png);
        // Windows takes PNG only for its largest size; a DIB everywhere else
        // keeps every version of Windows able to read them.
        shellImages.push_back({size, size >= 256 ? png : EncodeDib(image)});
    }
    WriteFile(outputs / "MAINICON.ico", EncodeIco(shellImages));

    const std::array formImages{IconImage{32, EncodeDib(Draw(32, Ground::FullSquare))}};
    const Bytes form = EncodeIco(formImages);
    WriteFile(outputs / "Form1.ico", form);
    WriteFile(outputs / "Form1Icon.inc", AsCppInitialiser(form, "Form1.ico"));
}

} // namespace

int main(int argc, char** argv)
{
    const std::span arguments(argv, static_cast<std::size_t>(argc));
    if (arguments.size() != 2) {
        std::cerr << "usage: icongen <output-directory>\n";
        return 2;
    }
    try {
        Generate(arguments[1]);
    } catch (const std::exception& error) {
        std::cerr << "icongen: " << error.what() << '\n';
        return 1;
    }
    return 0;
}

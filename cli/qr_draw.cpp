// karvex-qr.so: QR codes drawn with libqrencode, as terminal text, SVG or
// PNG (qr_plugin.h). The drawings hold the seed; the caller wipes them.
#include <png.h>
#include <qrencode.h>

#include <sstream>
#include <vector>

#include "qr_plugin.h"

namespace karvex_cli {
namespace {

constexpr int kQuietZone = 4;  // modules of light border, as the standard asks
// Each module is 8 by 8 pixels in the PNG; the SVG is sized in pixels the same way.
constexpr int kPixelsPerModule = 8;

// Owns one libqrencode symbol. code is null when the text does not fit, and draw_qr checks that
// before any other member is used.
struct QrCode {
    QRcode* code;
    // Version 0 lets libqrencode pick the smallest version that fits, at error correction level M,
    // in 8-bit mode and case-sensitive.
    explicit QrCode(const std::string& text)
        : code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)) {}
    ~QrCode() {
        if (code != nullptr) QRcode_free(code);
    }
    QrCode(const QrCode&) = delete;
    QrCode& operator=(const QrCode&) = delete;
    int width() const { return code->width; }
    // Coordinates outside the symbol read as light, so the drawers walk the quiet zone through the
    // same call.
    bool dark(int x, int y) const {
        if (x < 0 || y < 0 || x >= code->width || y >= code->width) return false;
        // Bit 0 of each module byte is its colour.
        return (code->data[y * code->width + x] & 1) != 0;
    }
};

std::string terminal_of(const QrCode& qr) {
    // The width is odd (21 for the smallest version), so the 29 rows with quiet zone end in a cell
    // whose lower half reads light; 21 modules give 15 lines.
    const int n = qr.width();
    std::string out;
    // Black on white set explicitly, so the code reads the same on light and
    // dark terminals; each cell holds two modules (upper and lower half).
    for (int y = -kQuietZone; y < n + kQuietZone; y += 2) {
        out += "\x1b[30;107m";
        for (int x = -kQuietZone; x < n + kQuietZone; ++x) {
            const bool top = qr.dark(x, y), bottom = qr.dark(x, y + 1);
            // Picks a full block, an upper half, a lower half or a space from the two modules.
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += "\x1b[0m\n";
    }
    return out;
}

std::string svg_of(const QrCode& qr) {
    // The viewBox is in modules, and the white rectangle supplies every light module.
    const int size = qr.width() + 2 * kQuietZone;
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << size << ' ' << size
        << "\" width=\"" << size * kPixelsPerModule << "\" height=\"" << size * kPixelsPerModule
        << "\" shape-rendering=\"crispEdges\">\n<rect width=\"100%\" height=\"100%\" "
           "fill=\"#fff\"/>\n<path fill=\"#000\" d=\"";
    for (int y = 0; y < qr.width(); ++y)
        for (int x = 0; x < qr.width(); ++x)
            if (qr.dark(x, y)) out << 'M' << x + kQuietZone << ',' << y + kQuietZone << "h1v1h-1z";
    out << "\"/>\n</svg>\n";
    return out.str();
}

// libpng's write callback; the io pointer is the string passed to png_set_write_fn.
void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

// The PNG image in memory; empty if libpng fails.
std::string png_of(const QrCode& qr) {
    // For width 21: (21 + 8) * 8 = 232 pixels square.
    const int size = (qr.width() + 2 * kQuietZone) * kPixelsPerModule;
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // volatile: it is read after libpng's longjmp back to setjmp.
    volatile bool ok = png != nullptr && info != nullptr;
    std::vector<png_byte> row(static_cast<size_t>(size));
    // setjmp returns nonzero when libpng longjmps back on an error, which leads to the else
    // branch.
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &bytes, append_png_bytes, nullptr);
        png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
                     PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int py = 0; py < size; ++py) {
            for (int px = 0; px < size; ++px)
                row[static_cast<size_t>(px)] =
                    qr.dark(px / kPixelsPerModule - kQuietZone, py / kPixelsPerModule - kQuietZone)
                        ? 0
                        : 255;
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    // Frees both structures after success or failure alike.
    png_destroy_write_struct(&png, &info);
    if (!ok) bytes.clear();
    return bytes;
}

// Any exception becomes false, since the plug-in function is noexcept; an empty drawing also
// counts as failure.
bool draw_qr(const std::string& text, QrFormat format, std::string* out) noexcept {
    try {
        QrCode qr(text);
        if (qr.code == nullptr) return false;
        *out = format == QrFormat::kTerminal ? terminal_of(qr)
               : format == QrFormat::kSvg    ? svg_of(qr)
                                             : png_of(qr);
        return !out->empty();
    } catch (...) {
        return false;
    }
}

}  // namespace
}  // namespace karvex_cli

// The exported entry; the tool casts the returned address to QrPlugin.
extern "C" __attribute__((visibility("default"))) const void* karvex_qr_plugin_v1() noexcept {
    static constexpr karvex_cli::QrPlugin plugin{&karvex_cli::draw_qr};
    return &plugin;
}

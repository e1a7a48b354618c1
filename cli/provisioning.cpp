#include "provisioning.h"

#include <png.h>
#include <qrencode.h>

#include <cctype>
#include <cstdio>
#include <sstream>

#include "crypto/bytes.h"
#include "secret_file.h"
#include "token_view.h"

namespace karvex_cli {

std::string base32_encode(const std::vector<uint8_t>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    uint64_t buffer = 0;
    int bits = 0;
    for (uint8_t b : bytes) {
        buffer = buffer << 8 | b;
        bits += 8;
        while (bits >= 5) {
            out += alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0) out += alphabet[(buffer << (5 - bits)) & 31];
    while (out.size() % 8 != 0) out += '=';
    return out;
}

namespace {

std::string percent_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

std::string uri_problem(const UriFields& f) {
    if (f.issuer.find(':') != std::string::npos)
        return "the issuer may not hold a ':' (the key URI's label is issuer:account)";
    if (f.account.find(':') != std::string::npos)
        return "the account may not hold a ':' (the key URI's label is issuer:account): give "
               "another with --account";
    return "";
}

std::string otpauth_uri(const UriFields& f) {
    std::string secret = base32_encode(f.seed);
    while (!secret.empty() && secret.back() == '=') secret.pop_back();  // apps expect none
    std::string algorithm = algorithm_name(f.algorithm);
    for (char& c : algorithm) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The label is issuer:account, or the account alone without an issuer;
    // both parts percent-encoded (uri_problem keeps ':' out of either).
    std::string label = percent_encode(f.account);
    if (!f.issuer.empty()) label = percent_encode(f.issuer) + ":" + label;
    std::string uri = std::string("otpauth://") + (f.time_based ? "totp/" : "hotp/") + label +
                      "?secret=" + secret;
    if (!f.issuer.empty()) uri += "&issuer=" + percent_encode(f.issuer);
    uri += "&algorithm=" + algorithm + "&digits=" + std::to_string(f.digits);
    uri += f.time_based ? "&period=" + std::to_string(f.period)
                        : "&counter=" + std::to_string(f.counter);
    return uri;
}

namespace {

constexpr int kQuietZone = 4;  // modules of light border, as the standard asks
constexpr int kPixelsPerModule = 8;

struct QrCode {
    QRcode* code;
    explicit QrCode(const std::string& text)
        : code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)) {}
    ~QrCode() {
        if (code != nullptr) QRcode_free(code);
    }
    QrCode(const QrCode&) = delete;
    QrCode& operator=(const QrCode&) = delete;
    int width() const { return code->width; }
    bool dark(int x, int y) const {
        if (x < 0 || y < 0 || x >= code->width || y >= code->width) return false;
        return (code->data[y * code->width + x] & 1) != 0;
    }
};

}  // namespace

bool print_qr(const std::string& text, std::ostream& out) {
    QrCode qr(text);
    if (qr.code == nullptr) return false;
    const int n = qr.width();
    // Black on white set explicitly, so the code reads the same on light and
    // dark terminals; each cell holds two modules (upper and lower half).
    for (int y = -kQuietZone; y < n + kQuietZone; y += 2) {
        out << "\x1b[30;107m";
        for (int x = -kQuietZone; x < n + kQuietZone; ++x) {
            const bool top = qr.dark(x, y), bottom = qr.dark(x, y + 1);
            out << (top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ");
        }
        out << "\x1b[0m\n";
    }
    return true;
}

namespace {

std::string svg_of(const QrCode& qr) {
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

void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

// The PNG image in memory; empty if libpng fails.
std::string png_of(const QrCode& qr) {
    const int size = (qr.width() + 2 * kQuietZone) * kPixelsPerModule;
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // volatile: it is read after libpng's longjmp back to setjmp.
    volatile bool ok = png != nullptr && info != nullptr;
    std::vector<png_byte> row(static_cast<size_t>(size));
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
    png_destroy_write_struct(&png, &info);
    if (!ok) bytes.clear();
    return bytes;
}

// The image holds the seed: written as a secret file, its buffer wiped.
bool write_image(const std::string& text, const std::string& path, std::string* error,
                 std::string (*render)(const QrCode&)) {
    QrCode qr(text);
    if (qr.code == nullptr) {
        *error = "the URI does not fit a QR code";
        return false;
    }
    std::string image = render(qr);
    const bool ok = !image.empty() && write_secret_file(path, image, error);
    if (image.empty()) *error = "cannot draw the QR code";
    karv::secure_wipe(image.data(), image.size());
    return ok;
}

}  // namespace

bool write_qr_svg(const std::string& text, const std::string& path, std::string* error) {
    return write_image(text, path, error, svg_of);
}

bool write_qr_png(const std::string& text, const std::string& path, std::string* error) {
    return write_image(text, path, error, png_of);
}

}  // namespace karvex_cli

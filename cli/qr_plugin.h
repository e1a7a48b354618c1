// QR codes are a plug-in, karvex-qr.so (plugin.h), so that only enrolment
// with --qr maps libqrencode, libpng and zlib.
#pragma once

#include <string>

#include "plugin.h"

namespace karvex_cli {

enum class QrFormat { kTerminal, kSvg, kPng };

struct QrPlugin {
    // text as a QR code with the standard 4-module quiet zone: terminal text
    // (Unicode half blocks, black on white whatever the terminal's colours),
    // or an image of 8 pixels a module; false when the text does not fit or
    // drawing fails.
    bool (*draw)(const std::string& text, QrFormat format, std::string* drawing) noexcept;
};

constexpr karvex_store::PluginInfo kQrPlugin = {"karvex-qr.so", "karvex_qr_plugin_v1",
                                                "QR codes", "libqrencode4 libpng16-16"};

}  // namespace karvex_cli

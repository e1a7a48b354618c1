// Shared by the token-text fuzz targets: the input's first byte picks the
// window, the next eight the password, the rest is the token text, placed in
// a buffer sized exactly to the text and its NUL (so a write past it is
// caught), but never shorter than the 94 bytes of a clear record, whose
// byte 93 the engine reads when the text starts with '^'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct TokenCall {
    int window;
    char password[9];
    std::vector<char> token;

    TokenCall(const uint8_t* data, size_t size) {
        window = size > 0 ? static_cast<int8_t>(data[0]) : 0;
        std::memset(password, 0, sizeof password);
        const size_t pw = size > 1 ? (size - 1 < 8 ? size - 1 : 8) : 0;
        for (size_t i = 0; i < pw; ++i) password[i] = static_cast<char>(data[1 + i] | 1);
        const size_t skip = 1 + pw < size ? 1 + pw : size;
        const size_t text = size - skip;
        token.assign(text + 1 < 94 ? 94 : text + 1, '\0');
        std::memcpy(token.data(), data + skip, text);
    }
};

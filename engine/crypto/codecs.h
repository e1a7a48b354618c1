// Text codecs and block padding.
//
// base32_decode, hex_encode and hex_decode are exported (declared in
// karvex.h); the Base64 pair and the padding serve only the sealing of token
// data. None allocates or keeps state. Sizes are signed 32-bit; the in/out
// size arguments follow the conventions given with each function.
#pragma once

#include <cstdint>

#include "../karvex.h"

namespace karv {

enum CodecResult : int32_t {
    CODEC_OK = 0,
    CODEC_BUFFER_TOO_SMALL = 16,
    CODEC_INVALID_CHARACTER = 18,
};

// Encodes count bytes as standard Base64 with '=' padding and a NUL.
// *size: in the capacity including the NUL; out the characters written, or
// the capacity needed on CODEC_BUFFER_TOO_SMALL. count 0 writes nothing.
int32_t base64_encode(char* text, int32_t* size, const uint8_t* bytes, int32_t count);

// Decodes length characters (no NUL needed). LF is skipped, CR only before
// LF. *size: in the capacity; out the bytes written, or the capacity needed
// (counting '=' as data) on CODEC_BUFFER_TOO_SMALL. Checks the whole text
// before writing anything.
int32_t base64_decode(uint8_t* out, int32_t* size, const char* text, int32_t length);

// PKCS #7 style padding to block_size. Stores the padded length; writes the
// pad bytes only when buffer is given. Always returns 0.
int32_t block_pad(int64_t block_size, uint8_t* buffer, int64_t length, int64_t* padded_length);

// Strips block padding: 0 success (*unpadded_length set), 1 length not a
// multiple of block_size, 2 bad padding. A last byte of 0 strips nothing.
int32_t block_unpad(int64_t block_size, const uint8_t* buffer, int64_t length,
                    int64_t* unpadded_length);

}  // namespace karv

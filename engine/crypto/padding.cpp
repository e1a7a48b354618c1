// Block padding after RFC 5652 section 6.3, with one widening that stored
// token data relies on: a last byte of 0 is accepted and strips nothing.
#include "codecs.h"

namespace karv {

int32_t block_pad(int64_t block_size, uint8_t* buffer, int64_t length, int64_t* padded_length) {
    if (block_size <= 0 || length < 0) {
        *padded_length = length < 0 ? 0 : length;
        return 0;
    }
    const int64_t padded = (length / block_size + 1) * block_size;
    *padded_length = padded;
    if (buffer == nullptr) return 0;
    const int64_t pad = padded - length;
    for (int64_t i = length; i < padded; ++i) buffer[i] = static_cast<uint8_t>(pad);
    return 0;
}

int32_t block_unpad(int64_t block_size, const uint8_t* buffer, int64_t length,
                    int64_t* unpadded_length) {
    if (block_size <= 0 || length < 0 || length % block_size != 0) return 1;
    // An empty buffer has no last byte to read: it cannot hold valid padding.
    if (length == 0 || buffer == nullptr) return 2;
    const int64_t pad = buffer[length - 1];
    if (pad > block_size) return 2;
    for (int64_t i = length - pad; i < length; ++i) {
        if (buffer[i] != pad) return 2;
    }
    *unpadded_length = length - pad;
    return 0;
}

}  // namespace karv

// Fuzzes the codecs and the padding on exactly sized buffers, and checks
// that Base64 and hexadecimal decode what they encode and that the vector
// and scalar Base64 decoders agree.
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/codecs.h"
#include "crypto/cpu_features.h"

// The first byte picks the case through which % 5 and also feeds each case's parameters; the
// remaining n bytes are the text. An empty input has no selector byte, so it is skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t which = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    // The base32 and hex decoders read C strings, so they get a copy with one NUL appended; a NUL
    // inside the input ends their text earlier.
    std::vector<char> terminated(text, text + n);
    terminated.push_back('\0');
    switch (which % 5) {
        case 0: {
            // Output has 5 bytes for each 8-character group, rounded up, plus one: a text of
            // strlen 9 gives 5 * 2 + 1 = 11 bytes.
            std::vector<unsigned char> out(5 * ((std::strlen(terminated.data()) + 7) / 8) + 1);
            base32_decode(terminated.data(), out.data());
            break;
        }
        case 1: {
            // The capacity comes from the selector's upper five bits (0 to 31), so longer texts
            // decode past it and exercise the capacity check. The buffer is capacity + 1 bytes.
            int capacity = which >> 3;
            std::vector<unsigned char> out(static_cast<size_t>(capacity) + 1);
            hex_decode(terminated.data(), out.data(), &capacity);
            break;
        }
        case 2: {  // the vector and the scalar decoder agree
            int32_t capacity = static_cast<int32_t>(n);
            std::vector<uint8_t> out(n + 1);
            const int32_t rc =
                karv::base64_decode(out.data(), &capacity, text, static_cast<int32_t>(n));
            // This forces the scalar decoder for the second decode. It is switched back afterwards
            // so that later inputs start on the vector path again.
            karv::cpu_force_portable(true);
            int32_t scalar_capacity = static_cast<int32_t>(n);
            std::vector<uint8_t> scalar_out(n + 1);
            const int32_t scalar_rc = karv::base64_decode(scalar_out.data(), &scalar_capacity,
                                                          text, static_cast<int32_t>(n));
            karv::cpu_force_portable(false);
            // Return codes and reported lengths must agree. Bytes are compared only on success,
            // and only when the length fits the n + 1-byte buffers.
            if (rc != scalar_rc || capacity != scalar_capacity ||
                (rc == 0 && capacity <= static_cast<int32_t>(n) &&
                 std::memcmp(out.data(), scalar_out.data(), static_cast<size_t>(capacity)) != 0))
                __builtin_trap();
            break;
        }
        case 3: {  // round trips
            // Base64 needs 4 characters for each 3 bytes, rounded up, plus a NUL: n = 4 gives 4 *
            // 2 + 1 = 9.
            std::vector<char> b64(4 * ((n + 2) / 3) + 1);
            int32_t length = static_cast<int32_t>(b64.size());
            karv::base64_encode(b64.data(), &length, data + 1, static_cast<int32_t>(n));
            std::vector<uint8_t> back(n + 2);
            int32_t back_length = static_cast<int32_t>(back.size());
            // The Base64 round trip is skipped for an empty text. It needs success, exactly n
            // bytes back, and equal content.
            if (n > 0 && (karv::base64_decode(back.data(), &back_length, b64.data(), length) != 0 ||
                          static_cast<size_t>(back_length) != n ||
                          std::memcmp(back.data(), data + 1, n) != 0))
                __builtin_trap();
            std::vector<char> hex(2 * n + 1);
            // Bit 3 of the selector is passed as hex_encode's last argument, so decoding is tested
            // on both of its settings. hex_size enters as the capacity n and must come back as n.
            hex_encode(data + 1, static_cast<int>(n), hex.data(), which & 8);
            int hex_size = static_cast<int>(n);
            if (hex_decode(hex.data(), back.data(), &hex_size) != 0 ||
                static_cast<size_t>(hex_size) != n || std::memcmp(back.data(), data + 1, n) != 0)
                __builtin_trap();
            break;
        }
        case 4: {
            std::vector<uint8_t> buffer(data + 1, data + size);
            int64_t unpadded = -1;
            // On success the unpadded length must have been set to a value between 0 and n. The
            // starting -1 traps when success leaves it unset.
            if (karv::block_unpad(16, buffer.data(), static_cast<int64_t>(n), &unpadded) == 0 &&
                (unpadded < 0 || unpadded > static_cast<int64_t>(n)))
                __builtin_trap();
            break;
        }
    }
    return 0;
}

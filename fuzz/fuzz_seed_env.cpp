// Fuzzes Karv_SeedEnv's seed argument: a plain text (sized exactly) or, when
// it starts with '^', a record of at least the 94 bytes the caller owes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "karvex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int version = data[0] % 4;
    std::vector<char> seed(size < 95 ? 95 : size, '\0');
    std::memcpy(seed.data(), data + 1, size - 1);
    if (seed[0] != '^') seed.resize(size);  // plain: exactly the text and its NUL
    char token[KARV_TOKEN_BUFFER + 1];
    token[KARV_TOKEN_BUFFER] = 0x5A;
    if (Karv_SeedEnv(version, "FUZZ0001", seed.data(), token) == KARV_OK) {
        if (std::strlen(token) > 384 || token[KARV_TOKEN_BUFFER] != 0x5A) __builtin_trap();
        int matched = 0;
        Karv_VerifyPwd(token, 2, "12345678", &matched);
    }
    return 0;
}

// Fuzzes the Brisalo extension's parameter-text reader outside PHP.
#include <cstdint>
#include <cstring>

extern "C" {
#include "param_text.h"
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unsigned char record[BRISALO_RECORD_SIZE];
    const char* text = reinterpret_cast<const char*>(data);
    if (brisalo_params_from_text(text, size, record) == 0) {
        // Framed, and the seed text ends inside its 84-byte field.
        if (record[0] != '^' || record[93] != '^') __builtin_trap();
        if (std::memchr(record + 4, '\0', 84) == nullptr) __builtin_trap();
    }
    brisalo_read_decimal(text, size);
    return 0;
}

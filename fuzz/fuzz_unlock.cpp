// Fuzzes Karv_UnLocked with arbitrary token text.
#include "karvex.h"
#include "token_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TokenCall c(data, size);
    Karv_UnLocked(c.token.data(), c.window % 16, c.password);
    return 0;
}

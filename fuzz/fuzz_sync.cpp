// Fuzzes Karv_SyncTime with arbitrary token text.
#include "karvex.h"
#include "token_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TokenCall c(data, size);
    Karv_SyncTime(c.token.data(), c.password);
    return 0;
}

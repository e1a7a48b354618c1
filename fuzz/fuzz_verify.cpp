// Fuzzes Karv_VerifyPwd with arbitrary token text.
#include "karvex.h"
#include "token_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TokenCall c(data, size);
    int matched = 0;
    Karv_VerifyPwd(c.token.data(), c.window, c.password, &matched);
    return 0;
}

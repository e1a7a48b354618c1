// No exported call allocates on the heap: malloc and its kin are interposed
// in this test program and counted around each call.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "karvex.h"

// glibc's own allocators, so the replacements below can forward to them without calling
// themselves.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
// Per thread, so only allocations on the calling thread are counted, and only while counting is
// set.
thread_local bool counting = false;
thread_local long allocations = 0;
}  // namespace

// Defining malloc, calloc and realloc here replaces them for the whole program, library included;
// free is left alone because only allocations are counted.
extern "C" void* malloc(size_t n) {
    if (counting) ++allocations;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    if (counting) ++allocations;
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    if (counting) ++allocations;
    return __libc_realloc(p, n);
}

namespace {

// Resets the count, then counts the allocations made while call runs.
template <class F>
long allocations_in(F&& call) {
    allocations = 0;
    counting = true;
    call();
    counting = false;
    return allocations;
}

TEST(Allocation, NoExportedCallAllocates) {
    char token[KARV_TOKEN_BUFFER] = {};
    char record_token[KARV_TOKEN_BUFFER] = {};
    // A clear parameter record: '^' at both ends, kind 0, encoding 1 at byte 3, 40 hex seed
    // characters from byte 4 and a 30-second step at byte 92.
    std::string record(94, '\0');
    record[0] = record[93] = '^';
    record[1] = 0;
    record[3] = 1;
    std::memcpy(&record[4], "3132333435363738393031323334353637383930", 40);
    record[92] = 30;
    int matched = 0;
    unsigned char bytes[64];
    char text[130];
    int size = 64;

    // The first call reads the state key setting: count that one too.
    EXPECT_EQ(allocations_in([&] {
                  Karv_SeedEnv(2, "SN0001", "3132333435363738393031323334353637383930", token);
              }),
              0);
    EXPECT_EQ(allocations_in([&] { Karv_SeedEnv(2, "SN0001", record.c_str(), record_token); }), 0);
    EXPECT_EQ(allocations_in([&] { Karv_VerifyPwd(token, 10, "123456", &matched); }), 0);
    EXPECT_EQ(allocations_in([&] { Karv_VerifyPwd(record_token, 10, "123456", &matched); }), 0);
    // The clear record itself is passed as token data, a path without any sealed token.
    EXPECT_EQ(allocations_in([&] { Karv_VerifyPwd(record.data(), 10, "123456", &matched); }), 0);
    EXPECT_EQ(allocations_in([&] { Karv_SyncTime(record_token, "123456"); }), 0);
    EXPECT_EQ(allocations_in([&] { Karv_UnLocked(record_token, 10, "123456"); }), 0);
    EXPECT_EQ(allocations_in([&] { Karv_TotpSetUTCyear(2007); }), 0);
    EXPECT_EQ(allocations_in([&] { Karv_VerifyPwd(token, 2, "123456", &matched); }), 0);
    EXPECT_EQ(allocations_in([&] { (void)Karv_GetVer(); }), 0);
    EXPECT_EQ(allocations_in([&] { base32_decode("GEZDGNBVGY3TQOJQ", bytes); }), 0);
    EXPECT_EQ(allocations_in([&] { hex_decode("0a1b2c", bytes, &size); }), 0);
    EXPECT_EQ(allocations_in([&] { hex_encode(bytes, 64, text, 1); }), 0);
    // The counter itself works.
    EXPECT_EQ(allocations_in([] { free(malloc(16)); }), 1);
}

}  // namespace

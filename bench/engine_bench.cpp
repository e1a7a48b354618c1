// The engine beside the peers a user would pick instead, in one run:
// liboath's TOTP search and OpenSSL's HMAC, SM4 and Base64. Ratios are taken
// from the medians of this one binary's run (bench/report.py).
#include <benchmark/benchmark.h>
#include <liboath/oath.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/hmac.h"
#include "karvex.h"
#include "otp.h"
#include "token_seal.h"
#include "token_state.h"

namespace {

const char* kSeedHex = "3132333435363738393031323334353637383930";
const char kSeed[] = "12345678901234567890";

// Builds a 94-byte record: '^' at offsets 0 and 93, the algorithm byte at offset 2, 1 at offset 3,
// the 40 characters of kSeedHex from offset 4 and 30 at offset 92. Every other byte stays zero, so
// the string holds embedded NULs and only its c_str() pointer reaches the engine.
std::string record(int algorithm) {
    std::string r(94, '\0');
    r[0] = r[93] = '^';
    r[2] = static_cast<char>(algorithm);
    r[3] = 1;
    std::memcpy(&r[4], kSeedHex, 40);
    r[92] = 30;
    return r;
}

// Version 2 token data with a time-based HMAC-SHA-1 record: 384 characters.
std::string token_data() {
    // Zero-filled, so the std::string made from it ends at the first NUL the engine leaves in the
    // buffer.
    char token[KARV_TOKEN_BUFFER] = {};
    Karv_SeedEnv(2, "BENCH001", record(0).c_str(), token);
    return token;
}

// 1. A whole verification: unseal, 21 steps (wrong password), book, reseal.
void BM_Karvex_VerifyPwd_Window10(benchmark::State& state) {
    const std::string original = token_data();
    char buffer[KARV_TOKEN_BUFFER];
    int matched = 0;
    for (auto _ : state) {
        // The copy runs every iteration because Karv_VerifyPwd rewrites the buffer it verifies.
        // Copying size() + 1 bytes carries the terminating NUL along.
        std::memcpy(buffer, original.c_str(), original.size() + 1);  // a fresh budget
        benchmark::DoNotOptimize(Karv_VerifyPwd(buffer, 10, "000000", &matched));
    }
}
BENCHMARK(BM_Karvex_VerifyPwd_Window10);

// liboath's search alone, over the window given as the argument.
void BM_Liboath_TotpValidate(benchmark::State& state) {
    // oath_init comes before any liboath call; the time is read once, so every iteration searches
    // around the same moment.
    oath_init();
    const time_t now = std::time(nullptr);
    const auto window = static_cast<size_t>(state.range(0));
    int position = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            oath_totp_validate2(kSeed, 20, now, 30, 0, window, &position, "000000"));
}
// Window 10 matches the Karvex verification above; 60 shows how liboath's cost grows with the
// window.
BENCHMARK(BM_Liboath_TotpValidate)->Arg(10)->Arg(60);

// 2. Synchronisation: 121 steps.
void BM_Karvex_SyncTime(benchmark::State& state) {
    const std::string original = token_data();
    char buffer[KARV_TOKEN_BUFFER];
    for (auto _ : state) {
        // Restored each iteration, as in the verification benchmark, since synchronisation also
        // rewrites the token data.
        std::memcpy(buffer, original.c_str(), original.size() + 1);
        benchmark::DoNotOptimize(Karv_SyncTime(buffer, "000000"));
    }
}
BENCHMARK(BM_Karvex_SyncTime);

// 3. One window step per algorithm: the MAC of an 8-byte moving factor under
// a key prepared once, then the truncation.
const karv::MacKind kKinds[] = {
    karv::MacKind::kSha1,   karv::MacKind::kSha224, karv::MacKind::kSha256, karv::MacKind::kSha384,
    karv::MacKind::kSha512, karv::MacKind::kMd5,    karv::MacKind::kSm3};
// Indexed in step with kKinds. The same names are the digest names handed to OpenSSL below, so
// both arrays must keep one order.
const char* kNames[] = {"SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "MD5", "SM3"};

void BM_Karvex_Step(benchmark::State& state) {
    const auto algorithm = static_cast<size_t>(state.range(0));
    karv::HmacKey key;
    // The key is prepared outside the timed loop, so only the per-step cost is measured.
    key.prepare(kKinds[algorithm], reinterpret_cast<const uint8_t*>(kSeed), 20);
    uint8_t mac[64];
    char password[9];
    // Incremented before each MAC, so every step covers a different moving factor.
    uint64_t factor = 56666666;
    for (auto _ : state) {
        // mac_factor returns the MAC's length n. The 64-byte buffer fits SHA-512's 64 bytes, and
        // otp_from_mac turns those n bytes into 6 digits plus a terminator in password.
        const size_t n = key.mac_factor(++factor, mac);
        karv::otp_from_mac(mac, n, 6, password);
        benchmark::DoNotOptimize(password);
    }
    state.SetLabel(kNames[algorithm]);
}
// DenseRange(0, 6) registers one run per entry of kKinds, seven in all.
BENCHMARK(BM_Karvex_Step)->DenseRange(0, 6);

void BM_OpenSsl_HmacStep(benchmark::State& state) {
    const auto algorithm = static_cast<size_t>(state.range(0));
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(kNames[algorithm]), 0),
        OSSL_PARAM_construct_end()};
    // The key and digest are set once here; inside the loop only the message changes.
    EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(kSeed), 20, params);
    uint8_t message[8], out[64];
    size_t n = 0;
    uint64_t factor = 56666666;
    for (auto _ : state) {
        // The factor is written as 8 big-endian bytes, the same moving factor the Karvex step
        // MACs.
        karv::store_u64_be(message, ++factor);
        EVP_MAC_init(ctx, nullptr, 0, nullptr);  // the key stays set
        EVP_MAC_update(ctx, message, 8);
        EVP_MAC_final(ctx, out, &n, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetLabel(kNames[algorithm]);
}
BENCHMARK(BM_OpenSsl_HmacStep)->DenseRange(0, 6);

// 4. Unseal and reseal 288 encrypted bytes.
void BM_Karvex_UnsealReseal(benchmark::State& state) {
    const std::string original = token_data();
    char text[KARV_TOKEN_BUFFER];
    for (auto _ : state) {
        // Both arrays are zeroed on each pass, so nothing from the last unseal carries over.
        uint8_t st[karv::STATE_SIZE_V2] = {}, params[karv::PARAMS_SIZE] = {};
        karv::token_unseal(original.c_str(), st, params);
        karv::token_reseal(st, params, text);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_Karvex_UnsealReseal);

void BM_OpenSsl_Sm4EcbBase64(benchmark::State& state) {
    const std::string original = token_data();
    const auto* key = reinterpret_cast<const unsigned char*>("RiverPineCloud42");
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char raw[300], plain[320], enc[320];
    char text[400];
    for (auto _ : state) {
        // The 384 Base64 characters decode to 288 bytes (384 / 4 * 3), which fits raw[300].
        const int decoded =
            EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(original.data()), 384);
        int n = 0, m = 0;
        EVP_DecryptInit_ex2(ctx, cipher, key, nullptr, nullptr);
        // Padding is off because 288 bytes are exactly 18 SM4 blocks of 16. So n and m both come
        // out at 288, and the re-encoded text is again 384 characters.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_DecryptUpdate(ctx, plain, &n, raw, decoded);
        EVP_EncryptInit_ex2(ctx, cipher, key, nullptr, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, enc, &m, plain, n);
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), enc, m);
        benchmark::DoNotOptimize(text);
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_OpenSsl_Sm4EcbBase64);

// 5. Enrolment.
void BM_Karvex_SeedEnv(benchmark::State& state) {
    const std::string r = record(0);
    char token[KARV_TOKEN_BUFFER];
    // Each iteration enrols afresh into the same buffer; nothing is carried between calls.
    for (auto _ : state) benchmark::DoNotOptimize(Karv_SeedEnv(2, "BENCH001", r.c_str(), token));
}
BENCHMARK(BM_Karvex_SeedEnv);

}  // namespace

BENCHMARK_MAIN();

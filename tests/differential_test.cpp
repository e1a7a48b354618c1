// Our hashes, HMACs and SM4 against OpenSSL on random keys and messages.
// OpenSSL is linked into this test only, never into the engine.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>
#include <vector>

#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/sm4.h"
#include "vector_file.h"

namespace karv {
namespace {

using test::to_hex;

// Each byte is the low eight bits of one generator draw.
std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// This pairs an engine MAC kind with the digest name OpenSSL looks up through
// EVP_get_digestbyname.
struct Pair {
    MacKind kind;
    const char* openssl_name;
};
constexpr Pair kPairs[] = {
    {MacKind::kMd5, "MD5"},       {MacKind::kSha1, "SHA1"},     {MacKind::kSha224, "SHA224"},
    {MacKind::kSha256, "SHA256"}, {MacKind::kSha384, "SHA384"}, {MacKind::kSha512, "SHA512"},
    {MacKind::kSm3, "SM3"},
};

// The key is prepared once for its kind. mac returns the MAC length, which sets how many bytes of
// out go to hex; 64 covers SHA-512, the largest.
std::string ours(MacKind kind, const std::vector<uint8_t>& key, const std::vector<uint8_t>& msg) {
    HmacKey k;
    k.prepare(kind, key.data(), key.size());
    uint8_t out[64];
    return to_hex(out, k.mac(msg.data(), msg.size(), out));
}

// OpenSSL's one-shot HMAC sets n to the MAC length for the chosen digest.
std::string theirs(const char* name, const std::vector<uint8_t>& key,
                   const std::vector<uint8_t>& msg) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_get_digestbyname(name), key.data(), static_cast<int>(key.size()), msg.data(),
         msg.size(), out, &n);
    return to_hex(out, n);
}

// The nullptr engine argument lets OpenSSL use its default implementation.
std::string their_digest(const char* name, const std::vector<uint8_t>& msg) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), out, &n, EVP_get_digestbyname(name), nullptr);
    return to_hex(out, n);
}

// The digest lengths are 16, 20, 28, 32, 48, 64 and 32 bytes, in the order of the cases. The final
// return is reached only for a kind outside the switch.
std::string our_digest(MacKind kind, const std::vector<uint8_t>& m) {
    uint8_t out[64];
    switch (kind) {
        case MacKind::kMd5: hash_digest<Md5>(m.data(), m.size(), out); return to_hex(out, 16);
        case MacKind::kSha1: hash_digest<Sha1>(m.data(), m.size(), out); return to_hex(out, 20);
        case MacKind::kSha224: hash_digest<Sha224>(m.data(), m.size(), out); return to_hex(out, 28);
        case MacKind::kSha256: hash_digest<Sha256>(m.data(), m.size(), out); return to_hex(out, 32);
        case MacKind::kSha384: hash_digest<Sha384>(m.data(), m.size(), out); return to_hex(out, 48);
        case MacKind::kSha512: hash_digest<Sha512>(m.data(), m.size(), out); return to_hex(out, 64);
        case MacKind::kSm3: hash_digest<Sm3>(m.data(), m.size(), out); return to_hex(out, 32);
    }
    return {};
}

// Keys run from 0 to 200 bytes, so they fall both below and above the HMAC block sizes, 64 bytes
// and 128 for SHA-384/512; longer keys are hashed first. Messages run from 0 to 300 bytes.
TEST(Differential, HashesAndHmacsMatchOpenSsl) {
    std::mt19937 rng(20261216);
    for (int round = 0; round < 3000; ++round) {
        const auto key = random_bytes(rng, rng() % 201);
        const auto msg = random_bytes(rng, rng() % 301);
        for (const auto& p : kPairs) {
            ASSERT_EQ(our_digest(p.kind, msg), their_digest(p.openssl_name, msg))
                << p.openssl_name << " round " << round << " msg " << to_hex(msg);
            ASSERT_EQ(ours(p.kind, key, msg), theirs(p.openssl_name, key, msg))
                << p.openssl_name << " round " << round << " key " << to_hex(key);
        }
        // hmac_sm3_compute is a separate entry point from HmacKey, so it is checked against
        // OpenSSL on its own.
        uint8_t a[32], b[32];
        hmac_sm3_compute(key.data(), static_cast<int32_t>(key.size()), msg.data(),
                         static_cast<int32_t>(msg.size()), a);
        ASSERT_EQ(to_hex(a, 32), theirs("SM3", key, msg)) << "round " << round;
        (void)b;
    }
}

// Keys are 16 bytes. Plaintexts are 1 to 24 whole 16-byte blocks, since ECB with padding disabled
// needs whole blocks.
TEST(Differential, Sm4EcbMatchesOpenSsl) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 2000; ++round) {
        const auto key = random_bytes(rng, 16);
        const auto plain = random_bytes(rng, 16 * (1 + rng() % 24));
        // OpenSSL's output buffer gets one spare block beyond the input size.
        std::vector<uint8_t> mine(plain.size()), back(plain.size()), theirs(plain.size() + 16);
        Sm4Key enc, dec;
        sm4_key_for_encrypt(key.data(), &enc);
        sm4_key_for_decrypt(key.data(), &dec);
        sm4_ecb_process(&enc, static_cast<int32_t>(plain.size()), plain.data(), mine.data());

        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_get_cipherbyname("SM4-ECB"), nullptr, key.data(), nullptr);
        // With padding off, EVP_EncryptUpdate returns exactly the input length (checked below), so
        // no EVP_EncryptFinal_ex call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, theirs.data(), &n, plain.data(), static_cast<int>(plain.size()));
        EVP_CIPHER_CTX_free(ctx);
        ASSERT_EQ(n, static_cast<int>(plain.size()));
        ASSERT_EQ(to_hex(mine), to_hex(theirs.data(), plain.size())) << "round " << round;

        // The separately scheduled decrypt key must turn our own ciphertext back into the
        // plaintext.
        sm4_ecb_process(&dec, static_cast<int32_t>(mine.size()), mine.data(), back.data());
        ASSERT_EQ(to_hex(back), to_hex(plain));
    }
}

}  // namespace
}  // namespace karv

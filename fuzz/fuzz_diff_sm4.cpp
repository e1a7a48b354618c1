// Differential: our SM4-ECB against OpenSSL's on fuzzer-chosen keys and
// blocks, and decryption back to the plaintext.
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/sm4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16) return 0;
    const uint8_t* key = data;
    // The first 16 bytes are the key, and the rest is cut down to whole blocks: size 40 gives a
    // length of 16. Inputs under 32 bytes have no block and return.
    const size_t length = (size - 16) / 16 * 16;
    if (length == 0) return 0;
    const uint8_t* plain = data + 16;
    std::vector<uint8_t> ours(length), theirs(length + 16), back(length);
    karv::Sm4Key enc, dec;
    karv::sm4_key_for_encrypt(key, &enc);
    karv::sm4_key_for_decrypt(key, &dec);
    karv::sm4_ecb_process(&enc, static_cast<int32_t>(length), plain, ours.data());

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_get_cipherbyname("SM4-ECB"), nullptr, key, nullptr);
    // With padding off, OpenSSL's output is plain ECB over whole blocks, so exactly length bytes
    // must come back.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, theirs.data(), &n, plain, static_cast<int>(length));
    EVP_CIPHER_CTX_free(ctx);
    if (static_cast<size_t>(n) != length || std::memcmp(ours.data(), theirs.data(), length) != 0)
        __builtin_trap();
    // Decrypting our ciphertext with the decryption key schedule must give back the plaintext.
    karv::sm4_ecb_process(&dec, static_cast<int32_t>(length), ours.data(), back.data());
    if (std::memcmp(back.data(), plain, length) != 0) __builtin_trap();
    return 0;
}

// Hash functions: MD5 (RFC 1321), SHA-1/224/256/384/512 (FIPS 180-4) and
// SM3 (GB/T 32905-2016).
//
// Every context is a plain value with no heap and no interior pointers, so a
// copy clones it: HMAC prepares its inner and outer states once per key and
// copies them for every message. Use: begin(), absorb() any number of times,
// finish(out) writes kDigestSize bytes; begin() again before reuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace karv {

// Buffering and Merkle-Damgard padding shared by all seven hashes.
// Derived supplies compress(block); the message length is appended in
// LengthBytes bytes, big-endian (SHA, SM3) or little-endian (MD5).
template <class Derived, size_t BlockSize, size_t LengthBytes, bool BigEndianLength>
struct MdHash {
    uint8_t block[BlockSize];
    size_t buffered;
    uint64_t total_bytes;

    void reset_stream() {
        buffered = 0;
        total_bytes = 0;
    }

    void absorb(const uint8_t* data, size_t length) {
        total_bytes += length;
        if (buffered > 0) {
            const size_t take = length < BlockSize - buffered ? length : BlockSize - buffered;
            std::memcpy(block + buffered, data, take);
            buffered += take;
            data += take;
            length -= take;
            if (buffered < BlockSize) return;
            self().compress(block);
            buffered = 0;
        }
        for (; length >= BlockSize; data += BlockSize, length -= BlockSize) self().compress(data);
        if (length > 0) std::memcpy(block, data, length);
        buffered = length;
    }

  protected:
    // Appends 0x80, zeros and the bit length, compressing the last blocks.
    void pad_and_compress() {
        const uint64_t bits = total_bytes << 3;
        const uint64_t bits_high = total_bytes >> 61;
        block[buffered++] = 0x80;
        if (buffered > BlockSize - LengthBytes) {
            std::memset(block + buffered, 0, BlockSize - buffered);
            self().compress(block);
            buffered = 0;
        }
        std::memset(block + buffered, 0, BlockSize - buffered);
        uint8_t* len = block + BlockSize - LengthBytes;
        for (size_t i = 0; i < 8; ++i) {
            const auto byte = static_cast<uint8_t>(bits >> (8 * i));
            if (BigEndianLength)
                len[LengthBytes - 1 - i] = byte;
            else
                len[i] = byte;
        }
        if (BigEndianLength && LengthBytes == 16) {
            for (size_t i = 0; i < 8; ++i) len[7 - i] = static_cast<uint8_t>(bits_high >> (8 * i));
        }
        self().compress(block);
        buffered = 0;
    }

  private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

struct Md5 : MdHash<Md5, 64, 8, false> {
    static constexpr size_t kBlockSize = 64;
    static constexpr size_t kDigestSize = 16;
    uint32_t state[4];
    void begin();
    void compress(const uint8_t* p);
    void finish(uint8_t* out);
};

struct Sha1 : MdHash<Sha1, 64, 8, true> {
    static constexpr size_t kBlockSize = 64;
    static constexpr size_t kDigestSize = 20;
    uint32_t state[5];
    void begin();
    void compress(const uint8_t* p);
    void finish(uint8_t* out);
};

// SHA-256 and SHA-224 share the compression; they differ in the initial
// value and in how much of the final state is output.
struct Sha256Core : MdHash<Sha256Core, 64, 8, true> {
    static constexpr size_t kBlockSize = 64;
    uint32_t state[8];
    void begin_with(const uint32_t iv[8]);
    void compress(const uint8_t* p);
    void finish_words(uint8_t* out, size_t words);
};

struct Sha256 : Sha256Core {
    static constexpr size_t kDigestSize = 32;
    void begin();
    void finish(uint8_t* out) { finish_words(out, 8); }
};

struct Sha224 : Sha256Core {
    static constexpr size_t kDigestSize = 28;
    void begin();
    void finish(uint8_t* out) { finish_words(out, 7); }
};

struct Sha512Core : MdHash<Sha512Core, 128, 16, true> {
    static constexpr size_t kBlockSize = 128;
    uint64_t state[8];
    void begin_with(const uint64_t iv[8]);
    void compress(const uint8_t* p);
    void finish_words(uint8_t* out, size_t words);
};

struct Sha512 : Sha512Core {
    static constexpr size_t kDigestSize = 64;
    void begin();
    void finish(uint8_t* out) { finish_words(out, 8); }
};

struct Sha384 : Sha512Core {
    static constexpr size_t kDigestSize = 48;
    void begin();
    void finish(uint8_t* out) { finish_words(out, 6); }
};

struct Sm3 : MdHash<Sm3, 64, 8, true> {
    static constexpr size_t kBlockSize = 64;
    static constexpr size_t kDigestSize = 32;
    uint32_t state[8];
    void begin();
    void compress(const uint8_t* p);
    void finish(uint8_t* out);
};

// One-shot digest of a message with any of the hashes above.
template <class H>
void hash_digest(const uint8_t* data, size_t length, uint8_t* out) {
    H h;
    h.begin();
    h.absorb(data, length);
    h.finish(out);
}

}  // namespace karv

namespace karv {

// The SM3 streaming interface with signed lengths. The two pad blocks are
// used only by hmac_sm3_compute; plain hashing leaves them alone.
struct Sm3Context {
    Sm3 hash;
    uint8_t inner_pad[64];
    uint8_t outer_pad[64];
};

void sm3_begin(Sm3Context* ctx);
void sm3_absorb(Sm3Context* ctx, const uint8_t* data, int32_t length);  // length <= 0: nothing
void sm3_finish(Sm3Context* ctx, uint8_t out[32]);
void sm3_digest(const uint8_t* data, int32_t length, uint8_t out[32]);

}  // namespace karv

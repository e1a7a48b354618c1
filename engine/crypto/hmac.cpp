/*
 * Computes HMAC over MD5, SHA-1, SHA-224, SHA-256, SHA-384, SHA-512 and SM3. HmacKey::prepare pads
 * the key and absorbs it once into an inner and an outer hash state (fill_state). Each mac()
 * copies those two states and finishes them over the message (mac_with), so prepare must come
 * first; until then mac returns 0. For SHA-1, SHA-224 and SHA-256 keys on CPUs with the SHA
 * extensions, mac_factor and mac_factor_pair hand the prepared state words to the register-level
 * routines; otherwise they fall back to mac. hmac_compute wraps HmacKey for one call, while
 * hmac_sm3_compute builds its pads directly in an Sm3Context.
 */
#include "hmac.h"

#include <cstring>

#include "bytes.h"
#include "cpu_features.h"
#include "sha_ni.h"

namespace karv {
namespace {

// Rows are indexed by code - HASH_MD5, so their order must follow the HashAlg values 1..6 and the
// kKinds table in hmac_compute. Sizes are in bytes: code 4 gives index 3, SHA-256, with a 64-byte
// block and a 32-byte digest.
constexpr HashDescriptor kDescriptors[] = {
    {HASH_MD5, "MD5", 64, 16},         {HASH_SHA1, "SHA-1", 64, 20},
    {HASH_SHA224, "SHA-224", 64, 28},  {HASH_SHA256, "SHA-256", 64, 32},
    {HASH_SHA384, "SHA-384", 128, 48}, {HASH_SHA512, "SHA-512", 128, 64},
};

// Absorbs the padded key into the inner and outer states, in place (no
// copy of key-derived state is left behind on the stack).
template <class H>
void fill_state(HmacState<H>& s, const uint8_t* key, size_t key_length) {
    // Zero-initialised, so a short key ends up right-padded with zeros, and an empty key yields an
    // all-zero block.
    uint8_t block[H::kBlockSize] = {};
    // Only keys strictly longer than the block are hashed. A 100-byte SHA-256 key becomes its
    // 32-byte digest followed by 32 zeros, while a key of exactly 64 bytes is used as it stands.
    if (key_length > H::kBlockSize) {
        hash_digest<H>(key, key_length, block);
    } else if (key_length > 0) {
        std::memcpy(block, key, key_length);
    }
    uint8_t pad[H::kBlockSize];
    // The inner pad is the block XOR 0x36. The same pad buffer is reused for the outer pad once
    // the inner state has absorbed it.
    for (size_t i = 0; i < H::kBlockSize; ++i) pad[i] = block[i] ^ 0x36;
    // begin() resets each state before the pad goes in, so preparing again over an existing state
    // starts from scratch.
    s.inner.begin();
    s.inner.absorb(pad, H::kBlockSize);
    for (size_t i = 0; i < H::kBlockSize; ++i) pad[i] = block[i] ^ 0x5c;
    s.outer.begin();
    s.outer.absorb(pad, H::kBlockSize);
    secure_wipe(block, sizeof block);
    secure_wipe(pad, sizeof pad);
}

// Works on a copy of the prepared inner state, so the key states stay untouched and mac can be
// const and repeated. The inner pass hashes the message; the outer pass hashes the inner digest.
template <class H>
size_t mac_with(const HmacState<H>& s, const uint8_t* message, size_t length, uint8_t* out) {
    uint8_t inner_digest[H::kDigestSize];
    H h = s.inner;
    h.absorb(message, length);
    h.finish(inner_digest);
    // The same local hash is reloaded with the outer state, so one object ends up holding all the
    // key-derived working state, and it is wiped at the end.
    h = s.outer;
    h.absorb(inner_digest, H::kDigestSize);
    h.finish(out);
    secure_wipe(&h, sizeof h);
    secure_wipe(inner_digest, sizeof inner_digest);
    return H::kDigestSize;
}

// The prepared states of a SHA-1 or SHA-224/256 key, as the SHA-extension
// routines take them.
struct ShaNiKey {
    // These point into the states held by the HmacKey. They are only valid while that key is alive
    // and unchanged.
    const uint32_t* inner = nullptr;
    const uint32_t* outer = nullptr;
    size_t digest_size = 0;
    // Picks the SHA-1 routines; when it is false, the SHA-256 routines run with digest_size 28 or
    // 32.
    bool sha1 = false;
};

// Returns false when the CPU lacks the SHA extensions or the variant holds anything other than
// SHA-1, SHA-256 or SHA-224 (including monostate), so the caller falls back to the portable path.
template <class States>
bool sha_ni_key(const States& states, ShaNiKey& key) {
    if (!cpu_has_sha_ni()) return false;
    auto take = [&](const auto& s, size_t digest_size, bool sha1) {
        key = {s.inner.state, s.outer.state, digest_size, sha1};
        return true;
    };
    // SHA-224 uses the SHA-256 routines; it differs only in its initial state, which prepare
    // already absorbed, and in the digest size of 28.
    if (const auto* s = std::get_if<HmacState<Sha1>>(&states))
        return take(*s, Sha1::kDigestSize, true);
    if (const auto* s = std::get_if<HmacState<Sha256>>(&states))
        return take(*s, Sha256::kDigestSize, false);
    if (const auto* s = std::get_if<HmacState<Sha224>>(&states))
        return take(*s, Sha224::kDigestSize, false);
    return false;
}

}  // namespace

// The hardware path builds both final blocks from the factor itself. The fallback encodes the
// factor big-endian, so factor 1 becomes 00 00 00 00 00 00 00 01, and runs the generic mac, which
// returns 0 for an unprepared key.
size_t HmacKey::mac_factor(uint64_t factor, uint8_t* out) const {
    ShaNiKey k;
    if (sha_ni_key(states_, k)) {
        if (k.sha1) {
            sha1_ni_hmac_factor(k.inner, k.outer, factor, out);
        } else {
            sha256_ni_hmac_factor(k.inner, k.outer, factor, k.digest_size, out);
        }
        // 20 for SHA-1, 28 for SHA-224, 32 for SHA-256.
        return k.digest_size;
    }
    uint8_t message[8];
    store_u64_be(message, factor);
    return mac(message, sizeof message, out);
}

// The fallback runs mac_factor twice. Both results come from the same key and so have the same
// size, which is why only the first size is returned.
size_t HmacKey::mac_factor_pair(uint64_t f0, uint64_t f1, uint8_t* out0, uint8_t* out1) const {
    ShaNiKey k;
    if (sha_ni_key(states_, k)) {
        if (k.sha1) {
            sha1_ni_hmac_factor_pair(k.inner, k.outer, f0, f1, out0, out1);
        } else {
            sha256_ni_hmac_factor_pair(k.inner, k.outer, f0, f1, k.digest_size, out0, out1);
        }
        return k.digest_size;
    }
    const size_t n = mac_factor(f0, out0);
    mac_factor(f1, out1);
    return n;
}

// Accepts codes 1..6 only. Code 6 maps to index 5 (SHA-512), while 0, 7 and negative codes give
// nullptr.
const HashDescriptor* hash_descriptor(int32_t code) {
    if (code < HASH_MD5 || code > HASH_SHA512) return nullptr;
    return &kDescriptors[code - HASH_MD5];
}

// emplace replaces whatever state was held with a fresh one of the chosen hash, and fill_state
// then absorbs the key into it. A kind value outside the listed cases leaves states_ as it was.
void HmacKey::prepare(MacKind kind, const uint8_t* key, size_t key_length) {
    switch (kind) {
        case MacKind::kMd5: fill_state(states_.emplace<HmacState<Md5>>(), key, key_length); break;
        case MacKind::kSha1: fill_state(states_.emplace<HmacState<Sha1>>(), key, key_length); break;
        case MacKind::kSha224:
            fill_state(states_.emplace<HmacState<Sha224>>(), key, key_length);
            break;
        case MacKind::kSha256:
            fill_state(states_.emplace<HmacState<Sha256>>(), key, key_length);
            break;
        case MacKind::kSha384:
            fill_state(states_.emplace<HmacState<Sha384>>(), key, key_length);
            break;
        case MacKind::kSha512:
            fill_state(states_.emplace<HmacState<Sha512>>(), key, key_length);
            break;
        case MacKind::kSm3: fill_state(states_.emplace<HmacState<Sm3>>(), key, key_length); break;
    }
}

size_t HmacKey::mac(const uint8_t* message, size_t length, uint8_t* out) const {
    // A monostate variant means no key is prepared, so 0 is returned and nothing is written to
    // out.
    return std::visit(
        [&](const auto& s) -> size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::monostate>) {
                return 0;
            } else {
                return mac_with(s, message, length, out);
            }
        },
        states_);
}

// Overwrites the variant's raw storage, then assigns monostate so ready() is false and mac returns
// 0. The destructor calls this, so every HmacKey is cleared when it goes away.
void HmacKey::wipe() {
    secure_wipe(&states_, sizeof states_);
    states_ = std::monostate{};
}

int hmac_compute(int32_t code, const uint8_t* key, uint32_t key_length, const uint8_t* message,
                 uint32_t message_length, uint8_t* out, uint32_t* out_length) {
    // Indexed like kDescriptors by code - HASH_MD5; the descriptor row serves only to reject codes
    // outside 1..6.
    static constexpr MacKind kKinds[] = {MacKind::kMd5,    MacKind::kSha1,   MacKind::kSha224,
                                         MacKind::kSha256, MacKind::kSha384, MacKind::kSha512};
    const HashDescriptor* row = hash_descriptor(code);
    if (row == nullptr) return 0;
    // out must have room for up to 64 bytes (SHA-512); the 32-bit lengths widen to size_t for
    // prepare and mac.
    HmacKey k;
    k.prepare(kKinds[code - HASH_MD5], key, key_length);
    *out_length = static_cast<uint32_t>(k.mac(message, message_length, out));
    return 1;
}

// Uses its own pad construction instead of HmacKey. Keys over 64 bytes are first hashed to 32
// bytes. A negative key_length skips the XOR loop, so it acts as an empty key.
void hmac_sm3_compute(const uint8_t* key, int32_t key_length, const uint8_t* message,
                      int32_t message_length, uint8_t out[32]) {
    uint8_t hashed_key[32];
    if (key_length > 64) {
        sm3_digest(key, key_length, hashed_key);
        key = hashed_key;
        key_length = 32;
    }
    Sm3Context ctx;
    // Filling the pads with the constants and then XORing in the key bytes gives the same result
    // as XORing a zero-padded key block.
    std::memset(ctx.inner_pad, 0x36, sizeof ctx.inner_pad);
    std::memset(ctx.outer_pad, 0x5c, sizeof ctx.outer_pad);
    for (int32_t i = 0; i < key_length; ++i) {
        ctx.inner_pad[i] ^= key[i];
        ctx.outer_pad[i] ^= key[i];
    }
    uint8_t inner_digest[32];
    sm3_begin(&ctx);
    sm3_absorb(&ctx, ctx.inner_pad, 64);
    // sm3_absorb ignores a length of zero or below, so a negative message length hashes an empty
    // message.
    sm3_absorb(&ctx, message, message_length);
    sm3_finish(&ctx, inner_digest);
    // sm3_begin resets only the hash inside ctx, so the outer pad stored in the same context
    // survives for the second pass.
    sm3_begin(&ctx);
    sm3_absorb(&ctx, ctx.outer_pad, 64);
    sm3_absorb(&ctx, inner_digest, 32);
    sm3_finish(&ctx, out);
    secure_wipe(inner_digest, sizeof inner_digest);
    secure_wipe(&ctx, sizeof ctx);
    // hashed_key is wiped even when the key was short and the buffer went unused.
    secure_wipe(hashed_key, sizeof hashed_key);
}

}  // namespace karv

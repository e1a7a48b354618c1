// PSKC (RFC 6030) key containers: the seed files of token vendors. Keys in
// plain form, or encrypted (AES-CBC, the IV before the cipher text) under a
// pre-shared key or a key derived from a password (PBKDF2), with the MAC of
// every encrypted value checked (HMAC-SHA1 or -SHA256 under the MAC key the
// container carries). Parsed with libxml2, decrypted with OpenSSL: the
// engine itself stays free of both.
//
// A container is read without its document type: a file that declares one
// is refused before any entity is parsed, so no entity is ever expanded and
// the work stays linear in the file's size. Every element a key carries
// either maps to a field of the token or makes the key refused: nothing is
// dropped without a word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace karvex_cli {

struct PskcKey {
    size_t index = 0;    // 1-based position in the file, for messages
    std::string serial;  // DeviceInfo/SerialNo, else the Key's Id
    bool time_based = false;
    std::string suite;  // AlgorithmParameters/Suite as written ("HMAC-SHA256"); empty: SHA-1
    std::vector<uint8_t> secret;
    int64_t digits = 6;  // as written: the importer checks the range
    int64_t counter = 0;
    int64_t time_interval = 30;
    std::string problem;  // why this key cannot be imported; empty when it can
};

// The most PBKDF2 iterations a container may ask for: about a second of
// work. More is refused rather than run for minutes.
constexpr int64_t kPbkdf2IterationsMax = 1000000;

struct PskcSecrets {
    std::optional<std::vector<uint8_t>> key;  // --pskc-key-file
    std::optional<std::string> password;      // --pskc-password-file
};

// The keys of a container; false with *error when the file as a whole
// cannot be read (not XML, not PSKC, an encrypted file without the key or
// password, or the wrong one).
bool read_pskc(const std::string& xml, const PskcSecrets& secrets, std::vector<PskcKey>* keys,
               std::string* error);

}  // namespace karvex_cli

// What the Karvex_Test dialog does, without a toolkit: the fields' values,
// the checks of each button in their order, the records built from the
// optional fields, the engine calls, what is written back, and the message
// to show. The Qt dialog and the Win32 dialog are only widgets around it.
#pragma once

#include <cstddef>
#include <string>

namespace karvex_test {

// The dialog's values: texts in UTF-8, list positions (-1: no selection).
struct DialogFields {
    std::string ver = "2";
    std::string sn = "KX2026000001";  // a sample serial: two letters, ten digits
    int encoding = 1;                 // 0 base32, 1 hex
    std::string seed = "7D27C05E8B31F6A2D94E0C7B15A3F8E26B90D4C1";
    int kind = -1;      // 0 TOTP, 1 HOTP
    int algorithm = 0;  // 0 SHA1 .. 6 SM3
    std::string interval = "30";
    int base_year = 0;  // 0 1970, 1 2007
    int window = 0;     // 0 -> 0, 1 -> 2, 2 -> 5, 3 -> 10
    std::string env_seed;
    std::string password;
};

// The lists' entries, in the order that makes a position a code.
extern const char* const kEncodings[2];
extern const char* const kKinds[2];
extern const char* const kAlgorithms[7];
extern const char* const kBaseYears[2];
extern const char* const kWindows[4];

// The four buttons. Each reads the fields, may call the engine, writes the
// fields back (Env Seed, and interval C as it was read) and returns the
// message to show, in UTF-8 (never empty).
std::string on_env_seed(DialogFields& f);
std::string on_verify(DialogFields& f);
std::string on_synchronize(DialogFields& f);
std::string on_unlock(DialogFields& f);

// The input fields are usable only while Env Seed is empty: with token data
// present, only the password row acts.
bool inputs_enabled(const DialogFields& f);

// Lenient decimal: leading white space, an optional sign, digits up to the
// first non-digit; no digits give 0; clamped to the int range.
int read_decimal(const std::string& text);

// A text's length as the multi-byte (GBK) build counts it: one byte for
// ASCII, two for every other character.
size_t gbk_length(const std::string& utf8);

}  // namespace karvex_test

/*
 * Implements the four button handlers on DialogFields, together with the list tables and the
 * lenient readers they share. Each handler checks its fields in a fixed order and returns the
 * first failing message before any engine call. Only after the checks are seeds decoded or token
 * data copied into a zero-filled buffer that the engine can write. Records from the optional
 * fields go through build_record and token data through token_buffer. result_message turns the
 * engine's return code into text.
 */
#include "dialog_logic.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "karvex.h"
#include "param_record.h"

namespace karvex_test {

// A position in these tables is the code passed on. kWindows' texts match kWindowValues in
// on_verify.
const char* const kEncodings[2] = {"base32", "hex"};
const char* const kKinds[2] = {"TOTP", "HOTP"};
const char* const kAlgorithms[7] = {"SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "MD5", "SM3"};
const char* const kBaseYears[2] = {"1970", "2007"};
const char* const kWindows[4] = {"0", "2", "5", "10"};

namespace {

constexpr size_t kTokenBuffer = KARV_TOKEN_BUFFER;  // the engine's token text and its NUL
constexpr size_t kSeedBuffer = 84;                  // hexadecimal work buffer and seed_text

const char* const kSuccess = "成功！";
const char* const kLocked = "锁定！";

std::string failure(int rc) {
    char text[48];
    std::snprintf(text, sizeof text, "失败!  ret=0x%x", static_cast<unsigned>(rc));
    return text;
}

// Only the token-data paths set lock_message; a record-based Verify shows KARV_ERR_LOCKED as a
// plain failure code.
std::string result_message(int rc, bool lock_message) {
    if (rc == KARV_OK) return kSuccess;
    if (lock_message && rc == KARV_ERR_LOCKED) return kLocked;
    return failure(rc);
}

std::string too_long(const char* what, size_t limit) {
    return std::string(what) + "过长（最多 " + std::to_string(limit) + " 个字符）";
}

// The decimal fields show the values they were read as.
void write_back(DialogFields& f) {
    // For example, " 45s" becomes "45" and "99999999999" becomes "2147483647".
    f.interval = std::to_string(read_decimal(f.interval));
}

// A position other than 0 or 1 makes no call, so the year last set stays in force.
void apply_base_year(const DialogFields& f) {
    if (f.base_year == 0) Karv_TotpSetUTCyear(1970);
    if (f.base_year == 1) Karv_TotpSetUTCyear(2007);
}

// The TokenParams record of the optional fields, zero-filled to a token
// buffer's size; false with *message when the seed does not fit.
bool build_record(const DialogFields& f, std::vector<char>* record, std::string* message) {
    record->assign(kTokenBuffer, '\0');
    if (karv_param_record_build(reinterpret_cast<unsigned char*>(record->data()), f.kind,
                                f.algorithm, f.encoding,
                                static_cast<uint32_t>(read_decimal(f.interval)), f.seed.data(),
                                f.seed.size()) != 0) {
        *message = too_long("种子码", KARV_PARAM_SEED_TEXT_MAX);
        return false;
    }
    return true;
}

// Copies Env Seed into a zero-filled token buffer; false when it does not fit.
bool token_buffer(const DialogFields& f, std::vector<char>* buffer) {
    // Refusing kTokenBuffer bytes or more means the zero fill always leaves a terminating NUL, and
    // f stays as it was.
    if (f.env_seed.size() >= kTokenBuffer) return false;
    buffer->assign(kTokenBuffer, '\0');
    std::memcpy(buffer->data(), f.env_seed.data(), f.env_seed.size());
    return true;
}

// Synchronize and UnLock: checks, the engine call on a copy of the token
// data, the copy written back, the result.
std::string call_with_token_data(DialogFields& f, int (*call)(char* token, const char* password)) {
    // Checked in this order, so with both fields empty the token-data prompt shows. Lengths count
    // as GBK, so 16 Chinese characters pass the 32 check.
    if (gbk_length(f.env_seed) < 32) return "请输入密钥信息";
    if (gbk_length(f.password) < 5) return "请输入OTP";
    std::vector<char> buffer;
    if (!token_buffer(f, &buffer)) return too_long("Env Seed ", kTokenBuffer - 1);
    apply_base_year(f);
    const int rc = call(buffer.data(), f.password.c_str());
    // Copied back whatever rc is, so any change the engine made to the buffer reaches Env Seed.
    f.env_seed = buffer.data();
    write_back(f);
    return result_message(rc, true);
}

}  // namespace

int read_decimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at INT_MAX + 1 stops overflow on long digit runs while still letting
        // "-2147483648" reach INT_MIN; "2147483648" then clamps to INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

size_t gbk_length(const std::string& utf8) {
    size_t length = 0;
    for (unsigned char c : utf8) {
        // Continuation bytes (10xxxxxx) add nothing, so each non-ASCII character counts two
        // whatever its UTF-8 length: "种子" gives 4 and an emoji gives 2.
        if (c < 0x80)
            ++length;
        else if ((c & 0xC0) != 0x80)
            length += 2;  // the lead byte of a character outside ASCII
    }
    return length;
}

bool inputs_enabled(const DialogFields& f) {
    return f.env_seed.empty();
}

std::string on_env_seed(DialogFields& f) {
    if (f.ver.empty()) return "请输入版本";
    if (gbk_length(f.sn) < 4) return "请输入SN";
    if (gbk_length(f.seed) < 16) return "请输入种子码信息";
    const int version = read_decimal(f.ver);
    if (f.encoding != 0 && f.encoding != 1) return "请选择种子码的编码类型";
    // The seed decodes into a fixed buffer: a longer text is refused, not cut.
    if (f.seed.size() > kSeedBuffer - 1) return too_long("种子码", kSeedBuffer - 1);

    unsigned char decoded[kSeedBuffer] = {};
    int decoded_length = 0;
    bool ok;
    if (f.encoding == 0) {
        decoded_length = base32_decode(f.seed.c_str(), decoded);
        // A base32 seed must decode to 8–31 bytes. A hex seed is checked only by hex_decode's
        // return, with size giving it the buffer's capacity.
        ok = decoded_length >= 8 && decoded_length <= 31;
    } else {
        int size = kSeedBuffer;
        ok = hex_decode(f.seed.c_str(), decoded, &size) == 0;
    }
    if (!ok) return "种子码编码有误";

    std::vector<char> seed_argument;
    std::string message;
    // TOTP or HOTP sends a parameter record. With no kind (the default -1), the engine gets hex
    // text: base32 is re-encoded and hex is copied as typed, with zeros after it as a NUL.
    if (f.kind == 0 || f.kind == 1) {
        if (!build_record(f, &seed_argument, &message)) return message;
    } else {
        seed_argument.assign(kSeedBuffer + 1, '\0');
        if (f.encoding == 0)
            hex_encode(decoded, decoded_length, seed_argument.data(), 1);
        else
            std::memcpy(seed_argument.data(), f.seed.data(), f.seed.size());
    }
    std::memset(decoded, 0, sizeof decoded);

    char token[kTokenBuffer] = {};
    const int rc = Karv_SeedEnv(version, f.sn.c_str(), seed_argument.data(), token);
    std::fill(seed_argument.begin(), seed_argument.end(), '\0');
    // Env Seed changes only on success; the tests expect 256 characters for version 2 without a
    // record and 384 with one.
    if (rc == KARV_OK) f.env_seed = token;
    write_back(f);
    return result_message(rc, false);
}

std::string on_verify(DialogFields& f) {
    if (gbk_length(f.password) < 5) return "请输入OTP";
    static const int kWindowValues[] = {0, 2, 5, 10};
    // Positions 0–3 give 0, 2, 5 and 10; -1 or any other position gives 0.
    const int window = f.window >= 0 && f.window < 4 ? kWindowValues[f.window] : 0;
    apply_base_year(f);

    int matched = 0;
    // More than 32 bytes of Env Seed counts as token data. Otherwise the optional fields are
    // verified as a clear record, and Env Seed is left untouched.
    if (f.env_seed.size() > 32) {
        std::vector<char> buffer;
        if (!token_buffer(f, &buffer)) return too_long("Env Seed ", kTokenBuffer - 1);
        const int rc = Karv_VerifyPwd(buffer.data(), window, f.password.c_str(), &matched);
        f.env_seed = buffer.data();
        write_back(f);
        // A call that succeeds without a match becomes code 1, shown as "ret=0x1"; engine errors
        // keep their own code.
        return result_message(rc == KARV_OK && matched == 1 ? KARV_OK : (rc == KARV_OK ? 1 : rc),
                              true);
    }

    const int value = read_decimal(f.interval);
    if (f.encoding != 0 && f.encoding != 1) return "请选择种子码的编码类型";
    if (f.kind != 0 && f.kind != 1) return "请选择OTP类型";
    if (f.algorithm < 0 || f.algorithm > 6) return "请选择算法类型";
    // HOTP takes interval C as its counter, so 0 is accepted there but not as a TOTP interval.
    if (f.kind == 0 && value < 1) return "请输入正确的时间间隔";
    if (f.kind == 1 && value < 0) return "请输入正确的事件Counter";
    std::vector<char> record;
    std::string message;
    if (!build_record(f, &record, &message)) return message;
    const int rc = Karv_VerifyPwd(record.data(), window, f.password.c_str(), &matched);
    return result_message(rc == KARV_OK && matched == 1 ? KARV_OK : (rc == KARV_OK ? 1 : rc),
                          false);
}

std::string on_synchronize(DialogFields& f) {
    return call_with_token_data(
        f, [](char* token, const char* password) { return Karv_SyncTime(token, password); });
}

std::string on_unlock(DialogFields& f) {
    // The window is always 10 here; the window list plays no part.
    return call_with_token_data(
        f, [](char* token, const char* password) { return Karv_UnLocked(token, 10, password); });
}

}  // namespace karvex_test

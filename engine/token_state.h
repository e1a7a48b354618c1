// TokenState and TokenParams: the two fixed records inside token data.
//
// Both are raw little-endian byte arrays without alignment padding (the
// layouts are described in docs/token-data.md). Fields are read and written
// only through the accessors here, at the named offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "param_record.h"

namespace karv {

constexpr uint32_t STATE_MAGIC_V1 = 0x10201507;
constexpr uint32_t STATE_MAGIC_V2 = 0x20201511;
constexpr size_t STATE_SIZE_V1 = 171;
constexpr size_t STATE_SIZE_V2 = 180;
constexpr size_t PARAMS_SIZE = KARV_PARAM_RECORD_SIZE;
constexpr size_t TOKEN_TEXT_MAX = 1024;

// TokenState offsets.
namespace state_off {
constexpr size_t kMagic = 0;            // u32
constexpr size_t kNoiseA = 4;           // 16 bytes
constexpr size_t kSerialLength = 20;    // i32
constexpr size_t kSerialNumber = 24;    // 24 chars, NUL-padded, not always terminated
constexpr size_t kNoiseB = 48;          // 16 bytes
constexpr size_t kSeedLength = 64;      // i32
constexpr size_t kSeedHex = 68;         // 64 chars, NUL-padded
constexpr size_t kInitFlag = 132;       // u8, 1 from creation on
constexpr size_t kDriftSteps = 135;     // i32, after 2 reserved bytes
constexpr size_t kNoiseC = 139;         // 32 bytes
constexpr size_t kLockTime = 171;       // u32, version 2 only
constexpr size_t kFailureBudget = 175;  // u8: high nibble allowed, low nibble left
constexpr size_t kLastAccepted = 176;   // i32
constexpr size_t kSerialCapacity = 24;
constexpr size_t kSeedHexCapacity = 64;
constexpr size_t kNoiseASize = 16;
constexpr size_t kNoiseBSize = 16;
constexpr size_t kNoiseCSize = 32;
}  // namespace state_off

// TokenParams offsets (param_record.h, shared with the front ends).
namespace params_off {
constexpr size_t kOpenMark = KARV_PARAM_OPEN_MARK;
constexpr size_t kOtpKind = KARV_PARAM_OTP_KIND;
constexpr size_t kAlgorithm = KARV_PARAM_ALGORITHM;
constexpr size_t kSeedEncoding = KARV_PARAM_SEED_ENCODING;
constexpr size_t kSeedText = KARV_PARAM_SEED_TEXT;
constexpr size_t kCounter = KARV_PARAM_COUNTER;
constexpr size_t kTimeStep = KARV_PARAM_TIME_STEP;
constexpr size_t kCloseMark = KARV_PARAM_CLOSE_MARK;
constexpr size_t kSeedTextCapacity = KARV_PARAM_SEED_TEXT_CAPACITY;
}  // namespace params_off

constexpr uint8_t PARAMS_MARK = KARV_PARAM_MARK;
constexpr uint8_t FAILURE_BUDGET_NEW = 0xAA;
constexpr uint32_t LOCK_SECONDS = 86400;
constexpr uint8_t DEFAULT_TIME_STEP = 60;

using TokenState = uint8_t[STATE_SIZE_V2];
using TokenParams = uint8_t[PARAMS_SIZE];

uint32_t state_magic(const uint8_t* state);
int32_t state_get_drift(const uint8_t* state);
void state_set_drift(uint8_t* state, int32_t steps);
bool state_is_locked(const uint8_t* state);
void state_reset_failures(uint8_t* state);
void state_count_failure(uint8_t* state, uint32_t now);
bool state_expire_lock(uint8_t* state, uint32_t now);
// Read and written unsigned: a time-based step start after 2038 is above
// 2^31 and must still be a value that was accepted (good until 2106).
uint32_t state_get_last_accepted(const uint8_t* state);
void state_set_last_accepted(uint8_t* state, uint32_t value);
uint32_t state_lock_time(const uint8_t* state);
uint8_t state_failure_budget(const uint8_t* state);
// Decodes seed_hex into seed_out (capacity *seed_count, at most 64) and sets
// *seed_count to the number of hexadecimal characters divided by two.
void state_decode_seed(const uint8_t* state, uint8_t* seed_out, int32_t* seed_count);

bool params_is_framed(const uint8_t* params);
void params_init_default(uint8_t* params);
// Copies a framed source whole; for an unframed one sets only the time step.
void params_copy_framed(uint8_t* target, const uint8_t* source);
int32_t params_counter(const uint8_t* params);
void params_set_counter(uint8_t* params, int32_t counter);
// The seed text up to its NUL, never past the 84-byte field: out receives at
// most 84 characters and a NUL (85 bytes).
size_t params_seed_text(const uint8_t* params, char* out);

}  // namespace karv

// The boundary of every exported function: nothing unwinds into the caller.
#pragma once

#include <cstdint>

#include "karvex.h"

namespace karv {

// Runs body and returns its result code. The engine's own code does not
// throw; should anything escape (a defect), the call fails closed as bad
// data instead of unwinding into a PHP or Qt process.
template <class Body>
int guarded(Body&& body) noexcept {
    try {
        return static_cast<int>(body());
    } catch (...) {
        return KARV_ERR_DATA;
    }
}

}  // namespace karv

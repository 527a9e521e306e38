// Text helpers shared by the layers: digits, white space and decimal numbers
// of 128 bits. Uses the standard library only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Lorvane {

bool addDigit(uint64_t* accumulator, char c);
bool isNonNewlineSpace(char c);
uint64_t numDigits(uint64_t number);
// Writes the decimal digits of a 128-bit number (costs exceed 2^64) to out,
// which has room for 40; returns how many. Async-signal-safe.
size_t writeDecimal(unsigned __int128 number, char* out);
// A weight or literal number as strtoull reads it from NUL-terminated text
// ("h" reads as 0); true when it is 0 or UINT64_MAX.
bool readUInt(char** cursor, uint64_t* value);

}  // namespace Lorvane

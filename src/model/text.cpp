// Digits, white space, numbers read by strtoull and written in decimal. Uses
// the standard library only.
#include "model/text.h"

#include <cstdlib>

namespace Lorvane {

// True means refusal: c is no digit and the accumulator keeps its value. With 12 stored, '3' makes
// it 123 and returns false.
bool addDigit(uint64_t* accumulator, char c) {
    if (c < '0' || c > '9') return true;
    *accumulator = *accumulator * 10 + static_cast<uint64_t>(c - '0');
    return false;
}

bool isNonNewlineSpace(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

uint64_t numDigits(uint64_t number) {
    uint64_t digits = 1;
    while (number >= 10) {
        number /= 10;
        ++digits;
    }
    return digits;
}

size_t writeDecimal(unsigned __int128 number, char* out) {
    char digits[40];
    size_t n = 0;
    // The body runs once even for 0, which therefore yields one digit.
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(number % 10));
        number /= 10;
    } while (number != 0);
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

bool readUInt(char** cursor, uint64_t* value) {
    if (**cursor == 'h') {
        *value = 0;
        ++*cursor;
        return false;
    }
    *value = std::strtoull(*cursor, cursor, 10);
    // strtoull gives 0 when it finds no digits and the maximum on overflow, so this test catches
    // both; the "h" branch returns earlier, so its 0 is accepted.
    return *value == 0 || *value == UINT64_MAX;
}

}  // namespace Lorvane

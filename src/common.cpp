/*
 * Small stateless helpers for scanning text and for sizing numbers and memory regions.
 */
#include "common.h"

// Returns true when c is not a digit, leaving the accumulator untouched; 12 followed by '3' gives
// 123.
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

// For 13, rest is 5 and the result 16.
uint64_t roundUpTo8(uint64_t bytes) {
    uint64_t rest = bytes % 8;
    return rest == 0 ? bytes : bytes + 8 - rest;
}

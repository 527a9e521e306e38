// Small utilities shared by the units: text scanning for the format code,
// and the rounding of the memory plans.
#pragma once

#include <cstdint>

bool addDigit(uint64_t* accumulator, char c);
bool isNonNewlineSpace(char c);
uint64_t numDigits(uint64_t number);
// Every region of a memory plan is a multiple of 8 bytes, so that the next
// one starts 8-byte aligned.
uint64_t roundUpTo8(uint64_t bytes);

// Small text utilities shared by the format code.
#pragma once

#include <cstdint>

bool addDigit(uint64_t* accumulator, char c);
bool isNonNewlineSpace(char c);
uint64_t numDigits(uint64_t number);

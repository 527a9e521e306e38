// The reader's fuzz target as a plain function, so that libFuzzer and the
// ordinary test build feed inputs through the same code.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the bytes as an instance in both text formats. Whatever is accepted
// has its links checked, is simplified, checked again and written back; the
// text written must read back to the same text. The bytes are also read as
// a regular file in pieces on several threads, and (in the fuzz build, with
// its tiny blocks) in blocks of 1 MiB and in pieces chosen by the file's
// size: every such read gives the instance, or the error and its line, of
// the read on one thread. Returns null when every check held, or what went
// wrong. Running out of memory anywhere is a legitimate outcome, not a
// fault.
const char* fuzzReaderInput(const uint8_t* data, size_t size);

// Opening the instance: a path or "-" for standard input, plain text or
// compressed with gzip, xz or bzip2 (told apart by their magic bytes).
#pragma once

#include <cstdio>

namespace Lorvane {

enum class InputError { none, cannotOpen, readFailed, spoolFailed, outOfMemory };

// Returns a stream of the instance's plain text that can be rewound to its
// start, as the reader's two passes need; fclose releases everything behind
// it and never the host's standard input, which "-" reads but leaves open
// (at the end of what it held). A plain regular file comes back as the
// fopen'd FILE itself, or for "-" a stream on a duplicate of descriptor 0. Anything
// else is made into an unlinked temporary file in $TMPDIR (or where
// tmpfile() puts it) once: input that is not a regular file (a pipe, FIFO,
// terminal, /dev/stdin, a process substitution, or "-" entered part way) is
// copied there as it comes, and compressed text is decompressed there whole,
// so that it is decompressed once, not on every pass. On failure returns null
// and sets *error: cannotOpen (errno tells why), readFailed (the input could
// not be read, or is corrupt or truncated compressed data), spoolFailed (the
// temporary file could not be made or written; errno tells why), outOfMemory.
// A file size limit fails the copy with EFBIG instead of killing the
// process: SIGXFSZ is blocked in the calling thread while the temporary file
// is written, and the thread's mask is restored before the return.
FILE* openInstance(const char* path, InputError* error);

}  // namespace Lorvane

// Opening the instance: a path or "-" for standard input, plain text or
// compressed with gzip, xz or bzip2 (told apart by their magic bytes).
#pragma once

#include <cstdio>

enum class InputError { none, cannotOpen, readFailed, outOfMemory };

// Returns a stream of the instance's text that can be rewound to its start
// with fseek(stream, 0, SEEK_SET), as the reader's two passes need; fclose
// releases everything behind it. Plain files come back as the fopen'd FILE
// itself. A compressed file is decompressed as it is read and from its start
// again on every rewind; a corrupt or truncated one sets the stream's error
// flag. Standard input that cannot be rewound is first copied to an unlinked
// temporary file. On failure returns null and sets *error: cannotOpen (errno
// tells why), readFailed (standard input could not be read), outOfMemory.
FILE* openInstance(const char* path, InputError* error);

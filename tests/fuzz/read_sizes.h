// The reader's test-only setting of its block and of the sizes that decide
// on pieces, present in builds with tiny read blocks (LORVANE_READ_BLOCK,
// the fuzz build); see src/io/blocks.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef LORVANE_READ_BLOCK
// The default build's sizes that decide on pieces.
constexpr uint64_t kDefaultSplitMinBytes = uint64_t{16} << 20;
constexpr uint64_t kDefaultPieceMinBytes = uint64_t{4} << 20;
// A block that holds any input of the fuzzer (tools/fuzz.sh: -max_len 1024)
// whole, as the default build's of 1 MiB do: the same path, without mapping
// and poisoning a MiB twice per read under ASan.
constexpr size_t kLargeReadBlock = size_t{64} << 10;

namespace Lorvane {
// For the reads that follow: blocks of `block` bytes; a regular file read
// with a plan of 0 pieces is cut when it has at least splitMinBytes, into
// pieces of about pieceMinBytes (at least 1).
void setTestReadSizes(size_t block, uint64_t splitMinBytes, uint64_t pieceMinBytes);
}  // namespace Lorvane
#endif

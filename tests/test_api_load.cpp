// Loading through IPAMIR and the C interface takes memory in proportion to
// the clauses: the bytes asked of operator new while clauses are added,
// counted by this program's own operator new, stay within a constant per
// clause. A store that grows by the exact size of each clause copies itself
// at every clause and asks for bytes quadratic in the clauses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "ipamir.h"
#include "lorvane.h"

namespace {

std::atomic<uint64_t> bytesAsked{0};

}  // namespace

// These are the replacements themselves: their delete frees what their new
// took from malloc, which g++ cannot see once it has inlined them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    bytesAsked.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    bytesAsked.fetch_add(size, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr uint64_t kClauses = 20000;
// Each ternary clause holds 16 bytes in IPAMIR's copy and about 40 in the
// C interface's store; geometric growth at most triples that.
constexpr uint64_t kBytesPerClause = 400;

int32_t literalAt(uint64_t c, int i) {
    const int32_t variable = static_cast<int32_t>(1 + (c * 7 + static_cast<uint64_t>(i) * 13) % 5000);
    return (c + static_cast<uint64_t>(i)) % 2 ? variable : -variable;
}

TEST(ApiLoad, IpamirHardClausesTakeBytesInProportionToTheClauses) {
    void* s = ipamir_init();
    ASSERT_NE(s, nullptr);
    const uint64_t before = bytesAsked.load();
    for (uint64_t c = 0; c < kClauses; ++c) {
        for (int i = 0; i < 3; ++i) ipamir_add_hard(s, literalAt(c, i));
        ipamir_add_hard(s, 0);
    }
    const uint64_t asked = bytesAsked.load() - before;
    EXPECT_LE(asked, kClauses * kBytesPerClause) << asked << " bytes for " << kClauses << " clauses";
    // The clauses all arrived: one solve sees them (feasible, nothing soft).
    EXPECT_EQ(ipamir_solve(s), 30);
    ipamir_release(s);
}

TEST(ApiLoad, CInterfaceClausesTakeBytesInProportionToTheClauses) {
    lorvane* s = lorvane_new();
    ASSERT_NE(s, nullptr);
    const uint64_t before = bytesAsked.load();
    for (uint64_t c = 0; c < kClauses; ++c) {
        const int32_t clause[3] = {literalAt(c, 0), literalAt(c, 1), literalAt(c, 2)};
        ASSERT_EQ(c % 2 ? lorvane_add_hard(s, clause, 3) : lorvane_add_soft(s, clause, 3, 1 + c), 0);
    }
    const uint64_t asked = bytesAsked.load() - before;
    EXPECT_LE(asked, kClauses * kBytesPerClause) << asked << " bytes for " << kClauses << " clauses";
    lorvane_free(s);
}

}  // namespace

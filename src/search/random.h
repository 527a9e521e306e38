// The search's random generator: exactly the sequence of glibc's srand/rand
// (the additive feedback generator of degree 31 and separation 3 behind its
// default state), without the lock that rand() takes on every call. The
// search makes tens of draws per flip, so the lock showed in profiles. Each
// solver has a generator of its own, so that several can run at once.
#pragma once

#include <cstdint>

namespace Lorvane {

struct RandomState {
    int32_t words[31];
    uint32_t front;  // the word that the next draw adds to
    uint32_t rear;   // the word that it adds; always 28 words ahead of front, cyclically
};

// Seeds the generator as srand(seed) seeds rand(); a generator never seeded
// should be seeded with 1, rand()'s state at start-up.
void lorv_srand(RandomState* s, unsigned seed);

// The next value of the generator in state s, in 0 to RAND_MAX (2^31 - 1).
inline int lorv_randFrom(RandomState* s) {
    uint32_t sum = static_cast<uint32_t>(s->words[s->front]) + static_cast<uint32_t>(s->words[s->rear]);
    s->words[s->front] = static_cast<int32_t>(sum);
    s->front = s->front == 30 ? 0 : s->front + 1;
    s->rear = s->rear == 30 ? 0 : s->rear + 1;
    return static_cast<int>(sum >> 1);
}

// The value that the next lorv_randFrom(s) will return, without drawing it.
inline int lorv_peekRandFrom(const RandomState* s) {
    uint32_t sum = static_cast<uint32_t>(s->words[s->front]) + static_cast<uint32_t>(s->words[s->rear]);
    return static_cast<int>(sum >> 1);
}


// x % d for draws x and a divisor d below 2^32 that stays the same over many
// draws, by two multiplications instead of a division (Lemire, Kaser and
// Kurz, "Faster remainder by direct computation", 2019): exact for every
// 32-bit x and d. The search takes tens of draws modulo one list length per
// step, and a 64-bit division costs more than the rest of a draw.
struct Modulus {
    uint64_t multiplier;  // ceil(2^64 / d); 0 for d = 1
    uint32_t divisor;
};

inline Modulus modulusOf(uint32_t divisor) { return {UINT64_MAX / divisor + 1, divisor}; }

inline uint32_t remainderOf(uint32_t x, Modulus m) {
    uint64_t fraction = m.multiplier * x;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(fraction) * m.divisor) >> 64);
}

}  // namespace Lorvane

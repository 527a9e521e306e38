// The seeding of the search's generator (its draws are inline in
// search/random.h). Uses nothing else.

#include "search/random.h"

namespace Lorvane {

namespace {

// The seeding of srand: a multiplicative congruential sequence modulo
// 2^31 - 1 (computed without overflow as Schrage does), then 310 draws
// thrown away so that the words mix.
constexpr RandomState seeded(unsigned seed) {
    RandomState s{};
    if (seed == 0) seed = 1;
    // The seed is stored as a signed word, so seeds above 2^31 - 1 start negative.
    int32_t word = static_cast<int32_t>(seed);
    s.words[0] = word;
    for (int i = 1; i < 31; ++i) {
        int64_t hi = word / 127773;
        int64_t lo = word % 127773;
        word = static_cast<int32_t>(16807 * lo - 2836 * hi);
        if (word < 0) word += 2147483647;
        s.words[i] = word;
    }
    s.front = 3;
    s.rear = 0;
    for (int i = 0; i < 310; ++i) {
        uint32_t sum = static_cast<uint32_t>(s.words[s.front]) + static_cast<uint32_t>(s.words[s.rear]);
        s.words[s.front] = static_cast<int32_t>(sum);
        s.front = s.front == 30 ? 0 : s.front + 1;
        s.rear = s.rear == 30 ? 0 : s.rear + 1;
    }
    return s;
}

}  // namespace

void lorv_srand(RandomState* s, unsigned seed) { *s = seeded(seed); }

}  // namespace Lorvane

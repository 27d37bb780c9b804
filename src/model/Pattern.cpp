/*
 * Resets and swaps a pattern's lanes one atomic value at a time, so a concurrent reader can see
 * some values changed before others.
 */
#include "model/Pattern.h"

namespace qf
{
void Pattern::clear()
{
    for (int lane = 0; lane < maxLanes; ++lane)
        clearLane (lane);
}

void Pattern::clearLane (int lane)
{
    steps[(size_t) lane].store (0);
    starts[(size_t) lane].store (0);

    for (auto& value : curve[(size_t) lane])
        value.store (0.5f);
}

namespace
{
    template <typename T>
    void exchange (std::atomic<T>& a, std::atomic<T>& b)
    {
        // Both slots briefly hold b's old value; swapping a lane with itself leaves it unchanged.
        b.store (a.exchange (b.load()));
    }
} // namespace

void Pattern::swapLanes (int a, int b)
{
    exchange (steps[(size_t) a], steps[(size_t) b]);
    exchange (starts[(size_t) a], starts[(size_t) b]);

    for (size_t s = 0; s < (size_t) numSteps; ++s)
        exchange (curve[(size_t) a][s], curve[(size_t) b][s]);
}
} // namespace qf

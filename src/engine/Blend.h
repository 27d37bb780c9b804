#pragma once

#include <cmath>

namespace qf
{
struct BlendGains
{
    float wet;
    float dry;
};

// Wet and dry gains of a mix mode ("Crossfade", "Even fade", "Add effect", "Effect only") at
// mix amount m; unknown modes blend like "Effect only".
inline BlendGains blendGains (int mode, float m) noexcept
{
    constexpr float halfPi = 1.57079632679489661923f;

    switch (mode)
    {
        case 0: return { m, 1.0f - m };
        case 1: return { std::sin (m * halfPi), std::cos (m * halfPi) };
        case 2: return { m, 1.0f };
        default: return { m, 0.0f };
    }
}
} // namespace qf

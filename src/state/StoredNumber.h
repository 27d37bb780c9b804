#pragma once

#include <juce_core/juce_core.h>

namespace qf
{
// A number's text from a saved state, made safe for the framework's number reader, which
// gathers an exponent's digits into an int without a limit: "1e3907629390" overflows it. An
// exponent of more than four significant digits is written as 9999 (keeping its sign), which
// reads as the same infinity or zero, since no mantissa the reader keeps (18 digits) brings
// such a number back into range. Any other text is returned as it is, so it reads exactly as
// before, trailing text and all.
inline juce::String boundedNumberText (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();

    if (*p == '-' || *p == '+')
        ++p;

    bool digits = false, point = false;

    for (;; ++p)
    {
        if (p.isDigit())
            digits = true;
        else if (*p == '.' && ! point)
            point = true;
        else
            break;
    }

    if (! digits || (*p != 'e' && *p != 'E'))
        return text;

    ++p;

    if (*p == '-' || *p == '+')
        ++p;

    while (*p == '0')
        ++p;

    const auto firstDigit = p;
    int significant = 0;

    while (p.isDigit())
    {
        ++p;
        ++significant;
    }

    if (significant <= 4)
        return text;

    // Byte offsets: the characters before the exponent may include white space outside ASCII.
    const auto* bytes = text.toRawUTF8();
    auto result = text.toStdString();
    result.replace ((size_t) (firstDigit.getAddress() - bytes), (size_t) (p.getAddress() - firstDigit.getAddress()), "9999");
    return juce::String::fromUTF8 (result.data(), (int) result.size());
}

// A number from a saved state, read as the framework reads it.
inline double readStoredNumber (const juce::String& text) { return boundedNumberText (text).getDoubleValue(); }
} // namespace qf

#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace qf
{
// One item of a stored comma-separated list. An item holding bytes outside ASCII is damaged:
// no number has them, and dropping them would join the digits around them ("12é34" is not 1234),
// so readers skip it.
struct ListItem
{
    juce::String text;
    bool damaged = false;
};

// Splits a stored comma-separated list (knob links, step masks, curve values, colours) into its
// items. It works on the raw bytes, so damaged text in a project file never reaches the
// framework's UTF-8 tokeniser. Empty text has no items.
inline std::vector<ListItem> splitList (const juce::String& text)
{
    std::vector<ListItem> items;

    if (text.isEmpty())
        return items;

    std::string item;
    bool damaged = false;

    for (const char* p = text.toRawUTF8();; ++p)
    {
        if (*p == ',' || *p == 0)
        {
            items.push_back ({ damaged ? juce::String() : juce::String (item), damaged });
            item.clear();
            damaged = false;

            if (*p == 0)
                break;
        }
        else if ((unsigned char) *p < 0x80)
        {
            item += *p;
        }
        else
        {
            damaged = true;
        }
    }

    return items;
}
} // namespace qf

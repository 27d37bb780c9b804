#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace qf
{
// Splits a stored comma-separated list (knob links, step masks, curve values, colours) into its
// items. It works on the raw bytes and keeps ASCII only: every item is a number, and damaged
// text in a project file must not reach the framework's UTF-8 tokeniser. Empty text has no items.
inline juce::StringArray splitList (const juce::String& text)
{
    juce::StringArray items;

    if (text.isEmpty())
        return items;

    std::string item;

    for (const char* p = text.toRawUTF8();; ++p)
    {
        if (*p == ',' || *p == 0)
        {
            items.add (juce::String (item));
            item.clear();

            if (*p == 0)
                break;
        }
        else if ((unsigned char) *p < 0x80)
        {
            item += *p;
        }
    }

    return items;
}
} // namespace qf

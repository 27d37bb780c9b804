#include "standalone/InputFeedback.h"

namespace qf
{
namespace
{
    bool containsAny (const juce::String& text, std::initializer_list<const char*> words)
    {
        for (const auto* word : words)
            if (text.containsIgnoreCase (word))
                return true;

        return false;
    }

    // The desktop's own route, which goes wherever the system's default device is.
    bool isDesktopRoute (const juce::String& name) { return containsAny (name, { "default", "pulse", "pipewire", "sound server" }); }

    // The sound chips computers have built in, as their cards are named.
    bool isBuiltIn (const juce::String& name) { return containsAny (name, { "HDA", "HD-Audio", "sof-", "Built-in", "ALC", "acp", "Generic" }); }

    juce::String cardOf (const juce::String& deviceName) { return deviceName.upToFirstOccurrenceOf (",", false, false).trim(); }
} // namespace

bool inputMayFeedBack (const juce::String& deviceType, const juce::String& inputName, const juce::String& outputName,
                       const juce::StringArray& cards)
{
    if (deviceType == "JACK" || inputName.isEmpty() || outputName.isEmpty())
        return false;

    // The default input records from the built-in microphone unless the machine has another
    // card that records, such as an audio interface.
    if (isDesktopRoute (inputName))
    {
        for (const auto& card : cards)
            if (! isBuiltIn (card))
                return false;

        return true;
    }

    return cardOf (inputName) == cardOf (outputName) && isBuiltIn (inputName);
}

juce::StringArray captureCards()
{
    juce::StringArray cards;
    const juce::File sound ("/proc/asound");

    for (const auto& entry : juce::RangedDirectoryIterator (sound, false, "card*", juce::File::findDirectories))
    {
        const auto card = entry.getFile();
        const bool records = ! card.findChildFiles (juce::File::findDirectories, false, "pcm*c").isEmpty();

        if (! records)
            continue;

        // /proc/asound/cards describes card N as " N [Id ]: Driver - Name".
        const auto number = card.getFileName().fromFirstOccurrenceOf ("card", false, false).trim();
        juce::StringArray lines;
        sound.getChildFile ("cards").readLines (lines);

        for (const auto& line : lines)
            if (line.trim().startsWith (number + " ["))
                cards.add (line.fromFirstOccurrenceOf ("]:", false, false).trim());
    }

    return cards;
}
} // namespace qf

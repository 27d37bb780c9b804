/*
 * Gives the plugin wrapper a new processor, which the caller owns.
 */
#include "engine/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuillfernProcessor();
}

#include "editor/HoverTooltips.h"

namespace qf
{
HoverTooltips::HoverTooltips (juce::Component& ownerToUse, int millisecondsBeforeTipAppears)
    : owner (ownerToUse), delay (millisecondsBeforeTipAppears)
{
    owner.addMouseListener (this, true);
}

HoverTooltips::~HoverTooltips() { owner.removeMouseListener (this); }

void HoverTooltips::mouseEnter (const juce::MouseEvent&)
{
    if (tooltips == nullptr)
        tooltips = std::make_unique<juce::TooltipWindow> (&owner, delay);
}

void HoverTooltips::mouseMove (const juce::MouseEvent& e) { mouseEnter (e); }

// Moving between two of the window's controls leaves one of them; only leaving the window
// itself ends the tooltips.
void HoverTooltips::mouseExit (const juce::MouseEvent& e)
{
    if (! owner.getScreenBounds().contains (e.getScreenPosition()))
        tooltips.reset();
}
} // namespace qf

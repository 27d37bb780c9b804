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
// itself ends the tooltips: past its edge, or into another window lying over it (a plugin's).
void HoverTooltips::mouseExit (const juce::MouseEvent& e)
{
    const auto at = e.getScreenPosition();
    const auto* under = owner.isShowing() ? juce::Desktop::getInstance().findComponentAt (at) : nullptr;
    const bool overAnotherWindow = under != nullptr && under->getTopLevelComponent() != owner.getTopLevelComponent();

    if (! owner.getScreenBounds().contains (at) || overAnotherWindow)
        tooltips.reset();
}
} // namespace qf

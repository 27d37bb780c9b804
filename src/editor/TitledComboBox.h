#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A combo box that tells a screen reader what it is: its title as the title and the chosen item
// as the value. The framework's own (JUCE 7.0.5) gives the chosen item as the title, so a reader
// would say "1/16" where it should say "Step rate, 1/16".
class TitledComboBox : public juce::ComboBox
{
public:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        struct ChosenItem : juce::AccessibilityTextValueInterface
        {
            explicit ChosenItem (juce::ComboBox& b) : box (b) {}
            bool isReadOnly() const override { return true; }
            juce::String getCurrentValueAsString() const override { return box.getText(); }
            void setValueAsString (const juce::String&) override {}
            juce::ComboBox& box;
        };

        struct Handler : juce::AccessibilityHandler
        {
            explicit Handler (TitledComboBox& b)
                : AccessibilityHandler (b, juce::AccessibilityRole::comboBox,
                                        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [&b]
                                                                                { b.showPopup(); }),
                                        { std::make_unique<ChosenItem> (b) }),
                  box (b)
            {
            }

            juce::String getHelp() const override { return box.getTooltip(); }
            TitledComboBox& box;
        };

        return std::make_unique<Handler> (*this);
    }
};

/*
 * Fills in the texts, key press and icon of one command. The constructor with a key press
 * delegates to the one without, so the key list is still empty when its body runs and ends up with
 * exactly one entry. The icon is moved in, which leaves the caller's pointer null.
 */
#include "workspace/base/CommandDescription.h"

namespace velk
{
CommandDescription::CommandDescription(const juce::String& name_, const juce::String& description_,
                                       const juce::String& category_, const juce::KeyPress& defaultKeyPress,
                                       std::unique_ptr<juce::Drawable> icon_)
    : CommandDescription(name_, description_, category_, std::move(icon_))
{
    defaultKeyPresses.add(defaultKeyPress);
}

CommandDescription::CommandDescription(const juce::String& name_, const juce::String& description_,
                                       const juce::String& category_, std::unique_ptr<juce::Drawable> icon_)
    : name(name_), description(description_), category(category_), icon(std::move(icon_))
{
}
} // namespace velk

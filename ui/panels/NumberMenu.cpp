/*
 * Turns a list of integers into an asynchronous pop-up menu and maps the chosen item id back to a
 * position in that list.
 */
#include "ui/panels/NumberMenu.h"

namespace velk::audio
{
juce::PopupMenu NumberMenu::build(const std::vector<int>& values, int firstItemId)
{
    juce::PopupMenu menu;
    for (size_t i = 0; i < values.size(); ++i)
        menu.addItem(firstItemId + int(i), juce::String(values[i]));
    return menu;
}

int NumberMenu::indexOfResult(int result, int firstItemId, size_t count)
{
    // With firstItemId 100 and three values, 102 gives 2, while 103 and the 0 of a dismissed menu
    // give -1.
    if (result < firstItemId || result - firstItemId >= int(count))
        return -1;
    return result - firstItemId;
}

void NumberMenu::show(const std::vector<int>& values, juce::Component& target, int firstItemId,
                      std::function<void(int index)> chosen)
{
    juce::Component::SafePointer<juce::Component> safe(&target);
    // The callback keeps only the count, as values may be gone by the time it runs.
    const size_t count = values.size();
    build(values, firstItemId)
        .showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&target),
                       [safe, firstItemId, count, chosen = std::move(chosen)](int result) {
                           const int index = indexOfResult(result, firstItemId, count);
                           if (safe != nullptr && index >= 0 && chosen)
                               chosen(index);
                       });
}
} // namespace velk::audio

/*
 * Keeps two records of a drag: every index asked for, and the subset whose gesture was begun here,
 * which alone is ended later.
 */
#include "ui/panels/HandleGestures.h"

#include <algorithm>

namespace velk::audio
{
void HandleGestures::setProcessor(BaseAudioProcessor* newProcessor)
{
    if (newProcessor == processor)
        return;
    // Must run while processor is still the old one, on which these gestures were begun.
    endAll();
    processor = newProcessor;
}

bool HandleGestures::open(int index)
{
    indices.push_back(index);
    if (processor == nullptr || opened(index) || processor->isParameterGestureActive(index))
        return false;
    if (!processor->beginParameterGesture(index))
        return false;
    ownIndices.push_back(index);
    return true;
}

void HandleGestures::endAll()
{
    if (processor != nullptr)
        for (int index : indices)
            if (auto at = std::find(ownIndices.begin(), ownIndices.end(), index); at != ownIndices.end())
            {
                // Erasing the entry means an index appended twice ends its gesture once.
                ownIndices.erase(at);
                processor->endParameterGesture(index);
            }
    indices.clear();
    ownIndices.clear();
}

bool HandleGestures::opened(int index) const
{
    return std::find(ownIndices.begin(), ownIndices.end(), index) != ownIndices.end();
}
} // namespace velk::audio

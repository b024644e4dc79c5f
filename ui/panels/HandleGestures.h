#pragma once

// The change gestures a handle drag opens on a panel's processor. A press
// appends parameter indices and opens a gesture on each whose flag is clear
// (one already open, by this list or by another control, is left alone); the
// release ends every gesture this list opened, in the order of the list. The
// destructor ends them too, so a panel closed during a drag leaves no flag
// set behind it.

#include "core/audio/BaseAudioProcessor.h"

#include <vector>

namespace velk::audio
{
class HandleGestures
{
public:
    // The processor is not owned and must outlive the list (or be replaced
    // through setProcessor, which ends what is open first).
    explicit HandleGestures(BaseAudioProcessor* processor = nullptr) : processor(processor) {}
    ~HandleGestures() { endAll(); }
    HandleGestures(const HandleGestures&) = delete;
    HandleGestures& operator=(const HandleGestures&) = delete;

    void setProcessor(BaseAudioProcessor* newProcessor);
    // Appends the index; opens its gesture when its flag is clear. False for
    // an index whose gesture stays as it was.
    bool open(int index);
    // Ends the gestures this list opened, in list order, and empties it.
    void endAll();

    // Every index appended since the last endAll, in order.
    const std::vector<int>& getIndices() const { return indices; }
    bool opened(int index) const;
    bool isEmpty() const { return indices.empty(); }

private:
    BaseAudioProcessor* processor = nullptr;
    std::vector<int> indices;
    std::vector<int> ownIndices;
};
} // namespace velk::audio

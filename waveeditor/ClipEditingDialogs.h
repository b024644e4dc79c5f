#pragma once

// The settings of the clip view's small editing dialogs (automatic crop and
// silence removal, track splitting, inserting silence, sample format
// conversion): how each dialog's fields are kept in the settings file and
// the checks made on the values the user enters. The dialogs themselves are
// members of ClipDocumentView (ClipEditingDialogs.cpp).

#include "core/PropertyContainer.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace velk::clipdialogs
{
// One stored field: its property id, its attribute in the `SETTINGS` element
// and the value taken when the element lacks the attribute.
struct StoredField
{
    int id;
    const char* attribute;
    float fallback;
};

// The stored fields in the order they are written (and shown).
const std::vector<StoredField>& autoCropFields();
const std::vector<StoredField>& silenceRemovalFields();
const std::vector<StoredField>& trackSplitFields();

// Sets each field's property from the element's attribute (read as a
// double, narrowed to float) or its fallback; a stored value that is not a
// finite number takes the fallback too.
void readSettings(PropertyContainer& target, const juce::XmlElement& element, const std::vector<StoredField>& fields);
// A `SETTINGS` element with exactly one attribute per field.
std::unique_ptr<juce::XmlElement> makeSettings(const PropertyContainer& source, const std::vector<StoredField>& fields);

// The message that refuses a task's entered settings, or an empty text: each
// duration lies in 0 to 86,400 s and the threshold is a finite number.
constexpr double maximumTaskDuration = 86400.0;
juce::String checkTaskSettings(const PropertyContainer& values, const std::vector<StoredField>& fields);

// The number of samples of a silence of `seconds` at `rate`, truncated toward
// zero; 0 (insert nothing) for a duration of zero or less or one that is not a
// number. False, with the message, when the silence would not fit beside the
// clip's `length` samples.
bool silenceLength(double rate, double seconds, long long length, long long& samples, juce::String& error);

constexpr int maximumConversionChannels = 10;
constexpr double minimumConversionRate = 1000.0;
constexpr double maximumConversionRate = 768000.0;

// The message that refuses a conversion target, or an empty text when the
// channel count and the rate can be converted to.
juce::String checkConversion(int channels, double rate);
} // namespace velk::clipdialogs

#pragma once

// Settings of the wave editor's further effects as state tests set them:
// every parameter off its default, custom data where an effect keeps some,
// and the list of the ten effects by identifier and name.

#include "effects/more/PitchCorrectProcessor.h"
#include "effects/more/ReferenceCancellerProcessor.h"
#include "effects/more/VolumeCurveProcessor.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace velk::audio::morestate
{
// Every parameter part of the way into its range and off its default; the
// discrete ones on a whole step.
inline void moveEveryParameter(BaseAudioProcessor& p, float fraction)
{
    for (int i = 0; i < p.getNumOfParameters(); ++i)
    {
        const auto d = p.getParameterDescription(i);
        if (!d.isValid || !(d.maxValue > d.minValue))
            continue;
        const bool whole = d.isDiscrete || d.numDecimalPlaces == 0;
        float value = d.minValue + fraction * (d.maxValue - d.minValue);
        if (whole)
            value = std::round(value);
        if (value == d.defaultValue)
            value = whole ? (value < d.maxValue ? value + 1.0f : value - 1.0f) : 0.5f * (value + d.maxValue);
        p.setParameterValue(i, value);
    }
}

// A learnt response element: rows × length floats after their two counts.
inline std::vector<uint8_t> responseElement(int32_t rows, int32_t length)
{
    std::vector<uint8_t> bytes(8 + 4 * size_t(rows) * size_t(length));
    std::memcpy(bytes.data(), &rows, 4);
    std::memcpy(bytes.data() + 4, &length, 4);
    for (int32_t k = 0; k < rows * length; ++k)
    {
        const float v = 0.25f + 0.001f * float(k % 997);
        std::memcpy(bytes.data() + 8 + 4 * size_t(k), &v, 4);
    }
    return bytes;
}

// Custom data of the effects that keep some: curve points, a semitone
// curve, a learnt response of two rows of the bins of 48 kHz. The element's
// bytes as the processor gives them (none for the others).
inline std::vector<uint8_t> giveCustomData(BaseAudioProcessor& p)
{
    size_t size = 0;
    if (auto* curve = dynamic_cast<VolumeCurveProcessor*>(&p))
    {
        curve->getCurve().points = {{0.5, 0.25f, 0.1f, -0.2f}, {1.25, 1.75f, 0.0f, 0.3f}, {2.0, 0.0f, 0.0f, 0.0f}};
        curve->publishCurve();
        size = 4 + 3 * 20;
    }
    else if (auto* pitch = dynamic_cast<PitchCorrectProcessor*>(&p))
    {
        pitch->setCurve({0.0f, 0.5f, -0.25f, 1.0f});
        size = 4 + 4 * 4;
    }
    else if (auto* canceller = dynamic_cast<ReferenceCancellerProcessor*>(&p))
    {
        const auto bytes = responseElement(2, 2049);
        canceller->setCustomDataElements(
            {ProcessorDataElement(ReferenceCancellerProcessor::responseElementName, bytes.data(), int32_t(bytes.size()))});
        size = bytes.size();
    }
    else
        return {};
    std::vector<ProcessorDataElement> elements;
    dynamic_cast<BaseCustomData&>(p).getCustomDataElements(elements);
    EXPECT_EQ(elements.size(), 1u);
    if (elements.size() != 1)
        return {};
    EXPECT_EQ(elements[0].getBytes().size(), size) << elements[0].name;
    return elements[0].getBytes();
}

inline bool holds(const std::vector<uint8_t>& state, const std::vector<uint8_t>& element)
{
    return std::search(state.begin(), state.end(), element.begin(), element.end()) != state.end();
}

struct Effect
{
    UUID id;
    const char* name;
};

inline const Effect allTen[] = {{processor_ids::VolumeCurveProcessor, "Volume Curve"},
                                {processor_ids::PitchCorrectProcessor, "Correct Pitch"},
                                {processor_ids::TimeStretchProcessor, "Time Stretch"},
                                {processor_ids::RemixProcessor, "Remix"},
                                {processor_ids::SignalGeneratorProcessor, "Signal Generator"},
                                {processor_ids::TransposeProcessor, "Transpose"},
                                {processor_ids::RotatePhaseProcessor, "Rotate Phase"},
                                {processor_ids::DoderedoProcessor, "Doderedo"},
                                {processor_ids::RecoverProcessor, "Recover"},
                                {processor_ids::ReferenceCancellerProcessor, "Reference Canceller"}};
} // namespace velk::audio::morestate

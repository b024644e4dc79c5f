// Outside panel settings (a ".uilast" file) given to the equalizer and
// de-esser panels: values of any type under the panel properties 0 to 6,
// then layouts at random sizes, analyzer ticks with spectra and painting.
// Nothing may crash, handles and curves stay finite, and the equalizer gets
// bounded analyzer settings.
#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/EqualizerPanel.h"
#include "effects/dynamics/EqualizerProcessors.h"
#include "fuzz/FuzzInput.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace velk;
using namespace velk::audio;

// Aborting keeps the check in builds without assert and lets the fuzzer record the input.
void require(bool condition)
{
    if (!condition)
        std::abort();
}

// A value of any property type, with the numbers that break ranges.
Variant valueOf(fuzzing::Reader& in)
{
    static const float special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), 0.0f, -1.0f, 1e30f, -1e30f, 3.0f};
    // One byte makes several choices: the top bit picks the table over a number from the input,
    // the remainder by 8 picks the table entry, and the remainder by 6 picks the type. For example
    // 0x84 is 132: entry 4 is -1 and type 0 is float, so the result is a float of -1.
    const uint8_t kind = in.byte();
    // The input's number is read only when the top bit is clear, so the choice also shifts what
    // later reads see.
    const float number = (kind & 0x80) != 0 ? special[kind % 8] : in.number();
    switch (kind % 6)
    {
    case 0: return Variant(number);
    case 1: return Variant(double(number));
    case 2: return Variant(int(in.word()));
    case 3: return Variant((kind & 1) != 0);
    case 4: return Variant(std::string(size_t(in.byte() % 16), 'x'));
    default: return Variant();
    }
}

void checkCurves(CurveEditor& editor)
{
    for (juce::HashMap<int, CurveEditor::Handle>::Iterator i(editor.handles); i.next();)
        require(std::isfinite(i.getValue().x) && std::isfinite(i.getValue().y));
    // Curve points are held to less than handles: y may be infinite but not NaN, while x must be
    // finite.
    for (int id = 1; id <= 3; ++id)
        if (editor.hasCurve(id))
            for (const auto& p : editor.getCurve(id).points)
                require(std::isfinite(p.x) && !std::isnan(p.y));
}

// Blocks of noise and a sine through the processor, so that the analyzers
// deliver spectra.
void feed(BaseAudioProcessor& processor, fuzzing::Reader& in)
{
    // Six blocks of 2048 give 12288 samples a round, more than the largest analyzer block of 8192
    // allowed below.
    Signal32 block(2, 2048);
    const float level = float(in.byte()) / 255.0f;
    unsigned seed = in.word();
    for (int k = 0; k < 6; ++k)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2048; ++i)
            {
                // Unsigned overflow wraps, so the sequence is defined and repeats for the same
                // seed. The shift leaves 23 bits; less 2^22 and divided by 1.7e7 that is noise
                // within about 0.25. With the sine's 0.5 the sum stays below 0.75 times level.
                seed = seed * 1664525u + 1013904223u;
                block.getWritePointer(c)[i] =
                    level * (0.5f * std::sin(0.13f * float(k * 2048 + i)) + float(int(seed >> 9) - (1 << 22)) / 1.7e7f);
            }
        processor.process(block, false);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Creates the message manager on this thread before any component exists, as JUCE expects
    // components to be used on the message thread.
    juce::MessageManager::getInstance();
    fuzzing::Reader in{data, size};
    const int kind = in.byte() % 3;
    std::unique_ptr<BaseAudioProcessor> processor;
    if (kind == 0)
        processor = std::make_unique<EqualizeProcessor>();
    else if (kind == 1)
        processor = std::make_unique<RodezivuRuvavProcessor>();
    else
        processor = std::make_unique<SibrelProcessor>();
    // Read for the de-esser too, though unused there, so that the bytes after it mean the same for
    // each kind.
    const uint8_t analyzer = in.byte();
    if (kind < 2)
        processor->setParameterValue(FirEqualizer::AnalyzerMode1Index, float(analyzer % 9));
    processor->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0));
    std::unique_ptr<juce::Component> panel(processor->createUserInterface());
    auto* properties = dynamic_cast<ProcessorUI*>(panel.get());
    require(properties != nullptr);
    // Each property takes one flag byte, and a value follows only when its low bit is set.
    // Otherwise the property keeps what the panel gave it.
    for (int id = 0; id <= 6; ++id)
        if ((in.byte() & 1) != 0)
            properties->setProperty(id, valueOf(in), true);

    // Null for the de-esser, which skips the analyzer checks here and at the end.
    auto* equalizer = dynamic_cast<FirEqualizer*>(processor.get());
    if (equalizer != nullptr)
    {
        const float tilt = equalizer->analyzerTilt.load(), drop = equalizer->analyzerDropRate.load();
        require(std::isfinite(tilt) && std::abs(tilt) <= 24.0f);
        require(std::isfinite(drop) && drop >= 0.0f);
        const int block = equalizer->analyzerBlockSize.load();
        // block & (block - 1) clears the lowest set bit and is zero only for a power of two: 768 &
        // 767 leaves 512 and fails. Within the range that allows 512, 1024, 2048, 4096 and 8192.
        require(block >= 512 && block <= 8192 && (block & (block - 1)) == 0);
    }
    // The same panel goes through all rounds, so each layout starts from the sizes and curves of
    // the one before.
    for (int round = 0; round < 3; ++round)
    {
        // Widths run from 1 to 1531 and heights from 1 to 1021, so layouts with almost no room are
        // covered.
        const int w = 1 + int(in.byte()) * 6, h = 1 + int(in.byte()) * 4;
        panel->setSize(w, h);
        feed(*processor, in);
        CurveEditor* editor = nullptr;
        if (auto* eq = dynamic_cast<EqualizerPanel*>(panel.get()))
        {
            // No message loop runs here, so the tick is called by hand, after feed has supplied
            // audio.
            eq->pollAnalyzers();
            editor = &eq->getCurveEditor();
            require(std::isfinite(eq->getCurveEditor().minGain) && eq->getCurveEditor().maxGain <= 36.0f
                    && eq->getCurveEditor().maxGain >= 3.0f);
            // The lowest magnitude must lie from -120 to -60, whatever the properties asked for.
            require(-eq->getCurveEditor().minMagnitude >= 60.0f && -eq->getCurveEditor().minMagnitude <= 120.0f);
            require(eq->getCurveEditor().tuningFrequency > 0.0f && std::isfinite(eq->getCurveEditor().tuningFrequency));
        }
        else if (auto* deEsser = dynamic_cast<SibrelUI*>(panel.get()))
        {
            deEsser->pollAnalyzers();
            editor = &deEsser->getCurveEditor();
        }
        require(editor != nullptr);
        checkCurves(*editor);
        // A software image lets the panel paint without a window or a graphics context.
        juce::Image image(juce::Image::ARGB, std::max(1, w), std::max(1, h), true, juce::SoftwareImageType());
        juce::Graphics g(image);
        panel->paintEntireComponent(g, false);
    }
    // The panel goes first, while its processor still exists, and the count of analyzer users is
    // checked only after that: a closed panel must have given back its use.
    panel.reset();
    if (equalizer != nullptr)
        require(equalizer->analyzerUsers.load() == 0);
    return 0;
}

// Seeds follow the order of the reads above: kind, analyzer mode, the properties with their flags,
// then sizes and audio. A change to that order changes what these bytes mean.
extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    for (uint8_t kind = 0; kind < 3; ++kind)
    {
        // Every property set, each with one of the special numbers.
        std::vector<uint8_t> s = {kind, 1};
        for (uint8_t id = 0; id <= 6; ++id)
        {
            s.push_back(1);
            s.push_back(uint8_t(0x80 | (id * 6)));
        }
        for (int i = 0; i < 40; ++i)
            s.push_back(uint8_t(37 * i + kind));
        seeds->push_back(s);
    }
    // Huge gain and analyzer ranges, a negative tuning.
    std::vector<uint8_t> huge = {0, 5, 1, 0, 0, 0, 0x80, 0x7f, 1, 0, 0, 0, 0xc0, 0xff, 0, 1, 0, 0, 0, 0x80, 0xbf};
    seeds->push_back(huge);
}

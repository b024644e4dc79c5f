// The noise reduction bindings: identity and parameters, the profile kept in
// the saved state (which mode saves which element, refused elements), state
// and preset round trips, and copies made by the factory.
#include "core/tests/support/TemporaryFolder.h"
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/QuorinUI.h"
#include "effects/restoration/RestorationEffects.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "support/NoiseProfileSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace velk::audio
{
namespace
{
using noisetest::learnProfile;
using noisetest::profileOf;
using noisetest::sameSignal;
using Mode = Zuverozr::NoiseProfileMode;

// Returns what the processor would put in its saved state now, in the order it reports the
// elements.
std::vector<ProcessorDataElement> elementsOf(BaseCustomData& p)
{
    std::vector<ProcessorDataElement> out;
    p.getCustomDataElements(out);
    return out;
}

template <typename T>
void appendValue(std::vector<std::uint8_t>& bytes, T value)
{
    // Appends the value's memory as it stands, in the machine's byte order and without padding
    // between calls, so T has to be a plain number type.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
}

ProcessorDataElement element(const char* name, const std::vector<std::uint8_t>& bytes)
{
    return ProcessorDataElement(name, bytes.data(), std::int32_t(bytes.size()));
}

// "NoiseMagnitudes" bytes: rate, channels, bins, then the values.
std::vector<std::uint8_t> magnitudeBytes(double rate, std::int32_t channels, std::int32_t bins,
                                         const std::vector<float>& values)
{
    // The header takes 16 bytes: 8 for the rate and 4 each for channels and bins. The counts are
    // not compared with the number of values, which lets the tests build headers that contradict
    // their data.
    std::vector<std::uint8_t> bytes;
    appendValue(bytes, rate);
    appendValue(bytes, channels);
    appendValue(bytes, bins);
    for (float v : values)
        appendValue(bytes, v);
    return bytes;
}

// A one-channel histogram stream of `bins` bins of 144 levels, each bin one
// run of its count.
std::vector<std::uint8_t> histogramBytes(std::int32_t bins, double rate, std::int32_t count)
{
    // Unlike the magnitudes, the rate comes last in this 20-byte header. The layout is that of a
    // profile file without its 8-byte marker, so the first run is at offset 20 here and at 28 in a
    // file.
    std::vector<std::uint8_t> bytes;
    appendValue(bytes, std::int32_t(1));
    appendValue(bytes, bins);
    appendValue(bytes, std::int32_t(144));
    appendValue(bytes, rate);
    for (int b = 0; b < bins; ++b)
    {
        // One run fills a whole bin: a length byte of 144 and a 4-byte count that holds for all of
        // its levels. The stream is therefore 20 + 5 * bins bytes long.
        bytes.push_back(144);
        appendValue(bytes, count);
    }
    return bytes;
}
} // namespace

// One row per binding: the class the factory makes of the stored bytes, the
// name, the panel's size and the parameter table.
TEST(RestorationEffectIdentity, EachBindingIsMadeByItsBytesWithItsNamePanelAndParameters)
{
    // Registration comes before the factory is asked for these processors by their bytes.
    registerRestorationEffects();
    // One expected parameter. A negative number of decimals means that the number is not compared,
    // as for the switches and mode choices.
    struct Parameter
    {
        const char* name;
        const char* unit;
        float minimum, maximum, defaultValue;
        int decimals;
        bool logarithmic;
    };
    // The position in this table is the parameter's index, so the order is checked too: swapping
    // two entries would fail even if both exist.
    const std::vector<Parameter> noiseParameters = {
        {"Reduction", "dB", -15, 15, 0, 1, false},
        {"Soft-Knee", "%", 1, 100, 30, 1, false},
        {"Maximum Attenuation", "dB", -48, 0, -48, 1, false},
        {"Reaction Time", "ms", 0, 500, 100, 0, false},
        {"Noise Profile Mode", "", 0, 3, 0, -1, false},
        {"Estimation Mode", "", 0, 1, 0, -1, false},
        {"Adaptation Time", "s", 0.01f, 5, 1, 2, false},
        {"MS Mode", "", 0, 1, 0, -1, false},
        {"Solo Noise", "", 0, 1, 0, -1, false},
        {"Emphasis", "", 0, 1, 0, -1, false},
        {"Low Shelf Frequency", "Hz", 20, 20000, 100, 0, true},
        {"Low Shelf Gain", "dB", -12, 12, 0, 0, false},
        {"Low Shelf Slope", "dB/oct.", 3, 96, 12, 0, false},
        {"Low Mid Frequency", "Hz", 20, 20000, 500, 0, true},
        {"Low Mid Gain", "dB", -12, 12, 0, 0, false},
        {"Low Mid Bandwidth", "Oct.", 0.1f, 3, 1, 2, false},
        {"High Mid Frequency", "Hz", 20, 20000, 2000, 0, true},
        {"High Mid Gain", "dB", -12, 12, 0, 0, false},
        {"High Mid Bandwidth", "Oct.", 0.1f, 3, 1, 2, false},
        {"High Shelf Frequency", "Hz", 20, 20000, 8000, 0, true},
        {"High Shelf Gain", "dB", -12, 12, 0, 0, false},
        {"High Shelf Slope", "dB/oct.", 3, 96, 12, 0, false},
    };
    // The two effects share the table except for entry 4, the noise profile mode, which starts at
    // 1 instead of 0. It is a copy, so the first table keeps its 0.
    auto lightParameters = noiseParameters;
    lightParameters[4].defaultValue = 1.0f;

    // A row points to its parameter table instead of holding it, so both tables have to stay alive
    // and unchanged while the rows are in use.
    struct Row
    {
        std::array<std::uint8_t, 16> bytes;
        const char* name;
        int width, height;
        std::function<bool(BaseAudioProcessor*)> isClass;
        const std::vector<Parameter>* parameters;
    };
    const Row rows[] = {
        {{0x1C, 0x5D, 0x8D, 0x8B, 0x5F, 0x1A, 0x4B, 0x4F, 0xBB, 0x16, 0xE5, 0x97, 0xFB, 0x89, 0x01, 0xFD},
         "Quorin 2", 736, 480,
         [](BaseAudioProcessor* p) { return dynamic_cast<QuorinProcessor*>(p) != nullptr; }, &noiseParameters},
        {{0xF9, 0xF0, 0x20, 0xE5, 0x95, 0x74, 0xCA, 0x46, 0xBE, 0x92, 0x87, 0x38, 0xCB, 0xBE, 0xE0, 0x30},
         "Quorin Light", 720, 440,
         [](BaseAudioProcessor* p) { return dynamic_cast<QuorinLightProcessor*>(p) != nullptr; }, &lightParameters},
    };
    EngineProcessorFactory factory(nullptr, nullptr);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const UUID id = UUID::fromBytes(row.bytes);
        auto created = factory.createProcessor(id);
        ASSERT_NE(created, nullptr);
        EXPECT_TRUE(row.isClass(created.get()));
        EXPECT_EQ(created->getName(), row.name);
        // The identifier is compared in both directions: the bytes select the class, and the
        // instance made must report the same bytes.
        EXPECT_EQ(created->getUniqueIdentifier().getBytes(), row.bytes);
        EXPECT_TRUE(created->hasUserInterface());
        // The call returns a raw pointer that the test owns from here on. Declared after the
        // processor, the panel is destroyed before it.
        std::unique_ptr<juce::Component> panel(created->createUserInterface());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->getWidth(), row.width);
        EXPECT_EQ(panel->getHeight(), row.height);

        // Stops the test on a different count, because the loop below would otherwise ask for
        // parameters that do not exist.
        ASSERT_EQ(created->getNumOfParameters(), int(row.parameters->size()));
        for (int i = 0; i < int(row.parameters->size()); ++i)
        {
            const auto& expected = (*row.parameters)[size_t(i)];
            const auto d = created->getParameterDescription(i);
            SCOPED_TRACE(expected.name);
            EXPECT_EQ(d.name, expected.name);
            EXPECT_EQ(d.unit, expected.unit);
            EXPECT_FLOAT_EQ(d.minValue, expected.minimum);
            EXPECT_FLOAT_EQ(d.maxValue, expected.maximum);
            EXPECT_FLOAT_EQ(d.defaultValue, expected.defaultValue);
            if (expected.decimals >= 0)
                EXPECT_EQ(d.numDecimalPlaces, expected.decimals);
            // A scale of 1 stands for logarithmic. In the table these are the four frequencies,
            // while gains, slopes and bandwidths are not.
            EXPECT_EQ(d.scale == 1, expected.logarithmic);
            // A newly made instance must already hold its defaults, not just describe them.
            EXPECT_FLOAT_EQ(created->getParameterValue(i), expected.defaultValue);
        }
    }

    // The reduced effect reads "Static" and resets to it.
    QuorinLightProcessor light;
    EXPECT_EQ(light.formatParameterValue(4, light.getParameterValue(4)), "Static");
    // Moves the mode away from its default first, so the reset has something to undo. Going back
    // to 1 and not to 0 shows that it uses this effect's own default.
    light.setParameterValue(4, 2.0f);
    light.resetParameterValue(4);
    EXPECT_EQ(light.getParameterValue(4), 1.0f);
}

// Which mode saves which element, and their sizes.
TEST(NoiseReductionState, TheModeDecidesWhichElementIsSaved)
{
    QuorinProcessor full;
    QuorinLightProcessor light;
    // Having nothing to save is checked before learning, so the elements found later come from the
    // learned profile.
    EXPECT_TRUE(elementsOf(full).empty()) << "no profile yet";
    EXPECT_TRUE(elementsOf(light).empty());

    learnProfile(full, 2, Mode::Static);
    learnProfile(light, 2, Mode::Static);
    ASSERT_NE(full.getNoiseHistogram(), nullptr);
    const int channels = full.getNoiseHistogram()->getNumChannels();
    const int bins = full.getNoiseHistogram()->getNumBins();
    EXPECT_EQ(channels, 2);

    // The expected element name per effect for one mode. An empty name means that the state must
    // hold no element at all, not one without a name.
    struct Case
    {
        Mode mode;
        const char* fullElement;  // empty: none
        const char* lightElement;
    };
    // Both processors keep the profile they learned and just change modes, so the differences
    // between the cases come from the mode. The full effect saves magnitudes in Static and the
    // histogram in Dynamic; the reduced one has nothing to save in Dynamic.
    for (const Case c : {Case{Mode::Static, "NoiseMagnitudes", "NoiseMagnitudes"},
                         Case{Mode::Dynamic, "NoiseHistogram", ""}, Case{Mode::Adaptive, "", ""},
                         Case{Mode::Learn, "", ""}})
    {
        SCOPED_TRACE(int(c.mode));
        for (auto* p : std::initializer_list<Zuverozr*>{&full, &light})
        {
            p->setParameterValue(Zuverozr::NoiseProfileModeIndex, float(int(c.mode)));
            // Leaving "Adaptive" for "Static" would adopt the adaptive estimate.
        }
        const auto fromFull = elementsOf(full);
        const auto fromLight = elementsOf(light);
        const std::string expectFull = c.fullElement, expectLight = c.lightElement;
        // Besides checking the count, this guards the access to the first element below: the names
        // are compared just where one element is expected.
        ASSERT_EQ(fromFull.size(), expectFull.empty() ? 0u : 1u);
        ASSERT_EQ(fromLight.size(), expectLight.empty() ? 0u : 1u);
        if (!expectFull.empty())
            EXPECT_EQ(fromFull[0].name, expectFull);
        if (!expectLight.empty())
            EXPECT_EQ(fromLight[0].name, expectLight);
        if (expectFull == "NoiseMagnitudes")
        {
            // 16 header bytes and one 4-byte float per channel and bin, so two channels give 16 +
            // 8 * bins. Static is the case that gets here, and there both effects have an element.
            EXPECT_EQ(fromFull[0].getSize(), 16 + 4 * channels * bins);
            EXPECT_EQ(fromLight[0].getSize(), 16 + 4 * channels * bins);
        }
    }
}

// Restoring: magnitudes give a 144-level profile, the later element wins, the
// reduced effect skips histograms, and a refused element keeps the profile.
TEST(NoiseReductionState, ElementsInstallProfilesAndRefusedOnesKeepThePrevious)
{
    // The same learned profile is taken in both forms: learned in Dynamic it is saved as a
    // histogram, and after the switch to mode 1 (Static) as magnitudes.
    QuorinProcessor source;
    learnProfile(source, 1, Mode::Dynamic);
    const auto histogram = elementsOf(source);
    ASSERT_EQ(histogram.size(), 1u);
    source.setParameterValue(Zuverozr::NoiseProfileModeIndex, 1.0f);
    const auto magnitudes = elementsOf(source);
    ASSERT_EQ(magnitudes.size(), 1u);
    // The elements built by hand use this bin count, so they match what the processor learns and
    // differ from it just where a case intends it.
    const int bins = source.getNoiseHistogram()->getNumBins();

    // Magnitudes of one value each, a quarter of full scale.
    const std::vector<float> quarter(size_t(bins), 0.25f);
    const auto quarterElement = element("NoiseMagnitudes", magnitudeBytes(48000.0, 1, bins, quarter));

    QuorinProcessor full;
    // The instance is new and its mode was never set, so installing a profile from an element does
    // not depend on choosing a mode first.
    full.setCustomDataElements({quarterElement});
    ASSERT_NE(full.getNoiseHistogram(), nullptr);
    EXPECT_EQ(full.getNoiseHistogram()->getNumLevels(), 144);
    EXPECT_EQ(full.getNoiseHistogram()->getNumBins(), bins);
    // Both: the later one wins.
    full.setCustomDataElements({quarterElement, histogram[0]});
    EXPECT_TRUE(sameSignal(profileOf(full), profileOf(source)));
    // The same two elements in reverse order. Together with the case above this shows that the
    // position decides, not the kind of element.
    full.setCustomDataElements({histogram[0], quarterElement});
    const Signal32 fromQuarter = profileOf(full);
    EXPECT_FALSE(sameSignal(fromQuarter, profileOf(source)));

    QuorinLightProcessor light;
    // This instance has had no profile yet, so a null histogram afterwards means that the element
    // was skipped and not that an old profile was kept.
    light.setCustomDataElements({histogram[0]});
    EXPECT_EQ(light.getNoiseHistogram(), nullptr) << "the reduced effect skips histograms";
    light.setCustomDataElements({magnitudes[0]});
    EXPECT_NE(light.getNoiseHistogram(), nullptr);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Shortens a byte vector to at most n bytes. The minimum keeps it from growing, since resize
    // would otherwise append zeros.
    auto cut = [](std::vector<std::uint8_t> b, size_t n) {
        b.resize(std::min(b.size(), n));
        return b;
    };
    const auto goodHistogram = histogramBytes(bins, 48000.0, 3);
    std::vector<std::uint8_t> overrun = goodHistogram;
    // Offset 20 is the length byte of the first run, straight after the header. 145 is one more
    // than the 144 levels of a bin, the smallest overrun there is.
    overrun[20] = 145; // the first run passes its bin's levels
    // One bad value among otherwise good ones has to be enough to refuse the whole element.
    std::vector<float> negative = quarter, notFinite = quarter;
    negative[3] = -0.5f;
    notFinite[7] = inf;
    struct Refused
    {
        const char* what;
        ProcessorDataElement element;
    };
    // A few cases rest on their numbers. 100 bytes hold the 16-byte header and 21 floats. The
    // header saying bins - 1 leaves one float too many. 0x40000000 times itself is 2^60, which
    // becomes 0 in 32 bits. Zero channels come with no values, so the size agrees and the count
    // itself must be refused. The cut to 12 bytes ends inside the header, before the bins.
    const Refused refused[] = {
        {"magnitudes ending early", element("NoiseMagnitudes", cut(magnitudeBytes(48000.0, 1, bins, quarter), 100))},
        {"magnitudes longer than their counts",
         element("NoiseMagnitudes", magnitudeBytes(48000.0, 1, bins - 1, quarter))},
        {"huge counts", element("NoiseMagnitudes", magnitudeBytes(48000.0, 0x40000000, 0x40000000, quarter))},
        {"no channels", element("NoiseMagnitudes", magnitudeBytes(48000.0, 0, bins, {}))},
        {"a negative magnitude", element("NoiseMagnitudes", magnitudeBytes(48000.0, 1, bins, negative))},
        {"an infinite magnitude", element("NoiseMagnitudes", magnitudeBytes(48000.0, 1, bins, notFinite))},
        {"a rate of 0", element("NoiseMagnitudes", magnitudeBytes(0.0, 1, bins, quarter))},
        {"a NaN rate", element("NoiseMagnitudes", magnitudeBytes(nan, 1, bins, quarter))},
        {"a negative rate", element("NoiseMagnitudes", magnitudeBytes(-48000.0, 1, bins, quarter))},
        {"a header only", element("NoiseMagnitudes", cut(magnitudeBytes(48000.0, 1, bins, quarter), 12))},
        {"a histogram ending early", element("NoiseHistogram", cut(goodHistogram, goodHistogram.size() - 1))},
        {"runs overrunning a bin", element("NoiseHistogram", overrun)},
        {"a histogram rate of 0", element("NoiseHistogram", histogramBytes(bins, 0.0, 3))},
        {"an infinite histogram rate",
         element("NoiseHistogram", histogramBytes(bins, std::numeric_limits<double>::infinity(), 3))},
        {"a negative count", element("NoiseHistogram", histogramBytes(bins, 48000.0, -1))},
        {"an empty histogram", element("NoiseHistogram", {})},
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE(r.what);
        // The known profile is installed again for each case, so an element that was wrongly
        // accepted cannot affect the cases after it.
        full.setCustomDataElements({quarterElement});
        const Signal32 before = profileOf(full);
        full.setCustomDataElements({r.element});
        EXPECT_TRUE(sameSignal(profileOf(full), before));
        light.setCustomDataElements({quarterElement});
        const Signal32 lightBefore = profileOf(light);
        // For the histogram cases this effect keeps its profile because it skips such elements,
        // for the magnitude cases because it refuses the data.
        light.setCustomDataElements({r.element});
        EXPECT_TRUE(sameSignal(profileOf(light), lightBefore));
    }
    // The well-formed histogram of the same bytes is taken.
    full.setCustomDataElements({element("NoiseHistogram", goodHistogram)});
    // The loop leaves the quarter profile in place, so a change here shows that this stream was
    // accepted. The overrunning and shortened streams made from it are thus refused for their one
    // alteration.
    EXPECT_FALSE(sameSignal(profileOf(full), fromQuarter));
}

// saveState, loadState into a new instance, saveState: equal bytes, for each
// binding and mode; presets export, import and export to equal files;
// duplicates process like their sources.
TEST(NoiseReductionState, StatesPresetsAndCopiesRoundTrip)
{
    registerRestorationEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    testsupport::TemporaryFolder folder("velk-noisestate");
    for (const UUID& id : {processor_ids::QuorinProcessor, processor_ids::QuorinLightProcessor})
        for (const Mode mode : {Mode::Static, Mode::Dynamic, Mode::Adaptive, Mode::Learn})
        {
            SCOPED_TRACE(id.toString() + " mode " + std::to_string(int(mode)));
            auto source = factory.createProcessor(id);
            // A reference to the same object as source, for the calls of the noise reduction
            // class. On a wrong type this cast throws instead of giving null.
            auto& z = dynamic_cast<Zuverozr&>(*source);
            learnProfile(z, 2, mode);
            // Both values differ from their defaults of 0, so a state or preset that lost its
            // parameters would be noticed.
            z.setParameterValue(Zuverozr::ReductionIndex, 3.5f);
            z.setParameterValue(Zuverozr::EmphasisIndex, 1.0f);
            const auto first = noisetest::savedState(*source);
            ASSERT_FALSE(first.empty());
            auto restored = factory.createProcessor(id);
            ASSERT_TRUE(noisetest::loadState(*restored, first));
            // Comparing the saved bytes covers parameters and profile at once. In Adaptive and
            // Learn no profile element is saved, so there the parameters are what is compared.
            EXPECT_EQ(noisetest::savedState(*restored), first);

            auto* manager = dynamic_cast<ProcessorSettingsManager*>(source.get());
            ASSERT_NE(manager, nullptr);
            // The same two names are used for all effects and modes, so the exports after the
            // first write over existing files.
            const juce::File a(folder.file("a.xml")), b(folder.file("b.xml"));
            ASSERT_TRUE(manager->exportToPresetFile(a, false));
            auto imported = factory.createProcessor(id);
            auto* importer = dynamic_cast<ProcessorSettingsManager*>(imported.get());
            importer->importFromPresetFile(a, {}, false);
            ASSERT_TRUE(importer->exportToPresetFile(b, false));
            EXPECT_EQ(noisetest::fileBytes(a.getFullPathName().toStdString()),
                      noisetest::fileBytes(b.getFullPathName().toStdString()));
            // Compares the two ways back, through the preset and through the state. In Static both
            // carry the profile as magnitudes.
            if (mode == Mode::Static)
                EXPECT_TRUE(sameSignal(profileOf(dynamic_cast<Zuverozr&>(*imported)),
                                       profileOf(dynamic_cast<Zuverozr&>(*restored))));

            // A copy processes bit for bit like its source, here an instance
            // restored from a saved state (the frames a profile was learned
            // from are not part of any state).
            if (mode == Mode::Static || mode == Mode::Dynamic)
            {
                // The copy is made before either instance gets a format or processes anything, so
                // both start from the restored state.
                auto copy = factory.duplicateProcessor(restored);
                ASSERT_NE(copy, nullptr);
                const AudioFormat format(2, 48000.0);
                for (auto* p : {restored.get(), copy.get()})
                {
                    // Setting the same format and resetting both gives them the same starting
                    // point; samples left over in just one would make the outputs differ.
                    p->setFormat(format, format);
                    p->reset();
                }
                const Signal32 input = noisetest::noise(2, 4096, 0.2f, 9);
                // Six blocks of 4096 samples, so the comparison also covers what the processors
                // carry from one block to the next. The first differing block ends the test, and
                // its number is reported.
                for (int k = 0; k < 6; ++k)
                {
                    const Signal32 x = restored->process(input, false);
                    const Signal32 y = copy->process(input, false);
                    ASSERT_TRUE(sameSignal(x, y)) << "block " << k;
                }
            }
        }
}
} // namespace velk::audio

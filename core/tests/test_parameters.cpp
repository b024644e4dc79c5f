/*
 * Checks how processor parameters clamp, round and store a float for float, integer, enumeration
 * and switch types, how values become text, and how changes reach several readers. A parameter is
 * initialized with its range or texts and a default; after that setFromFloatValue is the common
 * way in, and getAsFloatValue and formatFloatValue are the ways out. Setting a number also marks
 * the parameter as modified, and consumeModified takes that mark for one reader while leaving it
 * for the other. Texts pass through a process-wide translator, which has to be removed again after
 * use.
 */
#include <gtest/gtest.h>

#include "core/Localization.h"
#include "core/audio/ProcessorParameter.h"

#include <cmath>
#include <limits>
#include <thread>

using namespace velk::audio;

namespace
{
// The values start at 1, so code that assumed enumerations to begin at 0 would give a wrong lower
// limit.
enum class Shape : int32_t
{
    Linear = 1,
    Curved = 2,
    Steep = 3
};

// Installs a translator for the lifetime of the scope.
struct ScopedTranslator
{
    explicit ScopedTranslator(velk::localization::Translator t) { velk::localization::initTranslation(std::move(t)); }
    // An empty translator is installed, not the previous one, so the end of an inner scope would
    // also end the translation of an outer one.
    ~ScopedTranslator() { velk::localization::initTranslation({}); }
};
} // namespace

TEST(ProcessorParameter, HalfEvenRounding)
{
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. 0.49999997 is the largest float
    // below 0.5; adding 0.5 and taking the floor would give 1, because the sum rounds up to 1.0 in
    // float. From 2^23 on floats have no fractions, so 16777216 must pass unchanged.
    const struct
    {
        float in, out;
    } cases[] = {{0.5f, 0.0f}, {1.5f, 2.0f}, {2.5f, 2.0f}, {3.5f, 4.0f}, {-0.5f, -0.0f}, {-1.5f, -2.0f},
                 {-2.5f, -2.0f}, {0.49999997f, 0.0f}, {2.6f, 3.0f}, {-0.4f, -0.0f}, {-0.6f, -1.0f},
                 {16777216.0f, 16777216.0f}};
    for (const auto& c : cases)
        EXPECT_EQ(roundHalfEven(c.in), c.out) << c.in;
    // NaN never equals itself, so this case cannot go into the table.
    EXPECT_TRUE(std::isnan(roundHalfEven(std::numeric_limits<float>::quiet_NaN())));
}

TEST(ProcessorParameter, FloatValuesAreClamped)
{
    TypedProcessorParameter<float> p;
    p.initialize("Negative Threshold", "dB", -48.0f, 0.0f, -6.0f, 1);
    // initialize stores the default without marking it as a change.
    EXPECT_EQ(p.getAsFloatValue(), -6.0f);
    EXPECT_FALSE(p.isModified());
    EXPECT_FALSE(p.m_isDiscrete);

    const struct
    {
        float in, stored;
    } cases[] = {{5.0f, 0.0f}, {-60.0f, -48.0f}, {-12.25f, -12.25f}, {0.0f, 0.0f}, {-48.0f, -48.0f}};
    for (const auto& c : cases)
    {
        // The mark is cleared before each case, so that only the set under test can raise it.
        p.clearModified();
        p.setFromFloatValue(c.in);
        EXPECT_EQ(p.getAsFloatValue(), c.stored) << c.in;
        EXPECT_TRUE(p.isModified()) << c.in;
    }

    // NaN neither changes the value nor counts as a change.
    p.clearModified();
    p.setFromFloatValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(p.getAsFloatValue(), -48.0f);
    EXPECT_FALSE(p.isModified());
}

TEST(ProcessorParameter, IntegerAndEnumerationValuesRoundHalfEvenThenClamp)
{
    TypedProcessorParameter<int> order;
    order.initialize("Order", "", 0, 10, 2);
    TypedProcessorParameter<Shape> shape;
    shape.initialize("FadeFunction", "", Shape::Linear, Shape::Steep, Shape::Linear);
    EXPECT_TRUE(order.m_isDiscrete);
    EXPECT_TRUE(shape.m_isDiscrete);

    // Rounding comes first, then the clamp: 3.5 becomes 4, which order accepts and shape cuts to
    // 3, and 0.5 becomes 0, which shape raises to 1. Casting 1e30 to int is undefined in C++, so
    // the limits have to be applied while the value is still a float.
    const struct
    {
        float in, orderOut, shapeOut;
    } cases[] = {{2.5f, 2, 2}, {3.5f, 4, 3}, {-1.0f, 0, 1}, {0.5f, 0, 1}, {1.5f, 2, 2},
                 {99.0f, 10, 3}, {1e30f, 10, 3}, {-1e30f, 0, 1}, {2.4999998f, 2, 2}};
    for (const auto& c : cases)
    {
        order.clearModified();
        order.setFromFloatValue(c.in);
        shape.setFromFloatValue(c.in);
        EXPECT_EQ(order.getAsFloatValue(), c.orderOut) << c.in;
        EXPECT_EQ(shape.getAsFloatValue(), c.shapeOut) << c.in;
        // In the first case 2.5 stores the 2 that order already holds, and the mark is still
        // expected: a set counts as a change even when the stored value stays the same.
        EXPECT_TRUE(order.isModified());
    }
    shape.setFromFloatValue(2.0f);
    EXPECT_EQ(shape.getValue(), Shape::Curved);

    float lo = 0, hi = 0;
    shape.getFloatParameterRange(lo, hi);
    EXPECT_EQ(lo, 1.0f);
    EXPECT_EQ(hi, 3.0f);
    // Without texts the text of an enumeration is its number.
    shape.m_numDecimalPlaces = 0;
    // The unit is empty, but the space in front of it stays.
    EXPECT_EQ(shape.formatFloatValue(2.0f), "2 ");
}

TEST(ProcessorParameter, SwitchUsesThresholdAndTexts)
{
    BoolProcessorParameter p;
    p.initialize("Invert", "", false);
    float lo = -1, hi = -1;
    p.getFloatParameterRange(lo, hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 1.0f);
    EXPECT_TRUE(p.m_isDiscrete);

    // A value switches on when its magnitude exceeds 0.5, so -0.6 is on while 0.5 itself is off.
    const struct
    {
        float in;
        bool on;
    } cases[] = {{0.4f, false}, {0.6f, true}, {0.5f, false}, {1.5f, true}, {1.0f, true},
                 {0.0f, false}, {-0.6f, true}, {-0.4f, false}, {7.0f, true}};
    for (const auto& c : cases)
    {
        p.setFromFloatValue(c.in);
        EXPECT_EQ(p.getValue(), c.on) << c.in;
        EXPECT_EQ(p.getAsFloatValue(), c.on ? 1.0f : 0.0f);
    }
    // Formatting is stricter than setting: 0.6 is rounded to index 1 and finds a text, but 2 has
    // none, although setFromFloatValue turns 7 into on.
    EXPECT_EQ(p.formatFloatValue(1.0f), "On");
    EXPECT_EQ(p.formatFloatValue(0.0f), "Off");
    EXPECT_EQ(p.formatFloatValue(0.6f), "On");
    EXPECT_EQ(p.formatFloatValue(2.0f), "Invalid");
}

TEST(ProcessorParameter, ChoiceTextsAndRange)
{
    TypedProcessorParameter<int> p;
    // The range follows from the texts: three of them give 0 to 2, and the default 1 is an index
    // into them.
    p.initialize("Mode", "", std::vector<std::string>{"Low", "Mid", "High"}, 1);
    float lo = -1, hi = -1;
    p.getFloatParameterRange(lo, hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 2.0f);
    EXPECT_EQ(p.getAsFloatValue(), 1.0f);
    EXPECT_EQ(p.getDefaultValueAsFloat(), 1.0f);
    EXPECT_EQ(p.getNumOfDecimalPlaces(), 0);

    // The index is rounded half to even before it is looked up, so -0.4 still finds "Low", while
    // -0.6 becomes -1 and 2.6 becomes 3, which have no text. Formatting does not clamp to the
    // range as setting does.
    const struct
    {
        float in;
        const char* text;
    } cases[] = {{0.0f, "Low"}, {1.0f, "Mid"}, {2.0f, "High"}, {2.6f, "Invalid"}, {-0.4f, "Low"},
                 {-0.6f, "Invalid"}, {0.5f, "Low"}, {1.5f, "High"}, {2.5f, "High"}, {1e20f, "Invalid"}};
    for (const auto& c : cases)
        EXPECT_EQ(p.formatFloatValue(c.in), c.text) << c.in;
    EXPECT_EQ(p.formatFloatValue(std::numeric_limits<float>::quiet_NaN()), "Invalid");

    // A single text gives the range 0 .. 0, for a switch false .. false.
    TypedProcessorParameter<int> single;
    single.initialize("Only", "", std::vector<std::string>{"One"}, 0);
    single.getFloatParameterRange(lo, hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    TypedProcessorParameter<bool> singleSwitch;
    singleSwitch.initialize("Only", "", std::vector<std::string>{"One"}, false);
    singleSwitch.getFloatParameterRange(lo, hi);
    EXPECT_EQ(hi, 0.0f);
    // The range ends at false, so a request for on is clamped back to off.
    singleSwitch.setFromFloatValue(1.0f);
    EXPECT_FALSE(singleSwitch.getValue());
}

TEST(ProcessorParameter, NumericTexts)
{
    // A space follows the number even if the unit is empty. 0.125 and 2.5 are exact in binary and
    // lie halfway, so they go to the even digit and give 0.12 and 2. A small negative value keeps
    // its sign when it rounds to zero.
    const struct
    {
        int decimals;
        const char* unit;
        float value;
        const char* text;
    } cases[] = {{1, "dB", -6.0f, "-6.0 dB"},  {0, "", 3.0f, "3 "},        {2, "dB", -40.0f, "-40.00 dB"},
                 {2, "ms", 0.125f, "0.12 ms"}, {3, "%", 12.3456f, "12.346 %"}, {0, "Hz", 2.5f, "2 Hz"},
                 {1, "", -0.04f, "-0.0 "}};
    for (const auto& c : cases)
    {
        TypedProcessorParameter<float> p;
        p.initialize("X", c.unit, -1000.0f, 1000.0f, 0.0f, c.decimals);
        EXPECT_EQ(p.formatFloatValue(c.value), c.text);
    }
}

TEST(ProcessorParameter, TextsGoThroughTheTranslator)
{
    // The return type is spelled out because the branches return string literals and a
    // std::string, from which no single type could be deduced.
    const ScopedTranslator german([](const std::string& s) -> std::string {
        if (s == "Off")
            return "Aus";
        if (s == "On")
            return "Ein";
        if (s == "Invalid")
            return "Ungueltig";
        return s;
    });
    BoolProcessorParameter p;
    p.initialize("Link", "", true);
    EXPECT_EQ(p.getAsFloatValue(), 1.0f);
    EXPECT_EQ(p.formatFloatValue(0.0f), "Aus");
    EXPECT_EQ(p.formatFloatValue(1.0f), "Ein");
    EXPECT_EQ(p.formatFloatValue(-3.0f), "Ungueltig");
}

TEST(ProcessorParameter, Descriptions)
{
    const ParameterDescription empty;
    EXPECT_EQ(empty.name, "");
    EXPECT_EQ(empty.numDecimalPlaces, 2);
    EXPECT_TRUE(empty.isAutomatable);
    EXPECT_FALSE(empty.isValid);
    EXPECT_FALSE(empty.isDiscrete);
    EXPECT_FALSE(empty.isMetaParameter);
    EXPECT_EQ(empty.scale, 0);

    TypedProcessorParameter<float> p;
    p.initialize("Range", "dB", -112.0f, 0.0f, -40.0f, 2, ProcessorParameter::Logarithmic);
    // These flags are set by hand after initialize, and getDescription has to carry them over.
    p.m_isMetaParameter = true;
    p.m_isAutomatable = false;
    const ParameterDescription d = p.getDescription();
    EXPECT_EQ(d.name, "Range");
    EXPECT_EQ(d.unit, "dB");
    EXPECT_EQ(d.minValue, -112.0f);
    EXPECT_EQ(d.maxValue, 0.0f);
    EXPECT_EQ(d.defaultValue, -40.0f);
    EXPECT_EQ(d.numDecimalPlaces, 2);
    EXPECT_EQ(d.scale, 1);
    EXPECT_FALSE(d.isDiscrete);
    EXPECT_TRUE(d.isValid);
    EXPECT_TRUE(d.isMetaParameter);
    EXPECT_FALSE(d.isAutomatable);

    // A replaced range moves the value into it.
    p.setRange(-20.0f, 0.0f, -10.0f);
    EXPECT_EQ(p.getAsFloatValue(), -20.0f);
    EXPECT_TRUE(p.isModified());
    EXPECT_EQ(p.getDescription().defaultValue, -10.0f);
}

TEST(ProcessorParameter, FloatCopyAndAssignment)
{
    TypedProcessorParameter<float> a;
    a.initialize("Level", "dB", -48.0f, 6.0f, -6.0f, 1, ProcessorParameter::Logarithmic);
    a.m_formatter = [](float v) { return std::string(1, 'v').append(std::to_string(int(v))); };
    a.m_isMetaParameter = true;
    a.m_isAutomatable = false;
    // A float parameter is not discrete by itself. The flag is forced on here so that a copy which
    // took it over could be told apart.
    a.m_isDiscrete = true;
    a.setFromFloatValue(-3.0f);

    // The copy constructor takes over name, unit, value, default, decimals, formatter and the meta
    // flag. The modified mark, the discrete and automatable flags and the scale start from their
    // defaults, so code that needs them must set them on the copy.
    const TypedProcessorParameter<float> copy(a);
    EXPECT_EQ(copy.m_name, "Level");
    EXPECT_EQ(copy.m_unit, "dB");
    EXPECT_EQ(copy.getAsFloatValue(), -3.0f);
    EXPECT_EQ(copy.getDefaultValueAsFloat(), -6.0f);
    EXPECT_EQ(copy.getNumOfDecimalPlaces(), 1);
    EXPECT_EQ(copy.formatFloatValue(2.0f), "v2");
    EXPECT_TRUE(copy.m_isMetaParameter);
    EXPECT_FALSE(copy.isModified());
    EXPECT_FALSE(copy.m_isDiscrete);
    EXPECT_TRUE(copy.m_isAutomatable);
    EXPECT_EQ(copy.m_scale, 0);

    TypedProcessorParameter<float> target;
    // The scale, the automatable flag and the mark are given values that a fresh parameter does
    // not have. They still stand after the assignment, where copy construction would show the
    // defaults; the discrete flag of a is not taken over.
    target.m_scale = ProcessorParameter::Logarithmic;
    target.m_isAutomatable = false;
    target.markModified();
    target = a;
    EXPECT_EQ(target.getAsFloatValue(), -3.0f);
    float lo = 0, hi = 0;
    target.getFloatParameterRange(lo, hi);
    EXPECT_EQ(lo, -48.0f);
    EXPECT_EQ(hi, 6.0f);
    EXPECT_TRUE(target.isModified());
    EXPECT_EQ(target.m_scale, 1);
    EXPECT_FALSE(target.m_isAutomatable);
    EXPECT_FALSE(target.m_isDiscrete);
}

TEST(ProcessorParameter, EachReaderConsumesEveryChange)
{
    TypedProcessorParameter<float> p;
    p.initialize("Gain", "dB", -100.0f, 100.0f, 0.0f, 2);

    p.setFromFloatValue(1.0f);
    // Asking clears the mark for this reader, so the same question directly afterwards gives
    // false.
    EXPECT_TRUE(p.consumeModified(ProcessorParameter::ProcessingReader));
    EXPECT_FALSE(p.consumeModified(ProcessorParameter::ProcessingReader));
    // The panel still sees the change the processing thread consumed.
    EXPECT_TRUE(p.isModified(ProcessorParameter::UserInterfaceReader));
    EXPECT_TRUE(p.consumeModified(ProcessorParameter::UserInterfaceReader));
    EXPECT_FALSE(p.isModified(ProcessorParameter::UserInterfaceReader));
    // -1 and 32 name no reader and simply report no change.
    EXPECT_FALSE(p.consumeModified(-1));
    EXPECT_FALSE(p.consumeModified(32));

    // Concurrent: a writer moves the value through 1 .. N while two readers
    // consume. Whatever interleaving, each reader's last consumed read is
    // the final value: no change is lost.
    constexpr int steps = 20000;
    p.setFromFloatValue(0.0f);
    std::atomic<bool> done{false};
    // -1 is never written by the loop, so it would reveal a reader that consumed nothing. Each
    // thread writes its own element and both are read after join, so the array needs no lock.
    float seen[2] = {-1.0f, -1.0f};
    auto reader = [&](int slot, int id) {
        for (;;)
        {
            // done is read before consuming. Once it is true the writer has finished, so the
            // consume that follows finds any mark still standing. In the opposite order the last
            // write could fall between the consume and the check and be missed.
            const bool finished = done.load();
            // The mark is consumed before the value is read. A write in between raises the mark
            // again and leads to another read, whereas reading first could clear the mark of a
            // value never seen.
            if (p.consumeModified(id))
                seen[slot] = p.getAsFloatValue();
            if (finished)
                break;
        }
    };
    std::thread r1(reader, 0, ProcessorParameter::ProcessingReader);
    std::thread r2(reader, 1, ProcessorParameter::UserInterfaceReader);
    // The values end at 20000 / 1000 = 20, well inside the range, so no step is clamped.
    for (int i = 1; i <= steps; ++i)
        p.setFromFloatValue(float(i) / 1000.0f);
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(seen[0], float(steps) / 1000.0f);
    EXPECT_EQ(seen[1], float(steps) / 1000.0f);
}

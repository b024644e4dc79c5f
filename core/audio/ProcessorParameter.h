#pragma once

// User-settable values of audio processors.
//
// Whatever its value type, a parameter is read and written as a float, has a
// float range and default, a number of decimal places and a text form. The
// value and the modified flags are atomics: panels and hosts set values while
// the audio thread reads them.
//
// Names, units and the formatter are set in the owning processor's
// constructor; when a processor replaces a description at run time it does so
// on the message thread (where names and texts are read) and then calls
// BaseAudioProcessor::notifyParameterDescriptionChanged. Range, default and
// decimal places are atomics, so value setters on other threads stay safe
// while they change.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace velk::audio
{
// What panels, hosts and presets know of a parameter.
struct ParameterDescription
{
    std::string name;
    std::string unit;
    float minValue = 0.0f;
    float maxValue = 0.0f;
    float defaultValue = 0.0f;
    int32_t numDecimalPlaces = 2;
    int32_t scale = 0; // 0 linear, 1 logarithmic
    bool isDiscrete = false;
    bool isValid = false; // true when it comes from an existing parameter
    bool isMetaParameter = false;
    bool isAutomatable = true;
};

// x rounded to the nearest integer, halves to even (independent of the
// floating-point environment). NaN stays NaN.
float roundHalfEven(float x) noexcept;

class ProcessorParameter
{
public:
    // Who consumes a change. Each reader has its own modified flag, so the
    // processing thread and, say, a panel's timer both see every change.
    // Readers 3 .. 31 are free for other uses.
    enum ModifiedReader : int
    {
        ProcessingReader = 0,
        UserInterfaceReader = 1,
        HostReader = 2,
        maxModifiedReaders = 32
    };

    enum Scale : int32_t
    {
        Linear = 0,
        Logarithmic = 1
    };

    ProcessorParameter() = default;
    ProcessorParameter(const ProcessorParameter&) = delete;
    ProcessorParameter& operator=(const ProcessorParameter&) = delete;
    virtual ~ProcessorParameter();

    virtual float getAsFloatValue() const = 0;
    virtual float getDefaultValueAsFloat() const = 0;
    // Sets the value by the type's rule (clamp or round half-even, then
    // clamp) and marks it modified for every reader. NaN is ignored.
    virtual void setFromFloatValue(float value) = 0;
    virtual void getFloatParameterRange(float& minimum, float& maximum) const = 0;
    virtual int32_t getNumOfDecimalPlaces() const;

    // The value's text: the formatter's when one is set, otherwise fixed
    // notation with the decimal places, a space and the unit.
    std::string formatFloatValue(float value) const;
    ParameterDescription getDescription() const;

    // Modified flags -------------------------------------------------------

    // Marks a change for every reader.
    void markModified() noexcept { m_modified.store(~0u); }
    // The reader's flag, left as it is.
    bool isModified(int reader = ProcessingReader) const noexcept
    {
        return reader >= 0 && reader < maxModifiedReaders && (m_modified.load() & (1u << reader)) != 0;
    }
    // Tests and clears the reader's flag in one atomic step.
    bool consumeModified(int reader = ProcessingReader) noexcept;
    void clearModified(int reader = ProcessingReader) noexcept;

    std::string m_name;
    std::string m_unit;
    int32_t m_scale = Linear;
    std::function<std::string(float)> m_formatter;
    std::atomic<int32_t> m_numDecimalPlaces{0};
    bool m_isDiscrete = false;
    bool m_isMetaParameter = false;
    bool m_isAutomatable = true;
    // One bit per ModifiedReader; all set on every value change.
    std::atomic<uint32_t> m_modified{0};
    // Free for the owning processor (see setParameterValueAndNotifyAsGesture).
    bool m_gestureInProgress = false;
};

namespace detail
{
std::function<std::string(float)> makeChoiceFormatter(std::vector<std::string> texts);
std::string formatFixed(float value, int decimals, const std::string& unit);
} // namespace detail

// A parameter over T: float, int, bool or an enumeration (stored as int32).
template <typename T>
class TypedProcessorParameter : public ProcessorParameter
{
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, int> || std::is_same_v<T, bool> ||
                      (std::is_enum_v<T> && sizeof(T) == 4),
                  "parameters hold float, int, bool or 32-bit enumerations");

public:
    TypedProcessorParameter() { m_isDiscrete = !std::is_same_v<T, float>; }

    // Float parameters copy: name, unit, formatter, value, default, range,
    // decimals and the meta flag. The copy is not modified, not discrete,
    // automatable and linear.
    TypedProcessorParameter(const TypedProcessorParameter& other)
        requires std::is_same_v<T, float>
    {
        copyCommonFrom(other);
        m_isDiscrete = false;
    }
    // Copies the same fields; keeps this one's modified flags, scale,
    // discrete and automatable flags.
    TypedProcessorParameter& operator=(const TypedProcessorParameter& other)
        requires std::is_same_v<T, float>
    {
        if (this != &other)
            copyCommonFrom(other);
        return *this;
    }

    ~TypedProcessorParameter() override = default;

    // Numeric set-up: value starts at the default.
    void initialize(const std::string& name, const std::string& unit, T minimum, T maximum, T defaultValue,
                    int32_t numDecimalPlaces = 0, int32_t scale = Linear)
    {
        m_name = name;
        m_unit = unit;
        m_minValue.store(minimum);
        m_maxValue.store(maximum);
        m_defaultValue.store(defaultValue);
        m_value.store(defaultValue);
        m_numDecimalPlaces.store(numDecimalPlaces);
        m_scale = scale;
    }

    // Choice set-up: range 0 .. number of texts - 1 (for bool: false .. true
    // unless there is exactly one text), value and default `defaultValue`,
    // text of a value the choice it rounds to ("Invalid" outside).
    void initialize(const std::string& name, const std::string& unit, const std::vector<std::string>& texts,
                    T defaultValue)
    {
        m_name = name;
        m_unit = unit;
        const int count = static_cast<int>(texts.size());
        m_minValue.store(fromInt(0));
        if constexpr (std::is_same_v<T, bool>)
            m_maxValue.store(count != 1);
        else
            m_maxValue.store(fromInt(count - 1));
        m_defaultValue.store(defaultValue);
        m_value.store(defaultValue);
        m_formatter = detail::makeChoiceFormatter(texts);
    }

    float getAsFloatValue() const override { return toFloat(m_value.load()); }
    float getDefaultValueAsFloat() const override { return toFloat(m_defaultValue.load()); }

    void setFromFloatValue(float x) override
    {
        if (x != x)
            return;
        m_value.store(convert(x));
        markModified();
    }

    void getFloatParameterRange(float& minimum, float& maximum) const override
    {
        minimum = toFloat(m_minValue.load());
        maximum = toFloat(m_maxValue.load());
    }

    T getValue() const noexcept { return m_value.load(); }
    T getDefaultValue() const noexcept { return m_defaultValue.load(); }
    T getMinValue() const noexcept { return m_minValue.load(); }
    T getMaxValue() const noexcept { return m_maxValue.load(); }

    // Sets the value directly (no rounding or clamping) and marks it modified.
    void setValue(T value) noexcept
    {
        m_value.store(value);
        markModified();
    }

    // Replaces the range and default at run time; a value outside the new
    // range is moved into it (and marked modified). The owning processor
    // then announces the change (notifyParameterDescriptionChanged).
    void setRange(T minimum, T maximum, T defaultValue)
    {
        m_minValue.store(minimum);
        m_maxValue.store(maximum);
        m_defaultValue.store(defaultValue);
        const T current = m_value.load();
        if (toFloat(current) < toFloat(minimum) || toFloat(current) > toFloat(maximum))
        {
            m_value.store(toFloat(current) < toFloat(minimum) ? minimum : maximum);
            markModified();
        }
    }

    std::atomic<T> m_value{fromInt(0)};
    std::atomic<T> m_defaultValue{fromInt(0)};
    std::atomic<T> m_minValue{fromInt(0)};
    std::atomic<T> m_maxValue{fromInt(0)};

private:
    static constexpr T fromInt(int v) noexcept
    {
        if constexpr (std::is_same_v<T, bool>)
            return v != 0;
        else
            return static_cast<T>(v);
    }

    static float toFloat(T v) noexcept
    {
        if constexpr (std::is_same_v<T, float>)
            return v;
        else if constexpr (std::is_same_v<T, bool>)
            return v ? 1.0f : 0.0f;
        else
            return static_cast<float>(static_cast<int32_t>(v));
    }

    T convert(float x) const noexcept
    {
        const T lo = m_minValue.load();
        const T hi = m_maxValue.load();
        if constexpr (std::is_same_v<T, float>)
        {
            if (x < lo)
                return lo;
            if (x > hi)
                return hi;
            return x;
        }
        else if constexpr (std::is_same_v<T, bool>)
        {
            bool b = roundHalfEven(x) != 0.0f;
            if (b < lo)
                b = lo;
            if (b > hi)
                b = hi;
            return b;
        }
        else
        {
            const float r = roundHalfEven(x);
            if (r < toFloat(lo))
                return lo;
            if (r > toFloat(hi))
                return hi;
            return static_cast<T>(static_cast<int32_t>(r));
        }
    }

    void copyCommonFrom(const TypedProcessorParameter& other)
    {
        m_name = other.m_name;
        m_unit = other.m_unit;
        m_formatter = other.m_formatter;
        m_value.store(other.m_value.load());
        m_defaultValue.store(other.m_defaultValue.load());
        m_minValue.store(other.m_minValue.load());
        m_maxValue.store(other.m_maxValue.load());
        m_numDecimalPlaces.store(other.m_numDecimalPlaces.load());
        m_isMetaParameter = other.m_isMetaParameter;
    }
};

// An on/off switch with the texts "Off" and "On".
class BoolProcessorParameter : public TypedProcessorParameter<bool>
{
public:
    using TypedProcessorParameter<bool>::initialize;
    // Range false .. true, value and default `defaultValue`; the texts are
    // translated when a translator is installed.
    void initialize(const std::string& name, const std::string& unit, bool defaultValue);
};
} // namespace velk::audio

/*
 * Implements the parts of parameters that don't depend on the value type: rounding, modified
 * flags, text and descriptions. One rounding rule serves both the header's conversion of floats to
 * discrete values and the choice texts, so for values in range the text shown is that of the
 * choice a set value lands on. A value change raises one flag bit per reader, and consumeModified
 * takes back the caller's bit alone.
 */
#include "core/audio/ProcessorParameter.h"

#include "core/Localization.h"

#include <charconv>
#include <cmath>

namespace velk::audio
{
float roundHalfEven(float x) noexcept
{
    if (!std::isfinite(x))
        return x;
    // Floor keeps diff non-negative for negative x too: 2.5 gives 2, 3.5 gives 4, and -2.5 has
    // floor -3 and gives -2.
    const float down = std::floor(x);
    const float diff = x - down;
    if (diff < 0.5f)
        return down;
    if (diff > 0.5f)
        return down + 1.0f;
    // Exactly half way: pick the even neighbour.
    return std::fmod(down, 2.0f) == 0.0f ? down : down + 1.0f;
}

ProcessorParameter::~ProcessorParameter() = default;

int32_t ProcessorParameter::getNumOfDecimalPlaces() const
{
    return m_numDecimalPlaces.load();
}

bool ProcessorParameter::consumeModified(int reader) noexcept
{
    if (reader < 0 || reader >= maxModifiedReaders)
        return false;
    const uint32_t bit = 1u << reader;
    // A plain read first: an unchanged parameter costs no atomic write (the
    // common case, once per parameter and block).
    if ((m_modified.load(std::memory_order_relaxed) & bit) == 0)
        return false;
    // The result comes from the fetch_and, not the earlier read, so two calls racing for one bit
    // can't both report it; a change marked afterwards sets it again.
    return (m_modified.fetch_and(~bit) & bit) != 0;
}

void ProcessorParameter::clearModified(int reader) noexcept
{
    if (reader >= 0 && reader < maxModifiedReaders && (m_modified.load(std::memory_order_relaxed) & (1u << reader)) != 0)
        m_modified.fetch_and(~(1u << reader));
}

std::string ProcessorParameter::formatFloatValue(float value) const
{
    if (m_formatter)
        return m_formatter(value);
    return detail::formatFixed(value, m_numDecimalPlaces.load(), m_unit);
}

ParameterDescription ProcessorParameter::getDescription() const
{
    ParameterDescription d;
    d.name = m_name;
    d.unit = m_unit;
    getFloatParameterRange(d.minValue, d.maxValue);
    d.defaultValue = getDefaultValueAsFloat();
    d.numDecimalPlaces = m_numDecimalPlaces.load();
    d.scale = m_scale;
    d.isDiscrete = m_isDiscrete;
    d.isValid = true;
    d.isMetaParameter = m_isMetaParameter;
    d.isAutomatable = m_isAutomatable;
    return d;
}

namespace detail
{
std::function<std::string(float)> makeChoiceFormatter(std::vector<std::string> texts)
{
    return [texts = std::move(texts)](float x) -> std::string {
        const float index = roundHalfEven(x);
        // NaN fails both comparisons and gets the fallback text. With three texts, 2.4 picks index
        // 2, while 2.6 rounds to 3 and is outside.
        if (index >= 0.0f && index < static_cast<float>(texts.size()))
            return texts[static_cast<size_t>(index)];
        return localization::translate("Invalid");
    };
}

std::string formatFixed(float value, int decimals, const std::string& unit)
{
    if (decimals < 0)
        decimals = 0;
    if (decimals > 30)
        decimals = 30;
    // Large enough for any float in fixed notation with 30 decimals.
    char buffer[96];
    // to_chars ignores the locale, so the decimal separator is a point everywhere.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
    std::string text = result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string();
    text += ' ';
    text += unit;
    return text;
}
} // namespace detail

void BoolProcessorParameter::initialize(const std::string& name, const std::string& unit, bool defaultValue)
{
    TypedProcessorParameter<bool>::initialize(
        name, unit, std::vector<std::string>{localization::translate("Off"), localization::translate("On")},
        defaultValue);
}
} // namespace velk::audio

/*
 * Converts sample positions to text in the chosen time format and back. Writing adds the format's
 * sample offset, scales to milliseconds, thousandths of a beat or frames, and splits that total
 * into fields; parsing cuts the text into fields, rebuilds the total, scales it to samples and
 * takes the offset off again. Durations skip the offset and count bars and beats from 0 instead of
 * 1. Both directions check the settings first, because later steps divide by the rate, tempo and
 * beats per bar. Large results saturate rather than wrap.
 */
#include "ui/widgets/TimeString.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velk
{
namespace
{
int64_t roundHalfAway(double v)
{
    // Adding half and then truncating in the cast rounds away from zero. The limit lies just under
    // 2^63, since casting a larger double to int64_t is undefined; a value that is not a number
    // gives 0.
    const double r = v > 0.0 ? v + 0.5 : v - 0.5;
    constexpr double limit = 9.2e18;
    if (!(r < limit))
        return r != r ? 0 : std::numeric_limits<int64_t>::max();
    if (r <= -limit)
        return std::numeric_limits<int64_t>::min();
    return int64_t(r);
}

// value * num / den rounded half away from zero. With whole rates (every rate a
// file can carry) the product is taken in 128 bits, so a time text and its
// sample position convert back and forth exactly at any length.
int64_t scaleRounded(int64_t value, double num, double den)
{
    // Below 2^53, so whole doubles under it convert to integers exactly.
    constexpr double whole = 9.0e15;
    if (num == std::floor(num) && den == std::floor(den) && num > 0.0 && den > 0.0 && num < whole && den < whole)
    {
        const __int128 p = __int128(value) * int64_t(num);
        const __int128 q = int64_t(den);
        __int128 r = p / q;
        const __int128 rest = p % q;
        // A remainder of at least half the divisor moves the result away from zero. For 24 samples
        // at 48000 Hz, 24000 / 48000 leaves 24000, so the result is 1 ms; 23 samples give 0. The
        // sign comes from the product because the quotient may be 0.
        if (2 * (rest < 0 ? -rest : rest) >= q)
            r += p < 0 ? -1 : 1;
        if (r > __int128(std::numeric_limits<int64_t>::max()))
            return std::numeric_limits<int64_t>::max();
        if (r < __int128(std::numeric_limits<int64_t>::min()))
            return std::numeric_limits<int64_t>::min();
        return int64_t(r);
    }
    return roundHalfAway(double(value) * num / den);
}

juce::String pad(int64_t value, int width)
{
    return juce::String(value).paddedLeft('0', width);
}

} // namespace

// Skips leading whitespace, accepts one sign and stops at the first character that is not a digit,
// so "30s" reads as 30 and a text without digits as 0.
int64_t TimeString::readLeadingNumber(const juce::String& text, int64_t bound)
{
    auto p = text.getCharPointer();
    while (juce::CharacterFunctions::isWhitespace(*p))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    int64_t value = 0;
    bound = std::max<int64_t>(bound, 0);
    while (*p >= '0' && *p <= '9')
    {
        // With a bound of 2147483647, "2147483648" reaches 214748364 with digit 8 left; (bound -
        // 8) / 10 is 214748363, which is less, so the bound is returned.
        const int64_t digit = int64_t(*p - '0');
        // Saturates without ever forming a product beyond the bound.
        value = value > (bound - digit) / 10 ? bound : value * 10 + digit;
        ++p;
    }
    return negative ? -value : value;
}

namespace
{
int64_t leadingNumber(const juce::String& text, int64_t bound)
{
    return TimeString::readLeadingNumber(text, bound);
}

constexpr int64_t fieldBound = std::numeric_limits<int32_t>::max();

// Milliseconds kept to what a written text can carry: a first field at its
// bound and the smaller fields full, so every parsed time writes back to a
// text that parses to it.
int64_t withinFirstField(int64_t ms, int64_t unit)
{
    const int64_t most = fieldBound * unit + unit - 1;
    return std::clamp(ms, -most, most);
}

int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t r = 0;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which end
    // was passed.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

int64_t saturatingSubtract(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

bool isSmpte(int mode, double& rateFactor, int& fps, bool& drop)
{
    // Indexed by the distance from smpte23_976, so the SMPTE modes must stay consecutive and in
    // step with this table.
    static const int framesOf[] = { 24, 24, 25, 30, 30, 30 };
    if (mode < smpte23_976 || mode > smpte30)
        return false;
    fps = framesOf[mode - smpte23_976];
    rateFactor = (mode == smpte23_976 || mode == smpte29_97 || mode == smpte29_97Drop) ? 1.001 : 1.0;
    drop = mode == smpte29_97Drop;
    return true;
}

bool settingsValid(double sampleRate, const TimeFormatSettings& s)
{
    // The negated comparisons also turn away values that are not numbers.
    if (!(sampleRate > 0.0))
        return false;
    if (s.timeMode == barBeatTick && (!(s.beatsPerMinute > 0.0) || s.beatsPerBar < 1))
        return false;
    return true;
}
} // namespace

juce::String TimeString::formatSMPTE(int64_t position, double sampleRate, int32_t fps, bool dropFrame)
{
    if (!(sampleRate > 0.0) || fps <= 0)
        return {};
    // The integer product; where it does not fit, the quotient in long double.
    int64_t product = 0;
    const long double quotient = __builtin_mul_overflow(position, int64_t(fps), &product)
                                     ? static_cast<long double>(position) * fps / sampleRate
                                     : static_cast<long double>(double(product) / sampleRate);
    constexpr long double limit = 4.6e18L; // leaves room for the drop-frame labels
    // Truncated, so a frame's label holds until the next one begins. For 29.97 the caller passes a
    // rate already multiplied by 1.001: sample 48000 gives 48000 * 30 / 48048 = 29.97, which is
    // frame 29.
    const int64_t frames = quotient >= limit    ? int64_t(limit)
                           : quotient <= -limit ? -int64_t(limit)
                                                : int64_t(quotient);
    int64_t c = frames;
    if (dropFrame)
    {
        // Ten minutes of drop-frame time hold 17982 frames and skip 18 labels. Within such a block
        // the first minute has 1800 frames and the others 1798: frame 1799 stays 00:00:59;29,
        // while frame 1800 becomes 1802, written 00:01:00;02.
        const int64_t d = frames / 17982, m = frames % 17982;
        c = m >= 2 ? frames + 18 * d + 2 * ((m - 2) / 1798) : frames + 18 * d;
    }
    return pad(c / (int64_t(fps) * 3600), 2) + ":" + pad((c / (int64_t(fps) * 60)) % 60, 2) + ":" +
           pad((c / fps) % 60, 2) + (dropFrame ? ";" : ":") + pad(c % fps, 2);
}

juce::String TimeString::format(int64_t position, double sampleRate, const TimeFormatSettings& s, bool isDuration)
{
    const int64_t t = isDuration ? position : saturatingAdd(position, s.sampleOffset);
    const int mode = s.timeMode;
    // A sample index needs no rate, so it is written even when the other settings are invalid.
    // Otherwise bad settings give an empty text.
    if (mode < 0 || mode > hourMinSecDotMs || (mode != sampleIndex && !settingsValid(sampleRate, s)))
        return {};
    if (mode == hourMinSecMs || mode == minSecMs || mode == hourMinSecCommaMs || mode == hourMinSecDotMs)
    {
        const int64_t ms = scaleRounded(t, 1000.0, sampleRate);
        if (mode == minSecMs)
            return juce::String(ms / 60000) + "m " + pad((ms / 1000) % 60, 2) + "s:" + pad(ms % 1000, 3);
        const char* last = mode == hourMinSecCommaMs ? "," : mode == hourMinSecDotMs ? "." : ":";
        return pad(ms / 3600000, 2) + ":" + pad((ms / 60000) % 60, 2) + ":" + pad((ms / 1000) % 60, 2) + last +
               pad(ms % 1000, 3);
    }
    if (mode == barBeatTick)
    {
        // Counts thousandths of a beat. At 120 beats per minute, 48000 Hz and four beats per bar,
        // sample 60000 gives 2500: position "1:3:500", or "0:2:500" as a duration.
        const int64_t u = roundHalfAway(double(t) * ((s.beatsPerMinute / 60.0) * 1000.0) / sampleRate);
        const int64_t b = isDuration ? 0 : 1;
        return juce::String(u / (int64_t(s.beatsPerBar) * 1000) + b) + ":" +
               juce::String((u / 1000) % s.beatsPerBar + b) + ":" + pad(u % 1000, 3);
    }
    double factor = 1.0;
    int fps = 0;
    bool drop = false;
    if (isSmpte(mode, factor, fps, drop))
        return formatSMPTE(t, sampleRate * factor, fps, drop);
    // sample index, grouped by three from the right
    const juce::String digits(t);
    juce::String out;
    for (int i = 0; i < digits.length(); ++i)
    {
        // Counting from the right turns 1234567 into "1 234 567"; parse removes the spaces again.
        if (i > 0 && (digits.length() - i) % 3 == 0)
            out << " ";
        out << juce::String::charToString(digits[i]);
    }
    return out;
}

void TimeString::splitString(const juce::String& text, const std::vector<int>& widths, juce::StringArray& fields)
{
    juce::StringArray tokens;
    if (text.isNotEmpty())
    {
        int start = 0;
        // The loop runs one past the last character to close the final token. Empty tokens count
        // too, so "1::500" has three fields and the middle one reads as 0.
        for (int i = 0; i <= text.length(); ++i)
            if (i == text.length() || text[i] == ':' || text[i] == ';' || text[i] == ',')
            {
                tokens.add(text.substring(start, i));
                start = i + 1;
            }
    }
    if (tokens.size() == int(widths.size()))
    {
        fields.addArray(tokens);
        return;
    }
    // When the token count does not fit, the digits alone are shared out from the right by width.
    // "1m 30s:500" has only two tokens, but its digits 130500 become 500, 30 and 1. A dot is no
    // separator, so "00:01:02.345" takes this way as well.
    juce::String digits = text.retainCharacters("0123456789");
    juce::StringArray taken;
    for (int f = int(widths.size()) - 1; f >= 0; --f)
    {
        const int w = widths[size_t(f)];
        // A width below 2 takes all the digits that are left.
        const int n = w >= 2 ? std::min(w, digits.length()) : digits.length();
        taken.insert(0, digits.substring(digits.length() - n));
        digits = digits.dropLastCharacters(n);
    }
    // The raw tokens follow the fields cut by width; parse does not read that far.
    taken.addArray(tokens);
    fields.addArray(taken);
}

bool TimeString::parse(const juce::String& text, double sampleRate, const TimeFormatSettings& s, int64_t& position,
                       bool isDuration)
{
    const int mode = s.timeMode;
    // Only a bad mode or bad settings make parsing fail, and position is then left untouched. Text
    // without digits reads as zeros.
    if (mode < 0 || mode > hourMinSecDotMs || (mode != sampleIndex && !settingsValid(sampleRate, s)))
        return false;
    int64_t result = 0;
    if (mode == sampleIndex)
    {
        const juce::String cleaned = text.removeCharacters(" :;");
        result = leadingNumber(cleaned, std::numeric_limits<int64_t>::max());
    }
    else
    {
        std::vector<int> widths;
        double factor = 1.0;
        int fps = 0;
        bool drop = false;
        const bool smpte = isSmpte(mode, factor, fps, drop);
        if (mode == minSecMs)
            widths = { -1, 2, 3 };
        else if (mode == barBeatTick)
            widths = { -1, 1, 3 };
        else if (smpte)
            widths = { 2, 2, 2, 2 };
        else
            widths = { -1, 2, 2, 3 };
        juce::StringArray fields;
        splitString(text, widths, fields);
        auto field = [&](int i) { return i < fields.size() ? leadingNumber(fields[i], fieldBound) : int64_t(0); };
        // Fields are at most 2^31 - 1 each, so the 64-bit totals cannot overflow.
        if (mode == minSecMs)
        {
            const int64_t total = withinFirstField((field(0) * 60 + field(1)) * 1000 + field(2), 60000);
            result = scaleRounded(total, sampleRate, 1000.0);
        }
        else if (mode == barBeatTick)
        {
            const int64_t b = isDuration ? 0 : 1;
            // In doubles: bars times beats per bar may pass 64 bits.
            const double total =
                (double(field(0) - b) * s.beatsPerBar + double(field(1) - b)) * 1000.0 + double(field(2));
            // The reverse of the sum in format: "1:3:500" at 120 beats per minute and four per bar
            // is 2500 thousandths, and 2500 * 48000 / 2000 is sample 60000.
            result = roundHalfAway(total * sampleRate / ((s.beatsPerMinute / 60.0) * 1000.0));
        }
        else if (smpte)
        {
            int64_t n = ((field(0) * 60 + field(1)) * 60 + field(2)) * fps + field(3);
            // Takes out the labels that drop-frame counting skips: 00:01:00;02 gives n = 1802 and
            // so frame 1800, which at 48000 Hz is sample 2882880.
            if (drop)
                n = n - 2 * ((n - 2) / 1800) + 2 * ((n - 2) / 18000);
            result = roundHalfAway(sampleRate * factor * double(n) / fps);
        }
        else
        {
            const int64_t total =
                withinFirstField(((field(0) * 60 + field(1)) * 60 + field(2)) * 1000 + field(3), 3600000);
            result = scaleRounded(total, sampleRate, 1000.0);
        }
    }
    // Undoes the offset format adds to positions, limited to the 64-bit range.
    position = isDuration ? result : saturatingSubtract(result, s.sampleOffset);
    return true;
}
} // namespace velk

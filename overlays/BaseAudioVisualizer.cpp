/*
 * Holds what the clip renderers share: typed reading of the property map, conversion of rendered
 * bitmaps to JUCE images, lane offsets, and saving the view settings as XML. Derived renderers
 * register their settings with addSettingsName, and that list decides what storeViewSettings
 * writes and restoreViewSettings looks for. On restoring, each text passes through
 * acceptStoredValue, which judges it by the type the property currently holds, so defaults should
 * be set before settings are restored. Drawing itself is left to the job from createRenderJob.
 */
#include "overlays/BaseAudioVisualizer.h"

#include "core/PropertiesXml.h"
#include "core/graphics/Palettes.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace velk::audio
{
namespace visualizer_detail
{
// The whole text has to be one finite number: " 3.5 " is accepted, "12abc" and an empty text are
// not. The classic locale keeps the decimal point a point whatever the user's language. On failure
// value is left unwritten.
bool parseNumber(const std::string& text, double& value)
{
    if (text.empty() || text.size() > 64)
        return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v = 0.0;
    in >> v;
    if (in.fail())
        return false;
    in >> std::ws;
    if (!in.eof() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}
} // namespace visualizer_detail

BaseAudioVisualizer::BaseAudioVisualizer(std::string settingsKey) : m_settingsKey(std::move(settingsKey)) {}

BaseAudioVisualizer::~BaseAudioVisualizer() = default;

void BaseAudioVisualizer::onPropertyChanged(int, const Variant&) {}

void BaseAudioVisualizer::setSourceContent(std::shared_ptr<editing::BaseMediaSource> source)
{
    m_source = std::move(source);
}

types::Range<float> BaseAudioVisualizer::getVerticalAxisRange() const
{
    return m_verticalRange;
}

void BaseAudioVisualizer::updateVisualization(graphics::BitmapImage* target, types::Range<long long> range,
                                              const std::vector<int>& laneHeights)
{
    // Without a job the target is left as it was. The null cancel flag means the render runs to
    // its end.
    if (auto job = createRenderJob())
        job->render(target, range, laneHeights, nullptr);
}

void BaseAudioVisualizer::addSettingsName(int id, std::string name)
{
    m_settingsNames.emplace_back(id, std::move(name));
}

int BaseAudioVisualizer::getIntProperty(int id, int defaultValue) const
{
    // The variant is asked for its exact type, so enumerations need their own branches. A bool
    // gives 1 or 0, and a long long is limited to plus or minus 2147483647 before narrowing. Other
    // types, float included, give the default.
    const Variant v = getVariant(id);
    if (v.isType<int>())
        return v.get<int>();
    if (v.isType<bool>())
        return v.get<bool>() ? 1 : 0;
    if (v.isType<FrequencyScale>())
        return static_cast<int>(v.get<FrequencyScale>());
    if (v.isType<graphics::StockPalette>())
        return static_cast<int>(v.get<graphics::StockPalette>());
    if (v.isType<long long>())
        return static_cast<int>(std::clamp<long long>(v.get<long long>(), -2147483647LL, 2147483647LL));
    return defaultValue;
}

float BaseAudioVisualizer::getFloatProperty(int id, float defaultValue) const
{
    const Variant v = getVariant(id);
    if (v.isType<float>())
        return v.get<float>();
    if (v.isType<double>())
        return static_cast<float>(v.get<double>());
    if (v.isType<int>())
        return static_cast<float>(v.get<int>());
    return defaultValue;
}

bool BaseAudioVisualizer::getBoolProperty(int id, bool defaultValue) const
{
    // An int counts as true when it isn't zero, so a setting held as a number can be read as a
    // switch.
    const Variant v = getVariant(id);
    if (v.isType<bool>())
        return v.get<bool>();
    if (v.isType<int>())
        return v.get<int>() != 0;
    return defaultValue;
}

juce::Image BaseAudioVisualizer::toSingleChannelImage(graphics::BitmapImage& bitmap)
{
    const int w = bitmap.getWidth(), h = bitmap.getHeight();
    if (w <= 0 || h <= 0 || bitmap.getBytesPerPixel() != 1)
        return {};
    // Rows are copied one at a time because the source is packed at w bytes per row, while a JUCE
    // image may pad its lines.
    juce::Image image(juce::Image::SingleChannel, w, h, true, juce::SoftwareImageType());
    const unsigned char* src = bitmap.createBitmapDataPointer();
    {
        // The inner block ends the write access before the image is returned.
        juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y)
            std::memcpy(out.getLinePointer(y), src + static_cast<size_t>(y) * static_cast<size_t>(w),
                        static_cast<size_t>(w));
    }
    bitmap.releaseBitmapDataPointer();
    return image;
}

juce::Image BaseAudioVisualizer::toImage(graphics::BitmapImage& bitmap, juce::Colour maskColour)
{
    const int w = bitmap.getWidth(), h = bitmap.getHeight();
    const int bpp = bitmap.getBytesPerPixel();
    if (w <= 0 || h <= 0 || (bpp != 1 && bpp != 4))
        return {};
    // The image is cleared only for coverage bitmaps, because their loop skips pixels of zero
    // coverage and relies on those being transparent already. The 32-bit copy overwrites the full
    // width of each row.
    juce::Image image(juce::Image::ARGB, w, h, bpp == 1, juce::SoftwareImageType());
    const unsigned char* src = bitmap.createBitmapDataPointer();
    juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
    if (bpp == 4)
    {
        // Both hold premultiplied 0xAARRGGBB words.
        for (int y = 0; y < h; ++y)
            std::memcpy(out.getLinePointer(y), src + static_cast<size_t>(y) * static_cast<size_t>(w) * 4,
                        static_cast<size_t>(w) * 4);
    }
    else
    {
        // One (premultiplied) pixel per coverage level, as setPixelColour
        // would store it.
        juce::PixelARGB levels[256];
        // With a table of 256 colours the alpha is computed once per level instead of once per
        // pixel. Coverage 128 scales the mask colour's alpha by 128/255, about 0.5.
        for (int c = 0; c < 256; ++c)
            levels[c] = maskColour.withMultipliedAlpha(static_cast<float>(c) / 255.0f).getPixelARGB();
        for (int y = 0; y < h; ++y)
        {
            const unsigned char* row = src + static_cast<size_t>(y) * static_cast<size_t>(w);
            auto* line = reinterpret_cast<juce::PixelARGB*>(out.getLinePointer(y));
            for (int x = 0; x < w; ++x)
                if (row[x] != 0)
                    line[x] = levels[row[x]];
        }
    }
    bitmap.releaseBitmapDataPointer();
    return image;
}

std::vector<int> BaseAudioVisualizer::laneOffsets(const std::vector<int>& laneHeights)
{
    std::vector<int> offsets(laneHeights.size(), 0);
    long long sum = 0;
    for (size_t i = 0; i < laneHeights.size(); ++i)
    {
        // Heights of 100, -5 and 50 give offsets 0, 100 and 100. The sum is kept in 64 bits and
        // each offset is capped at 1073741824, so extreme heights can't overflow int.
        offsets[i] = static_cast<int>(std::min<long long>(sum, 1 << 30));
        sum += std::max(laneHeights[i], 0);
    }
    return offsets;
}

std::string BaseAudioVisualizer::storeViewSettings() const
{
    juce::XmlElement root{juce::String(m_settingsKey)};
    for (const auto& [id, name] : m_settingsNames)
    {
        // A setting that was never set is left out, so restoring the text later doesn't touch that
        // property.
        if (!hasProperty(id))
            continue;
        const Variant v = getVariant(id);
        std::string text;
        if (v.isType<bool>())
            text = v.get<bool>() ? "true" : "false";
        else if (v.isType<float>())
            text = juce::String(v.get<float>(), 6).toStdString();
        else
            text = std::to_string(getIntProperty(id, 0));
        root.setAttribute(juce::Identifier(juce::String(name)), juce::String(text));
    }
    return root.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
}

bool BaseAudioVisualizer::acceptStoredValue(int id, const std::string& text, Variant& value) const
{
    const Variant current = getVariant(id);
    // A switch takes exactly these four spellings, case included. In the rejecting paths value
    // stays unwritten.
    if (current.isType<bool>())
    {
        if (text == "true" || text == "1")
            value = Variant(true);
        else if (text == "false" || text == "0")
            value = Variant(false);
        else
            return false;
        return true;
    }
    double number = 0.0;
    if (!visualizer_detail::parseNumber(text, number))
        return false;
    if (current.isType<float>())
    {
        if (std::fabs(number) > 1.0e6)
            return false;
        value = Variant(static_cast<float>(number));
        return true;
    }
    // Whatever is neither bool nor float must be a whole number: "3.0" is taken as 3, "2.5" is
    // rejected. The limit of 1.0e9 keeps the cast within int. An enumeration comes back as an int,
    // which getIntProperty reads equally well.
    if (number != std::floor(number) || std::fabs(number) > 1.0e9)
        return false;
    value = Variant(static_cast<int>(number));
    return true;
}

int BaseAudioVisualizer::restoreViewSettings(const std::string& text)
{
    // Texts over 1 MiB are refused before parsing, which also keeps the size within int for the
    // cast below.
    if (text.size() > (1u << 20))
        return 0;
    auto root = PropertiesXml::parseXml(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    // The root must carry this visualizer's own key, so settings stored by another kind of
    // renderer are not applied.
    if (root == nullptr || !root->hasTagName(juce::String(m_settingsKey)))
        return 0;
    int applied = 0;
    for (const auto& [id, name] : m_settingsNames)
    {
        const juce::String attribute(name);
        if (!root->hasAttribute(attribute))
            continue;
        Variant value;
        // Each setting stands alone: a rejected one keeps its present value and the loop goes on.
        // The count includes values equal to the ones already set.
        if (!acceptStoredValue(id, root->getStringAttribute(attribute).toStdString(), value))
            continue;
        setProperty(id, value, true);
        ++applied;
    }
    return applied;
}
} // namespace velk::audio

/*
 * Supplies the typefaces, colours and cached drawing that derived look-and-feel themes share. The
 * language given at construction decides which faces stand behind the generic font names, and
 * JUCE's typeface lookups arrive at that mapping. Drawing helpers describe a picture with a key of
 * 32-bit values, and one bounded store either returns the matching image or paints and keeps it.
 * When a scale, size or gradient does not suit the store, the same painting goes straight to the
 * target. The typeface and image stores are plain members filled on first use, with no locking
 * here.
 */
#include "ui/themes/BaseTheme.h"

#include "ui/themes/BuiltInImages.h"
#include "ui/themes/Typefaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velk
{
namespace colours
{
// Scales the alpha the colour already has, rounding to nearest and clamping, so a factor above 1
// stops at 255. An alpha of 200 with factor 0.5 gives 100.
juce::Colour withScaledAlpha(juce::Colour colour, float factor)
{
    const float a = std::round(float(colour.getAlpha()) * factor);
    return colour.withAlpha(juce::uint8(std::clamp(a, 0.0f, 255.0f)));
}

juce::Colour darkened(juce::Colour colour, float amount)
{
    const float f = 1.0f / (1.0f + amount);
    return juce::Colour(juce::uint8(float(colour.getRed()) * f), juce::uint8(float(colour.getGreen()) * f),
                        juce::uint8(float(colour.getBlue()) * f), colour.getAlpha());
}

// Mirror of darkened: it shrinks the distance to 255 instead of the value. With amount 1, a
// channel of 200 is 55 away, the distance halves to 27.5, and 227.5 is stored as 227.
juce::Colour brightened(juce::Colour colour, float amount)
{
    const float f = 1.0f / (1.0f + amount);
    auto channel = [f](juce::uint8 c) { return juce::uint8(255.0f - float(255 - c) * f); };
    return juce::Colour(channel(colour.getRed()), channel(colour.getGreen()), channel(colour.getBlue()),
                        colour.getAlpha());
}
} // namespace colours

namespace
{
// Reads the weight from the style name, since a style may hold several words. "Bold Italic" and
// "Semi-Bold" count as bold because a whole word matches; "SemiBold" does not.
bool styleIsBold(const juce::Font& font)
{
    juce::StringArray words;
    words.addTokens(font.getTypefaceStyle(), " \t-", "");
    for (const auto& word : words)
        if (word.equalsIgnoreCase("Bold"))
            return true;
    return false;
}
} // namespace
// A composite states its content area, which can differ from the bounds of the shapes inside it;
// other drawables have just their bounds.
juce::Rectangle<float> naturalArea(const juce::Drawable& drawable)
{
    if (auto* composite = dynamic_cast<const juce::DrawableComposite*>(&drawable))
        return composite->getContentArea();
    return drawable.getDrawableBounds();
}

// Scales evenly by the tighter side and centres the rest. A 20 x 10 drawable in a 100 x 100 area
// gets scale 5, becomes 100 x 50, and starts 25 below the top.
juce::AffineTransform fitDrawable(const juce::Drawable& drawable, juce::Rectangle<float> area)
{
    const auto natural = naturalArea(drawable);
    // An empty drawable would divide by zero below, so it gets a transform that collapses
    // everything to a point.
    if (natural.getWidth() <= 0.0f || natural.getHeight() <= 0.0f)
        return juce::AffineTransform::scale(0.0f);
    const float scale = std::min(area.getWidth() / natural.getWidth(), area.getHeight() / natural.getHeight());
    const float w = natural.getWidth() * scale, h = natural.getHeight() * scale;
    return juce::AffineTransform::translation(-natural.getX(), -natural.getY())
        .scaled(scale)
        .translated(area.getX() + (area.getWidth() - w) * 0.5f, area.getY() + (area.getHeight() - h) * 0.5f);
}


// Only the default height is multiplied by the scaling: 1.5 gives 21. The title height is used as
// passed, so the caller must have scaled it already.
BaseTheme::BaseTheme(localization::Language lang, float scaling, float titleFontHeight)
    : fontScaling(scaling), defaultFontHeight(14.0f * scaling), titleFont(titleFontHeight), language(lang)
{
    roboto[0] = typefaces::robotoRegular();
    roboto[1] = typefaces::robotoBold();
    // Chinese and Japanese draw all their text with these: read them while
    // the program starts rather than at the first paint.
    if (isCjkLanguage())
        loadInternationalTypefaces();
    // Fonts resolved by another theme must not be reused for this one.
    juce::Typeface::clearTypefaceCache();
}

void BaseTheme::loadInternationalTypefaces()
{
    if (internationalLoaded)
        return;
    // Set before loading, so the work is done once even if the files cannot be read. The fallback
    // arguments below are evaluated in either case, which means the CJK faces are loaded here too.
    internationalLoaded = true;
    // The fallbacks come from this class, never from a derived theme's
    // typeface mapping.
    universalRegular = loadTypefaceFromFile("NotoSansUniversal-Regular.ttf", getCjkFallback(false));
    universalBold = loadTypefaceFromFile("NotoSansUniversal-Bold.ttf", getCjkFallback(true));
    internationalFont = juce::Font(universalRegular);
    internationalBoldFont = juce::Font(universalBold);
}

// Loads on demand, so themes in other languages pay for these faces only when something asks for
// them.
juce::Typeface::Ptr BaseTheme::getInternationalTypeface(bool bold)
{
    loadInternationalTypefaces();
    return bold ? universalBold : universalRegular;
}

// Spreads four base colours over the ids of JUCE's widgets; text is mostly white and the window
// background is a slightly darkened panel. The ids are set on this theme, so a derived theme that
// wants a different value must set it after this call. The hover colours read by the prepare
// methods are not in the table.
void BaseTheme::setSharedColours(juce::Colour control, juce::Colour highlight, juce::Colour panel, juce::Colour display)
{
    const juce::Colour white(0xffffffff), grid = white.withBrightness(0.3f), graphs(0xff232429);
    const std::pair<int, juce::Colour> table[] = {
        {controlColourId, control},
        {highlightColourId, highlight},
        {panelColourId, panel},
        {displayColourId, display},
        {juce::Label::backgroundWhenEditingColourId, control},
        {juce::Slider::thumbColourId, control},
        {juce::Slider::rotarySliderFillColourId, highlight},
        {juce::Slider::textBoxHighlightColourId, highlight},
        {juce::Slider::textBoxBackgroundColourId, control},
        {juce::TextButton::buttonColourId, control},
        {juce::TextButton::buttonOnColourId, highlight},
        {juce::DrawableButton::backgroundColourId, juce::Colour(0x00000000)},
        {juce::DrawableButton::backgroundOnColourId, white.withAlpha(juce::uint8(0x1a))},
        {juce::DrawableButton::textColourId, white},
        {juce::DrawableButton::textColourOnId, white},
        {juce::TextEditor::backgroundColourId, control},
        {juce::TextEditor::highlightColourId, highlight},
        {juce::ComboBox::backgroundColourId, control},
        {juce::ListBox::textColourId, white},
        {juce::ToggleButton::textColourId, white},
        {juce::GroupComponent::outlineColourId, juce::Colour(0x10ffffff)},
        {juce::GroupComponent::textColourId, white},
        {juce::PopupMenu::highlightedBackgroundColourId, highlight},
        {juce::Toolbar::backgroundColourId, control},
        {juce::Toolbar::buttonMouseOverBackgroundColourId, highlight.withAlpha(juce::uint8(0x99))},
        {juce::Toolbar::buttonMouseDownBackgroundColourId, highlight},
        {juce::AlertWindow::backgroundColourId, panel},
        {juce::AlertWindow::textColourId, white},
        {juce::DocumentWindow::textColourId, white},
        {juce::ProgressBar::backgroundColourId, panel},
        {juce::ProgressBar::foregroundColourId, highlight},
        {juce::TreeView::backgroundColourId, display},
        {juce::TreeView::linesColourId, control},
        {juce::TreeView::dragAndDropIndicatorColourId, highlight},
        {juce::TreeView::selectedItemBackgroundColourId, highlight},
        {juce::TabbedButtonBar::tabTextColourId, white},
        {juce::TabbedButtonBar::frontOutlineColourId, highlight},
        {juce::TabbedButtonBar::frontTextColourId, highlight},
        {juce::PropertyComponent::backgroundColourId, panel},
        {juce::PropertyComponent::labelTextColourId, white},
        {0x2001600, control},
        {0x2001300, graphs},
        {0x2001302, grid},
        {0x2001301, grid},
        {0x2001303, white},
        {0x2001400, white},
        {0x2001401, highlight.withAlpha(juce::uint8(0x26))},
        {0x2001200, graphs},
        {0x2001204, grid},
        {0x2001203, grid},
        {0x2001205, white},
        {juce::ScrollBar::backgroundColourId, white.withAlpha(juce::uint8(0x26))},
        {juce::ScrollBar::thumbColourId, juce::Colour(0xffc3c6cc)},
        {0x2001c00, colours::brightened(panel, 0.1f)},
        {juce::ResizableWindow::backgroundColourId, colours::darkened(panel, 0.1f)},
    };
    for (const auto& [id, colour] : table)
        setColour(id, colour);
}

BaseTheme::~BaseTheme()
{
    // JUCE's typeface cache is shared by the whole process, so faces resolved through this theme
    // are dropped with it.
    juce::Typeface::clearTypefaceCache();
}

bool BaseTheme::isCjkLanguage() const
{
    return language == localization::SimplifiedChinese || language == localization::TraditionalChinese
           || language == localization::Japanese;
}

juce::Typeface::Ptr BaseTheme::loadTypefaceFromFile(const juce::String& fileName, juce::Typeface::Ptr fallback)
{
    if (auto face = typefaces::loadSharedTypeface(fileName))
        return face;
    return fallback;
}

// Loads each weight once and remembers the attempt separately from the result, so a null face is
// not requested again on every call.
juce::Typeface::Ptr BaseTheme::getCjkFallback(bool bold)
{
    const int i = bold ? 1 : 0;
    auto& face = bold ? cjkBold : cjkRegular;
    if (!cjkLoaded[i])
    {
        face = typefaces::notoSansCjk(bold);
        cjkLoaded[i] = true;
    }
    if (face != nullptr)
        return face;
    // The qualified call skips the virtual mapping. Through this theme's own getTypefaceForFont, a
    // CJK language would lead back to the international faces, which may still be null because
    // this call can come from their loading.
    return juce::LookAndFeel::getTypefaceForFont(juce::Font(juce::Font::getDefaultSansSerifFontName(), 14.0f,
                                                            bold ? juce::Font::bold : juce::Font::plain));
}

// Works for every language, loading the faces if needed. Only the bold flag has an effect; other
// style flags are ignored. The height is set on a copy, so the shared fonts stay as they are.
juce::Font BaseTheme::getInternationalFont(float height, int styleFlags)
{
    loadInternationalTypefaces();
    juce::Font font = (styleFlags & juce::Font::bold) != 0 ? internationalBoldFont : internationalFont;
    font.setHeight(height);
    return font;
}

// Checks first because findColour asserts in debug builds for an id that was never set. The opaque
// black used instead adds nothing in prepareBackgroundColour, but fully covers the given colour in
// prepareForegroundColour.
juce::Colour BaseTheme::ownColour(int colourId) const
{
    return isColourSpecified(colourId) ? findColour(colourId) : juce::Colour(0xff000000);
}

// Adds the hover colour to each channel while the pointer is over an enabled control that is not
// pressed. 200 + 30 gives 230, and 200 + 100 stops at 255. The given alpha is kept, then halved if
// the control is disabled.
juce::Colour BaseTheme::prepareBackgroundColour(juce::Colour colour, bool isHighlighted, bool isEnabled, bool isDown)
{
    juce::Colour result = colour;
    if (isHighlighted && isEnabled && !isDown)
    {
        const juce::Colour hover = ownColour(hoverBackgroundColourId);
        auto sum = [](juce::uint8 a, juce::uint8 b) {
            const float f = float(a) / 255.0f + float(b) / 255.0f;
            if (f <= 0.0f)
                return juce::uint8(0);
            if (f >= 1.0f)
                return juce::uint8(255);
            return juce::uint8(std::lround(f * 255.0f));
        };
        result = juce::Colour(sum(colour.getRed(), hover.getRed()), sum(colour.getGreen(), hover.getGreen()),
                              sum(colour.getBlue(), hover.getBlue()), colour.getAlpha());
    }
    return result.withMultipliedAlpha(isEnabled ? 1.0f : 0.5f);
}

// Unlike the background, the foreground gets the hover colour laid over it by alpha, in integer
// arithmetic. The conditions for hovering and the halved alpha when disabled are the same.
juce::Colour BaseTheme::prepareForegroundColour(juce::Colour colour, bool isHighlighted, bool isEnabled, bool isDown)
{
    juce::Colour result = colour;
    if (isHighlighted && isEnabled && !isDown)
    {
        const juce::Colour hover = ownColour(hoverForegroundColourId);
        // A fully transparent colour takes the hover colour unchanged. The integer formula below
        // would turn a hover alpha of 128 into 129.
        if (colour.getAlpha() == 0)
            result = hover;
        else
        {
            const int ga = colour.getAlpha(), ha = hover.getAlpha();
            // The product divided by 256 is at most 254, so a is at least 1 and the division on
            // the next line cannot be by zero.
            const int a = 255 - ((255 - ga) * (255 - ha)) / 256;
            const int w = ((255 - ha) * ga) / a;
            // Moves from the hover channel towards the given one by w / 256. With an opaque given
            // colour and hover alpha 128, w is 127: given 200 over 100 yields 149, and given 100
            // over 200 yields 150, because the negative step of -49.6 is floored to -50.
            auto mix = [w](int given, int over) {
                // Floor division, also for negative differences.
                const int d = (given - over) * w;
                return juce::uint8((over + (d >= 0 ? d / 256 : -((-d + 255) / 256))) & 0xff);
            };
            result = juce::Colour(mix(colour.getRed(), hover.getRed()), mix(colour.getGreen(), hover.getGreen()),
                                  mix(colour.getBlue(), hover.getBlue()), juce::uint8(a));
        }
    }
    return result.withMultipliedAlpha(isEnabled ? 1.0f : 0.5f);
}

// Maps family names to faces in order, and names not listed go to JUCE's own lookup. The generic
// sans-serif name is the one ordinary text uses, so it follows the language.
juce::Typeface::Ptr BaseTheme::getTypefaceForFont(const juce::Font& font)
{
    const auto& name = font.getTypefaceName();
    const bool bold = styleIsBold(font);
    const bool cjk = isCjkLanguage();
    if (name == juce::Font::getDefaultSansSerifFontName())
        return cjk ? getInternationalTypeface(bold) : roboto[bold ? 1 : 0];
    // Families of the macOS design, mapped to what this system carries.
    if (name == "Lucida Grande")
        return cjk ? getCjkFallback(bold) : roboto[bold ? 1 : 0];
    // Asked for by name, this family gets a CJK face whatever the language is.
    if (name == "Hiragino Sans")
        return getCjkFallback(bold);
    if (name == "Verdana")
    {
        // The font is const, so a copy is renamed; it keeps the height and style for the lookup.
        auto dejaVu = font;
        dejaVu.setTypefaceName("DejaVu Sans");
        return juce::LookAndFeel::getTypefaceForFont(dejaVu);
    }
    return juce::LookAndFeel::getTypefaceForFont(font);
}


// Returns the wider of the two texts, but the subtitle can claim at most 200, a limit that does
// not grow with the font scaling. A title of 150 with a subtitle of 260 gives 200; a title of 320
// gives 320.
float BaseTheme::getTitleWidth(const juce::String& title, const juce::String& subtitle)
{
    const float titleWidth = titleFont.getStringWidthFloat(title);
    const float subtitleWidth = std::min(200.0f, juce::Font(17.0f * fontScaling).getStringWidthFloat(subtitle));
    return std::max(titleWidth, subtitleWidth);
}

void BaseTheme::getActiveBandCurveColours(juce::Colour bandColour, juce::Colour& lineColour, juce::Colour& fillColour)
{
    // 127.5 rounds to 128 here, as the colour table's arithmetic does.
    lineColour = colours::withScaledAlpha(bandColour, 0.5f);
    fillColour = colours::withScaledAlpha(bandColour, 0.2f);
}


// Keeps one recoloured copy for each name and colour, with black replaced by the wanted colour,
// and draws it through the image store. An unknown name draws nothing.
void BaseTheme::drawBuiltInImage(juce::Graphics& g, const std::string& name, juce::Colour colour,
                                 juce::Rectangle<float> area)
{
    const auto key = std::make_pair(name, colour.getARGB());
    auto found = recoloured.find(key);
    if (found == recoloured.end())
    {
        const auto* source = images::shared(name);
        if (source == nullptr)
            return;
        auto copy = source->createCopy();
        copy->replaceColour(juce::Colours::black, colour);
        found = recoloured.emplace(key, std::move(copy)).first;
    }
    const auto& drawable = *found->second;
    const auto fit = fitDrawable(drawable, area);
    // Shapes may reach past the image's own area.
    const auto drawn = drawable.getDrawableBounds().transformedBy(fit).getUnion(area);
    // The copy's address stands for both name and colour. The map owns the copies and must keep
    // them alive while pictures are stored: if copies are ever dropped, empty the image store as
    // well, or a new copy at an old address could match an old picture.
    drawThroughCache(g, ImageKey(builtInImage).add(&drawable).add(area.getWidth()).add(area.getHeight()), drawn,
                     [&](juce::Graphics& target) { drawable.draw(target, 1.0f, fit); });
}

// Values beyond the capacity are dropped, but size then stays at capacity plus one to mark the key
// as overfull. Callers test fits() before using a key, since two long keys could otherwise differ
// only in what was dropped.
BaseTheme::ImageKey& BaseTheme::ImageKey::add(std::uint32_t value)
{
    if (size < values.size())
        values[size] = value;
    size = std::min(size + 1, values.size() + 1);
    return *this;
}

// Stores the exact bits, so no rounding can make two different sizes share a key.
BaseTheme::ImageKey& BaseTheme::ImageKey::add(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return add(bits);
}

// Widening to 64 bits first keeps the shift by 32 defined where pointers have only 32 bits.
BaseTheme::ImageKey& BaseTheme::ImageKey::add(const void* pointer)
{
    const auto bits = std::uint64_t(reinterpret_cast<std::uintptr_t>(pointer));
    return add(std::uint32_t(bits)).add(std::uint32_t(bits >> 32));
}

namespace
{
// At four bytes a pixel the largest picture takes 256 KiB, so 32 of them fill the 8 MiB budget.
// The count limits the linear search when pictures are small.
constexpr int largestCachedPixels = 256 * 256;
constexpr size_t cachedImagesBudget = 8u << 20;
constexpr size_t mostCachedImages = 256;
} // namespace

// Empties the store whichever way it is switched. The byte count must be reset together with the
// images, as eviction relies on it being their exact sum.
void BaseTheme::setCachingImages(bool shouldCache)
{
    cachingImages = shouldCache;
    cachedImages.clear();
    cachedBytes = 0;
}

// Paints into a kept image and copies that to g, or calls paint directly when caching does not
// apply. The callback must therefore draw the same in both cases, stay inside area, and depend on
// nothing missing from the key. The context pointer is used only during this call.
void BaseTheme::drawThroughCache(juce::Graphics& g, const ImageKey& key, juce::Rectangle<float> area,
                                 void (*paint)(void*, juce::Graphics&), void* context)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const float whole = std::round(scale);
    // Device pixels lie on the grid of 1 / whole in g's coordinates, as the
    // gradient bands of fillGradientRect take them.
    const auto device = (area * whole).getSmallestIntegerContainer();
    // Only whole scales are cached, so that image pixels match the device grid: 2.0 qualifies,
    // while 1.5 rounds to 2 and is painted directly.
    if (!cachingImages || whole < 1.0f || std::abs(scale - whole) > 1.0e-4f || area.isEmpty() ||
        device.getWidth() * device.getHeight() > largestCachedPixels)
    {
        paint(context, g);
        return;
    }
    auto full = key;
    // Adds the position within a device pixel rather than the position itself. At scale 2, x =
    // 10.25 lies at 20.5, leaving 0.5; moved to 11.25 it leaves 0.5 again, so the same image
    // serves both places.
    full.add(whole).add(area.getX() * whole - float(device.getX())).add(area.getY() * whole - float(device.getY()));
    full.add(std::uint32_t(device.getWidth())).add(std::uint32_t(device.getHeight()));
    if (!full.fits())
    {
        paint(context, g);
        return;
    }

    // The transform puts the first device pixel of the area at column 0, row 0; the one used for
    // drawing below is its inverse.
    const auto& image = keptImage(full, device.getWidth(), device.getHeight(), juce::Image::ARGB,
                                  juce::AffineTransform::scale(whole).translated(float(-device.getX()),
                                                                                  float(-device.getY())),
                                  paint, context);
    // Images are drawn with the current opacity, which an earlier call may have lowered. The
    // painted content already carries its own alpha.
    g.setOpacity(1.0f);
    g.drawImageTransformed(image, juce::AffineTransform::translation(float(device.getX()), float(device.getY()))
                                      .scaled(1.0f / whole));
}

// Finds the image by key or paints a new one, evicting the least recently used to make room. The
// returned reference points into the store, so use it before the next call that may add or clear
// images.
const juce::Image& BaseTheme::keptImage(const ImageKey& key, int width, int height, juce::Image::PixelFormat format,
                                        const juce::AffineTransform& transform, void (*paint)(void*, juce::Graphics&),
                                        void* context)
{
    auto found = std::find_if(cachedImages.begin(), cachedImages.end(),
                              [&](const CachedImage& c) { return c.key == key; });
    if (found == cachedImages.end())
    {
        juce::Image image(format, width, height, true, juce::SoftwareImageType());
        {
            juce::Graphics target(image);
            target.addTransform(transform);
            paint(context, target);
        }
        // Counts four bytes a pixel for both formats. Eviction below subtracts by the same
        // formula, so change the two together or the total drifts.
        const size_t bytes = size_t(width) * size_t(height) * 4;
        // Makes room before adding, so the count never passes its limit. An image larger than the
        // whole budget empties the store and is then kept alone.
        while (!cachedImages.empty() && (cachedBytes + bytes > cachedImagesBudget ||
                                         cachedImages.size() >= mostCachedImages))
        {
            auto oldest = std::min_element(cachedImages.begin(), cachedImages.end(),
                                           [](const CachedImage& a, const CachedImage& b) {
                                               return a.lastUse < b.lastUse;
                                           });
            cachedBytes -= size_t(oldest->image.getWidth()) * size_t(oldest->image.getHeight()) * 4;
            cachedImages.erase(oldest);
        }
        cachedBytes += bytes;
        cachedImages.push_back({key, std::move(image), 0});
        found = cachedImages.end() - 1;
    }
    // Stamps new and found images alike; the zero given on insertion never takes part in a
    // comparison.
    found->lastUse = ++cacheClock;
    return found->image;
}

// Fills area with a vertical gradient by painting a narrow column once and repeating its rows as
// solid fills. At scale 2, an area 100 high needs a 2 x 200 image whatever its width.
void BaseTheme::fillGradientDownCached(juce::Graphics& g, juce::Rectangle<int> area,
                                       const juce::ColourGradient& gradient)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const float whole = std::round(scale);
    bool opaque = true;
    ImageKey key(gradientColumn);
    for (int i = 0; i < gradient.getNumColours(); ++i)
    {
        opaque = opaque && gradient.getColour(i).isOpaque();
        key.add(gradient.getColour(i)).add(float(gradient.getColourPosition(i)));
    }
    const int rows = area.getHeight() * int(whole);
    // The end points are taken relative to the area's top, so a gradient that moves with its area
    // finds the same column.
    key.add(whole).add(gradient.point1.y - float(area.getY())).add(gradient.point2.y - float(area.getY()));
    key.add(std::uint32_t(rows));
    // The column holds one colour per row without alpha, which suits only opaque linear gradients
    // with both points at the same x. Others are filled directly, and so are empty areas, before
    // an image without rows could be made.
    if (!cachingImages || gradient.isRadial || gradient.point1.x != gradient.point2.x || !opaque || whole < 1.0f ||
        std::abs(scale - whole) > 1.0e-4f || area.isEmpty() || !key.fits())
    {
        g.setGradientFill(gradient);
        g.fillRect(area);
        return;
    }
    // One column of g's unit holds the gradient's own colour of every device
    // row; each run of rows of one colour is then one solid fill.
    auto draw = [&](juce::Graphics& target) {
        target.setGradientFill(gradient);
        target.fillRect(area.withWidth(1));
    };
    const auto& column = keptImage(key, int(whole), rows, juce::Image::RGB,
                                   juce::AffineTransform::translation(float(-area.getX()), float(-area.getY()))
                                       .scaled(whole),
                                   [](void* p, juce::Graphics& target) { (*static_cast<decltype(draw)*>(p))(target); },
                                   &draw);
    const juce::Image::BitmapData pixels(column, juce::Image::BitmapData::readOnly);
    const float row = 1.0f / whole;
    // Joins neighbouring rows of equal colour. At scale 2, equal rows 6 to 9 become one fill that
    // starts 3 below the top and is 2 high.
    for (int start = 0; start < rows;)
    {
        const auto colour = pixels.getPixelColour(0, start);
        int end = start + 1;
        while (end < rows && pixels.getPixelColour(0, end) == colour)
            ++end;
        g.setColour(colour);
        g.fillRect(juce::Rectangle<float>(float(area.getX()), float(area.getY()) + float(start) * row,
                                          float(area.getWidth()), float(end - start) * row));
        start = end;
    }
}

// Returns null when the component's look-and-feel is not one of these themes, so callers must
// check. The pointer is borrowed.
BaseTheme* BaseTheme::of(juce::Component& component)
{
    return dynamic_cast<BaseTheme*>(&component.getLookAndFeel());
}

// Falls back to 1, so components under another look-and-feel keep unscaled sizes.
float BaseTheme::fontScalingOf(juce::Component& component)
{
    auto* theme = of(component);
    return theme != nullptr ? theme->getFontScaling() : 1.0f;
}
} // namespace velk

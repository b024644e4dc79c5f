#pragma once

// The look-and-feel base of every theme: the international typefaces, the
// interface language, the theme hooks the system's own components call, and
// the shared palette ids.

#include "core/Localization.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velk
{
class BaseTheme : public juce::LookAndFeel_V3
{
public:
    // The palette shared by all components; further own ids (one block of
    // 0x100 per component class) start at 0x2001100.
    enum ColourIds
    {
        controlColourId = 0x2001000,
        controlTextColourId = 0x2001001,
        highlightColourId = 0x2001002,
        panelColourId = 0x2001003,
        displayColourId = 0x2001004,
        hoverBackgroundColourId = 0x2001005,
        hoverForegroundColourId = 0x2001006,
        signalYellowColourId = 0x2001007,
        signalRedColourId = 0x2001008,
        signalGreenColourId = 0x2001009,
    };

    // The font scaling multiplies every font height of the theme; the title
    // font is for effect-panel titles.
    explicit BaseTheme(localization::Language language, float fontScaling = 1.0f, float titleFontHeight = 21.0f);
    ~BaseTheme() override;

    // Drawing both themes share.
    bool areScrollbarButtonsVisible() override { return true; }
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isVertical,
                       int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override { return 20; }
    // Default sans-serif text: the carried Roboto, or the international faces
    // for Chinese and Japanese; the macOS families map to what is carried.
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font&) override;
    void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                         const juce::String& textToShow) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;
    juce::Font getMenuBarFont(juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    int getDefaultMenuBarHeight() override { return 24; }
    void drawMenuBarItem(juce::Graphics&, int width, int height, int itemIndex, const juce::String& itemText,
                         bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar, juce::MenuBarComponent&) override;
    juce::Font getLabelFont(juce::Label&) override;
    // A value too long for its box is narrowed before it is cut short.
    juce::Label* createSliderTextBox(juce::Slider&) override;
    int getSliderThumbRadius(juce::Slider&) override;
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int width, int height, int titleSpaceX,
                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton(int buttonType) override;
    void drawGroupComponentOutline(juce::Graphics&, int width, int height, const juce::String& text,
                                   const juce::Justification&, juce::GroupComponent&) override;
    void drawTabButton(juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTableHeaderBackground(juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn(juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;
    void paintToolbarBackground(juce::Graphics&, int width, int height, juce::Toolbar&) override;
    // The alert box: its icon inside the box's top-left corner, clear of the
    // text and of every control of the box.
    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                      juce::TextLayout&) override;

    localization::Language getLanguage() const { return language; }
    bool isCjkLanguage() const;

    // The international fonts; bold when the bold style bit is set, no other
    // style honoured.
    virtual juce::Font getInternationalFont(float height, int styleFlags);
    virtual void paintBackground(juce::Graphics& g, int width, int height) = 0;
    virtual void paintHeaderBackground(juce::Graphics& g, int width, int height, int titleWidth,
                                       const juce::String& title, const juce::String& subtitle,
                                       const juce::Colour& markerColour) = 0;
    virtual int getHeaderMargin() = 0;
    virtual juce::Colour getShadowColour() { return juce::Colour(0x00000000); }
    // The larger of the title's width in the title font and the subtitle's
    // (plain, 17 x scaling, at most 200).
    virtual float getTitleWidth(const juce::String& title, const juce::String& subtitle);
    virtual float getFontScaling() { return fontScaling; }
    virtual float getDefaultCurveThickness() = 0;
    // Line and fill of an active band: its colour at half and a fifth of its alpha.
    virtual void getActiveBandCurveColours(juce::Colour bandColour, juce::Colour& lineColour,
                                           juce::Colour& fillColour);
    virtual juce::Colour prepareBackgroundColour(juce::Colour colour, bool isHighlighted, bool isEnabled,
                                                 bool isDown);
    virtual juce::Colour prepareForegroundColour(juce::Colour colour, bool isHighlighted, bool isEnabled,
                                                 bool isDown);

    // A typeface from the shared Typefaces folder, or the fallback when the
    // file is missing, too large or not a font.
    static juce::Typeface::Ptr loadTypefaceFromFile(const juce::String& fileName, juce::Typeface::Ptr fallback);

    // The face that stands in for the framework's default where CJK text may
    // be drawn: Noto Sans CJK, else the framework's default sans-serif.
    juce::Typeface::Ptr getCjkFallback(bool bold);

    // The own table's colour of the id, opaque black when it has none.
    juce::Colour ownColour(int colourId) const;

    float getDefaultFontHeight() const { return defaultFontHeight; }
    const juce::Font& getTitleFont() const { return titleFont; }

    // Draws a built-in image with its black replaced by the colour, scaled to
    // fit the area (never enlarged beyond it) and centred. The recoloured copy
    // is kept per image and colour.
    void drawBuiltInImage(juce::Graphics& g, const std::string& name, juce::Colour colour,
                          juce::Rectangle<float> area);

    // Parts of controls that take long to draw (gradient shapes, vector
    // images) are drawn once into images kept per size and device scale and
    // then copied; switched off, they are drawn directly every time.
    void setCachingImages(bool shouldCache);

    // The theme of a component's look-and-feel, null when it is no theme.
    static BaseTheme* of(juce::Component& component);
    // The component's theme font scaling, 1 without a theme.
    static float fontScalingOf(juce::Component& component);

protected:
    juce::Typeface::Ptr getInternationalTypeface(bool bold);

    // The kinds of cached drawings.
    enum CachedKinds
    {
        builtInImage = 1,
        knobImage,
        gradientColumn,
        buttonImage,
    };

    // What identifies a cached drawing besides its place on the device grid:
    // a kind and the values (sizes, colours, offsets from the area) that the
    // drawing depends on.
    class ImageKey
    {
    public:
        explicit ImageKey(int kind) { add(std::uint32_t(kind)); }
        ImageKey& add(std::uint32_t value);
        ImageKey& add(float value);
        ImageKey& add(juce::Colour colour) { return add(std::uint32_t(colour.getARGB())); }
        ImageKey& add(const void* pointer);
        bool operator==(const ImageKey& other) const { return size == other.size && values == other.values; }
        // False once more values were added than a key holds: such a
        // drawing is never cached.
        bool fits() const { return size <= values.size(); }

    private:
        std::array<std::uint32_t, 14> values{};
        size_t size = 0;
    };

    // Draws what `paint` draws (all of it within `area`, in the same
    // coordinates as g) through the image kept for the key at g's device
    // scale, drawn on the first use; at scales that are no whole numbers, for
    // large areas and with caching off it paints directly. The drawing must
    // depend only on the key and on where `area` lies within a device pixel.
    template <typename Paint>
    void drawThroughCache(juce::Graphics& g, const ImageKey& key, juce::Rectangle<float> area, Paint&& paint)
    {
        drawThroughCache(g, key, area, [](void* p, juce::Graphics& target) { (*static_cast<Paint*>(p))(target); },
                         &paint);
    }
    void drawThroughCache(juce::Graphics& g, const ImageKey& key, juce::Rectangle<float> area,
                          void (*paint)(void*, juce::Graphics&), void* context);
    // Fills the area with a gradient that runs straight down: one column of
    // it is drawn once per colours, height and device scale and its runs of
    // rows of one colour are then filled solid, with the gradient's own pixels. Gradients of other directions,
    // with translucent colours, at scales that are no whole numbers and with
    // caching off are filled directly.
    void fillGradientDownCached(juce::Graphics& g, juce::Rectangle<int> area, const juce::ColourGradient& gradient);

    // The toggle button's layout: a tick box (the virtual drawTickBox) before
    // the text, or the power symbol in the colour when there is no text.
    void drawToggleLayout(juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown,
                          juce::Colour symbolColour);
    // A tick box (a circle for radio buttons) with its mark in the colour.
    void drawTickBoxWithMark(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                             bool isHighlighted, bool isDown, juce::Colour mark);
    // The caret of a scroll bar button, pointing up, right, down or left.
    void drawScrollbarCaret(juce::Graphics&, int width, int height, int direction);
    // The up and down arrows of a combo box within its button area.
    static void drawComboBoxArrows(juce::Graphics&, juce::ComboBox&, int buttonX, int buttonY, int buttonW,
                                   int buttonH);
    // A label's text (not while it is edited): its scaled font, its text
    // colour (half alpha when disabled), never squeezed.
    void drawLabelText(juce::Graphics&, juce::Label&);
    // Fills the rectangle with a linear gradient that runs straight down or
    // straight across as solid bands, one per device row or column, which the
    // software renderer fills about twice as fast as a gradient. At scales that
    // are no whole numbers (device pixels may straddle the bands) and for any
    // other gradient it fills the gradient itself.
    static void fillGradientRect(juce::Graphics&, juce::Rectangle<float> area, const juce::ColourGradient& gradient);
    static bool isHorizontalStyle(juce::Slider::SliderStyle style);
    static bool isVerticalStyle(juce::Slider::SliderStyle style);

    // The colour-table entries both themes derive alike from their palette.
    void setSharedColours(juce::Colour control, juce::Colour highlight, juce::Colour panel, juce::Colour display);

    float fontScaling;
    float defaultFontHeight;
    juce::Font titleFont;
    juce::Typeface::Ptr roboto[2];

private:
    // The international typefaces are read on first use (the CJK fallback
    // collections are some 40 MB), once per theme.
    void loadInternationalTypefaces();

    localization::Language language;
    juce::Typeface::Ptr cjkRegular, cjkBold;
    bool cjkLoaded[2] = {false, false};
    juce::Typeface::Ptr universalRegular, universalBold;
    bool internationalLoaded = false;
    std::map<std::pair<std::string, juce::uint32>, std::unique_ptr<juce::Drawable>> recoloured;

    struct CachedImage
    {
        ImageKey key;
        juce::Image image;
        std::uint64_t lastUse;
    };
    // The kept image of the key, drawn by `paint` through the transform when
    // there is none; the least recently used go when the budget is spent.
    const juce::Image& keptImage(const ImageKey& key, int width, int height, juce::Image::PixelFormat format,
                                 const juce::AffineTransform& transform, void (*paint)(void*, juce::Graphics&),
                                 void* context);

    std::vector<CachedImage> cachedImages;
    size_t cachedBytes = 0;
    std::uint64_t cacheClock = 0;
    bool cachingImages = true;

protected:
    juce::Font internationalFont;
    juce::Font internationalBoldFont;
};

// Shared by the themes' drawing and the icon button: where a drawable's
// natural area (its content area for parsed SVG, else its bounds) lands when
// fitted into the area, centred, with the aspect ratio kept.
juce::AffineTransform fitDrawable(const juce::Drawable& drawable, juce::Rectangle<float> area);
juce::Rectangle<float> naturalArea(const juce::Drawable& drawable);

// Colour arithmetic shared by the themes.
namespace colours
{
// Alpha times the factor, rounded and capped at 255.
juce::Colour withScaledAlpha(juce::Colour colour, float factor);
// Red, green and blue times 1 / (1 + amount), truncated.
juce::Colour darkened(juce::Colour colour, float amount);
// Each channel c becomes 255 - (255 - c) / (1 + amount), truncated.
juce::Colour brightened(juce::Colour colour, float amount);
} // namespace colours
} // namespace velk

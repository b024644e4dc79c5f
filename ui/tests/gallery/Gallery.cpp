// velk-ui-gallery: shows one scene of the interface toolkit in a window, for
// tests that drive it with real input and photograph it.
//
//   velk-ui-gallery --scene NAME --theme dark|modern --lang en|de|ja|zh-Hans|zh-Hant
//                   --size WxH --title T [--scale S] [--snapshot out.png] [--dump-bounds out.json]
//
// Scenes: panel, controls, menu, iconbuttons, images, titlebar, about, the
// graph editors' curves, equalizer, equalizer32k, panner and panner-compact,
// effectpanel (the chain hosting ZamComp: header bar and one slider per
// parameter; prints "start I" and "end I VALUE X Y" for its gestures) and
// effectpreferences (the same in plug-in mode with its preferences page). What
// the scene's listeners receive is printed on standard output, one line each;
// the marker key (F12) prints "marker N" after everything before it.

#include "core/AsyncNotifications.h"
#include "DialogScenes.h"
#include "GraphScenes.h"
#include "ViewScenes.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/tests/support/PanelTestSupport.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/themes/DarkTheme.h"
#include "ui/themes/ModernTheme.h"
#include "ui/widgets/AboutDialog.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace
{
using namespace velk;

// Flushes every line, so that a test waiting on a pipe for "ready" is not held up by buffering.
void say(const juce::String& line)
{
    std::cout << line << std::endl;
}

// The command line's settings. The initial values are the defaults for options that were not
// given.
struct Options
{
    juce::String scene = "panel", theme = "dark", lang = "en", title = "velk-ui-gallery";
    int width = 600, height = 400;
    float scale = 1.0f;
    // An empty File means that the output was not asked for. Relative names are resolved against
    // the working directory in parse.
    juce::File snapshot, bounds;
};

// Reads the arguments as pairs of key and value and writes into o as it goes. On failure it
// returns false with error set, and o keeps what was read up to then. Scene and language names are
// not checked here; initialise and languageOf turn down unknown ones.
bool parse(const juce::StringArray& args, Options& o, juce::String& error)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const juce::String key = args[i];
        // Tested before the key is looked at, so a lone last argument is reported as lacking its
        // value even if the option is unknown.
        if (i + 1 >= args.size())
        {
            error = "missing value after " + key;
            return false;
        }
        // Steps over the value, so that the loop's own increment lands on the next key.
        const juce::String value = args[++i];
        if (key == "--scene")
            o.scene = value;
        else if (key == "--theme")
            o.theme = value;
        else if (key == "--lang")
            o.lang = value;
        else if (key == "--title")
            o.title = value;
        else if (key == "--size")
        {
            // "640x480" gives 640 and 480. Without an x, "640" is taken whole as the width and the
            // height comes from an empty string, which reads as 0 and is turned down below. Text
            // that is not a number reads as 0 as well.
            o.width = value.upToFirstOccurrenceOf("x", false, false).getIntValue();
            o.height = value.fromFirstOccurrenceOf("x", false, false).getIntValue();
            if (o.width <= 0 || o.height <= 0)
            {
                error = "bad size " + value;
                return false;
            }
        }
        else if (key == "--scale")
        {
            // The desktop's scale: every window drawn that many times larger.
            o.scale = value.getFloatValue();
            // Text that is not a number reads as 0 and so fails the lower limit.
            if (o.scale < 0.5f || o.scale > 4.0f)
            {
                error = "bad scale " + value;
                return false;
            }
        }
        else if (key == "--snapshot")
            o.snapshot = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else if (key == "--dump-bounds")
            o.bounds = juce::File::getCurrentWorkingDirectory().getChildFile(value);
        else
        {
            error = "unknown option " + key;
            return false;
        }
    }
    // Checked once after the loop, so if the option is given twice only the last theme counts.
    if (o.theme != "dark" && o.theme != "modern")
    {
        error = "unknown theme " + o.theme;
        return false;
    }
    return true;
}

// Returns false for an unknown code and leaves language as it was. The comparison is
// case-sensitive: "zh-Hans" is found, "zh-hans" is not.
bool languageOf(const juce::String& code, localization::Language& language)
{
    static const std::map<juce::String, localization::Language> codes = {
        {"en", localization::English},
        {"de", localization::German},
        {"ja", localization::Japanese},
        {"zh-Hans", localization::SimplifiedChinese},
        {"zh-Hant", localization::TraditionalChinese}};
    auto found = codes.find(code);
    if (found == codes.end())
        return false;
    language = found->second;
    return true;
}

// A sample word per language, so that every script is drawn.
juce::String sampleText(localization::Language language)
{
    switch (language)
    {
    case localization::German:
        // fromUTF8 is needed for text beyond ASCII, as the plain String constructor does not read
        // a char pointer as UTF-8.
        return juce::String::fromUTF8("Öffnen");
    case localization::Japanese:
        return juce::String::fromUTF8("日本語");
    case localization::SimplifiedChinese:
        return juce::String::fromUTF8("简体中文");
    case localization::TraditionalChinese:
        return juce::String::fromUTF8("繁體中文");
    default:
        return "Open";
    }
}

class Backdrop : public juce::Component
{
public:
    // The scene holds the focus first, so that Tab walks into its controls.
    Backdrop() { setWantsKeyboardFocus(true); }

    void paint(juce::Graphics& g) override
    {
        // Without a BaseTheme nothing is painted.
        if (auto* theme = BaseTheme::of(*this))
            theme->paintBackground(g, getWidth(), getHeight());
    }
};

// An effect panel over a chain that hosts the LV2 plug-in ZamComp.
class EffectPanelScene : public juce::Component, private audio::BaseAudioProcessor::Listener
{
public:
    EffectPanelScene(std::shared_ptr<uitest::BoundChain> c, bool preferences) : chain(std::move(c))
    {
        // The panel gets a plain pointer to the chain, which stays valid because the scene holds a
        // share in the chain for as long as the panel exists.
        panel = std::make_unique<uitest::ParameterSliderPanel>(chain.get());
        addAndMakeVisible(*panel);
        if (preferences)
        {
            panel->enablePlugInMode();
            // Put off to a later message. By then initialise has finished, so the scene has its
            // size and sits in the window.
            juce::MessageManager::callAsync([self = juce::Component::SafePointer<EffectPanelScene>(this)] {
                if (self != nullptr)
                    self->panel->showPreferences();
            });
        }
        // The cast makes the call go to BaseAudioProcessor's own addListener; the destructor
        // removes the scene through the same base.
        static_cast<audio::BaseAudioProcessor&>(*chain).addListener(this);
        // Waits for the window to be up and laid out, then prints "thumb 0 X Y DEFAULT" with the
        // default to four decimals, so that a test knows where to grab the first slider.
        juce::Timer::callAfterDelay(200, [self = juce::Component::SafePointer<EffectPanelScene>(this)] {
            if (self != nullptr)
                say("thumb 0 " + self->thumbOf(0) + " " +
                    juce::String(self->chain->getParameterDescription(0).defaultValue, 4));
        });
    }

    // Where the slider of a parameter shows its value, in scene pixels: "X Y".
    juce::String thumbOf(int index)
    {
        auto* slider = panel->sliderFor(index);
        // The thumb's position along the slider and half the slider's height give a point in the
        // slider's own coordinates, which getLocalPoint moves into the scene's. With the slider's
        // corner at (100, 40), a height of 20 and the thumb at 50, the result is "150 50". The
        // position depends on the slider's size, so this must run after layout.
        const auto at = getLocalPoint(slider, juce::Point<int>(int(slider->getPositionOfValue(slider->getValue())),
                                                               slider->getHeight() / 2));
        return juce::String(at.x) + " " + juce::String(at.y);
    }
    ~EffectPanelScene() override
    {
        // The chain is shared and can outlive the scene, so the scene must take itself off its
        // listener list. The panel goes next, while the chain it points to is still held.
        static_cast<audio::BaseAudioProcessor&>(*chain).removeListener(this);
        panel = nullptr;
    }
    void resized() override { panel->setBounds(getLocalBounds()); }

private:
    // Changes within a gesture print nothing; the value is reported once, when the gesture ends.
    void parameterChanged(int, float, const void*) override {}
    void parameterStartGesture(int index) override { say("start " + juce::String(index)); }
    void parameterEndGesture(int index) override
    {
        // Delivered after the slider has shown the value.
        juce::MessageManager::callAsync([self = juce::Component::SafePointer<EffectPanelScene>(this), index] {
            // Value and thumb position are both read when the message is handled, so the two
            // belong together.
            if (self != nullptr)
                say("end " + juce::String(index) + " " + juce::String(self->chain->getParameterValue(index), 4) +
                    " " + self->thumbOf(index));
        });
    }
    void settingsChanged() override {}
    void formatChanged(const audio::AudioFormat&, const audio::AudioFormat&) override {}

    std::shared_ptr<uitest::BoundChain> chain;
    std::unique_ptr<uitest::ParameterSliderPanel> panel;
};

// Serves both the "panel" and the "titlebar" scene, which differ only in the window around them.
class PanelScene : public Backdrop
{
public:
    explicit PanelScene(const juce::String& s) : subtitle(s) {}

    void paint(juce::Graphics& g) override
    {
        Backdrop::paint(g);
        if (auto* theme = BaseTheme::of(*this))
        {
            const juce::String title = "Tessiva";
            // The title's share of the header follows the measured text. The fraction is cut off
            // before 72 is added: a text 131.6 wide gives 131 + 72 = 203.
            theme->paintHeaderBackground(g, getWidth(), 40, int(theme->getTitleWidth(title, subtitle)) + 72, title,
                                         subtitle, juce::Colours::transparentBlack);
        }
    }

private:
    juce::String subtitle;
};

// Every control the theme draws, in its states.
class ControlsScene : public Backdrop, private juce::Button::Listener, private juce::Slider::Listener
{
public:
    explicit ControlsScene(const juce::String& word)
    {
        // Makes a button, registers the scene as its listener and stores it in owned. The returned
        // pointer lets the caller set a further state in the same statement.
        auto button = [this](const juce::String& name, const juce::String& text) {
            auto b = std::make_unique<juce::TextButton>(text);
            b->setName(name);
            b->addListener(this);
            addAndMakeVisible(*b);
            // Taken before the unique_ptr is moved away. The button itself does not move, so the
            // pointer stays good for as long as owned holds it.
            auto* raw = b.get();
            owned.push_back(std::move(b));
            return raw;
        };
        button("textButton", word);
        button("textButtonOn", "On")->setToggleState(true, juce::dontSendNotification);
        button("textButtonOn", "On")->setClickingTogglesState(true);
        // The button just made shares its name with the one before it, and owned.back() is that
        // newest button. The new name must be set before anything else is added, and resized needs
        // it to tell the two apart.
        owned.back()->setName("textButtonToggles");
        button("textButtonDisabled", "Disabled")->setEnabled(false);

        auto toggle = [this](const juce::String& name, const juce::String& text, bool on, bool enabled) {
            auto t = std::make_unique<juce::ToggleButton>(text);
            t->setName(name);
            // Set without notification and before the listener is added, so that building the
            // scene prints no "clicked" lines.
            t->setToggleState(on, juce::dontSendNotification);
            t->setEnabled(enabled);
            t->addListener(this);
            addAndMakeVisible(*t);
            owned.push_back(std::move(t));
        };
        toggle("toggleOff", word, false, true);
        toggle("toggleOn", word, true, true);
        toggle("toggleDisabled", "Disabled", true, false);
        // A toggle without text. It is found by its name alone and gets 30 pixels of width in
        // resized, not 140.
        toggle("powerOn", {}, true, true);
        toggle("powerOff", {}, false, true);

        auto slider = [this](const juce::String& name, juce::Slider::SliderStyle style) {
            auto s = std::make_unique<juce::Slider>(style, juce::Slider::NoTextBox);
            s->setName(name);
            // The range comes before the value because a slider holds its value within the range
            // it has at that moment.
            s->setRange(0.0, 1.0);
            s->setValue(0.4, juce::dontSendNotification);
            s->addListener(this);
            addAndMakeVisible(*s);
            owned.push_back(std::move(s));
        };
        slider("linearSlider", juce::Slider::LinearHorizontal);
        slider("verticalSlider", juce::Slider::LinearVertical);
        slider("rotarySlider", juce::Slider::RotaryHorizontalVerticalDrag);

        // The scene does not listen to this box, so choosing an entry prints no "value" line. Item
        // ids start at 1 because 0 means that nothing is selected.
        auto combo = std::make_unique<juce::ComboBox>("comboBox");
        combo->addItem(word, 1);
        combo->addItem("Second", 2);
        combo->setSelectedId(1, juce::dontSendNotification);
        addAndMakeVisible(*combo);
        owned.push_back(std::move(combo));

        auto label = std::make_unique<juce::Label>("label", word + ": 42 ms");
        addAndMakeVisible(*label);
        owned.push_back(std::move(label));

        // A ProgressBar keeps a reference to the double it was given and goes on reading it, so
        // these are members of the scene and not locals of the constructor.
        progressHalf = 0.5;
        progressFull = 1.0;
        auto half = std::make_unique<juce::ProgressBar>(progressHalf);
        half->setName("progressHalf");
        half->setPercentageDisplay(false);
        addAndMakeVisible(*half);
        owned.push_back(std::move(half));
        auto full = std::make_unique<juce::ProgressBar>(progressFull);
        full->setName("progressFull");
        full->setPercentageDisplay(false);
        addAndMakeVisible(*full);
        owned.push_back(std::move(full));

        auto bar = std::make_unique<juce::ScrollBar>(false);
        bar->setName("scrollBar");
        bar->setRangeLimits(0.0, 100.0);
        // The arguments are start and length, so the thumb covers 20 to 50 of the 0 to 100 set
        // above.
        bar->setCurrentRange(20.0, 30.0);
        addAndMakeVisible(*bar);
        owned.push_back(std::move(bar));

        auto group = std::make_unique<juce::GroupComponent>("group", word);
        addAndMakeVisible(*group);
        owned.push_back(std::move(group));

        // A header on its own, without a table beneath it. Column ids must not be 0. Sorting by
        // column 1 is set so that the sort mark is drawn too.
        auto header = std::make_unique<juce::TableHeaderComponent>();
        header->setName("tableHeader");
        header->addColumn("Name", 1, 120);
        header->addColumn(word, 2, 100);
        header->setSortColumnId(1, true);
        addAndMakeVisible(*header);
        owned.push_back(std::move(header));

        // Only the bar of tabs, with no pages behind it. The last argument of addTab is the
        // position at which the tab is inserted.
        auto tabs = std::make_unique<juce::TabbedButtonBar>(juce::TabbedButtonBar::TabsAtTop);
        tabs->setName("tabs");
        tabs->addTab(word, juce::Colour(0xff454954), 0);
        tabs->addTab("Second", juce::Colour(0xff454954), 1);
        addAndMakeVisible(*tabs);
        owned.push_back(std::move(tabs));
    }

    void resized() override
    {
        // Looks a control up by the name given in the constructor. A name that matches nothing is
        // passed over without a message, and controls sharing a name would all land on the same
        // spot, so a rename must be made in both places.
        auto place = [this](const juce::String& name, int x, int y, int w, int h) {
            for (auto& c : owned)
                if (c->getName() == name)
                    c->setBounds(x, y, w, h);
        };
        place("textButton", 16, 16, 110, 26);
        place("textButtonOn", 136, 16, 110, 26);
        place("textButtonToggles", 256, 16, 110, 26);
        place("textButtonDisabled", 376, 16, 110, 26);
        place("toggleOff", 16, 56, 140, 24);
        place("toggleOn", 166, 56, 140, 24);
        place("toggleDisabled", 316, 56, 140, 24);
        place("powerOn", 466, 56, 30, 24);
        place("powerOff", 506, 56, 30, 24);
        place("linearSlider", 16, 96, 240, 24);
        place("verticalSlider", 266, 96, 24, 120);
        place("rotarySlider", 306, 96, 60, 60);
        place("comboBox", 16, 136, 180, 26);
        place("label", 16, 176, 180, 24);
        place("progressHalf", 16, 216, 200, 20);
        place("progressFull", 226, 226, 200, 20);
        place("scrollBar", 16, 256, 300, 20);
        place("group", 386, 96, 190, 120);
        place("tableHeader", 16, 290, 300, 26);
        place("tabs", 330, 290, 250, 30);
    }

private:
    // Only the name is printed, not the new state of a toggle.
    void buttonClicked(juce::Button* b) override { say("clicked " + b->getName()); }
    void sliderValueChanged(juce::Slider* s) override { say("value " + s->getName() + " " + juce::String(s->getValue(), 3)); }

    std::vector<std::unique_ptr<juce::Component>> owned;
    double progressHalf = 0.0, progressFull = 0.0;
};

// Shows an empty background until show() is called. The scene does not open the menu itself;
// Gallery does so once the window has the focus.
class MenuScene : public Backdrop
{
public:
    explicit MenuScene(const juce::String& word) : text(word) {}

    void show()
    {
        juce::PopupMenu sub;
        sub.addItem(20, "Inner");
        juce::PopupMenu menu;
        menu.addItem(juce::PopupMenu::Item(text).setID(1).setTicked(true));
        juce::PopupMenu::Item play("Play");
        play.itemID = 2;
        // Only text drawn beside the item; no key is bound by it.
        play.shortcutKeyDescription = juce::String::fromUTF8("ctrl + \xe2\x90\xa3");
        menu.addItem(play);
        menu.addSeparator();
        menu.addItem(juce::PopupMenu::Item("Inactive").setID(3).setEnabled(false));
        menu.addSubMenu("More", sub);
        // The target is a single pixel, 20 to the right of and 20 below the scene's corner on the
        // screen, so the menu keeps its place relative to the window. The callback prints the
        // chosen id, 20 for the entry in the submenu, or 0 when the menu is dismissed. It captures
        // nothing and so does not depend on the scene.
        menu.showMenuAsync(juce::PopupMenu::Options()
                               .withTargetScreenArea(getScreenBounds().withSize(1, 1).translated(20, 20))
                               .withMinimumWidth(220),
                           [](int result) { say("menu " + juce::String(result)); });
        // showMenuAsync does not wait for a choice, so this line comes before the "menu N" of the
        // same menu.
        say("menu open");
    }

private:
    juce::String text;
};

class IconScene : public Backdrop, private juce::Button::Listener, private IconButton::DropDownListener
{
public:
    explicit IconScene(const juce::String& word)
    {
        // Makes one button and returns a plain pointer for the few that need more set. The
        // button's text starts empty; the name serves the output and the widths in resized.
        auto add = [this](const juce::String& name, const char* image, juce::uint32 flags) {
            auto b = std::make_unique<IconButton>(name, juce::String());
            b->setIcon(images::create(image));
            b->setStyleFlags(flags);
            b->addListener(this);
            b->setDropDownListener(this);
            addAndMakeVisible(*b);
            auto* raw = b.get();
            buttons.push_back(std::move(b));
            return raw;
        };
        add("play", "Play", IconButton::iconStyle);
        add("caption", "Cog", IconButton::iconStyle | IconButton::textStyle)->setButtonText(word);
        add("plain", "Stop", IconButton::iconStyle | IconButton::noBackgroundStyle);
        add("dropDown", "ZoomIn", IconButton::iconStyle | IconButton::dropDownStyle);
        auto* red = add("red", "Trash", IconButton::iconStyle | IconButton::noBackgroundStyle);
        // Set on this one button, so the others keep the theme's colour.
        red->setColour(juce::TextButton::textColourOffId, juce::Colours::red);
        add("disabled", "Play", IconButton::iconStyle | IconButton::dropDownStyle)->setEnabled(false);
    }

    void resized() override
    {
        int x = 16;
        for (auto& b : buttons)
        {
            // Widths go by name, with a gap of 12 after each button. The row therefore starts at
            // 16 for "play", 68 for "caption", 200 for "plain", 252 for "dropDown", 328 for "red"
            // and 380 for "disabled". A button added in the constructor joins the row with a width
            // of 40.
            const int w = b->getName() == "caption" ? 120 : (b->getName() == "dropDown" || b->getName() == "disabled") ? 64 : 40;
            b->setBounds(x, 16, w, 32);
            x += w + 12;
        }
    }

private:
    void buttonClicked(juce::Button* b) override { say("clicked " + b->getName()); }
    void dropDownButtonClicked(juce::Button* b) override { say("dropdown " + b->getName()); }

    std::vector<std::unique_ptr<IconButton>> buttons;
};

// Every built-in image, recoloured white, with its name.
class ImagesScene : public Backdrop
{
public:
    void paint(juce::Graphics& g) override
    {
        Backdrop::paint(g);
        auto* theme = BaseTheme::of(*this);
        if (theme == nullptr)
            return;
        // A width of 600 gives 7 columns. The lower limit of 1 keeps the divisions below from
        // dividing by zero in a window narrower than one cell.
        const int cell = 80, columns = std::max(1, getWidth() / cell);
        // Counts cells through both loops, so the second forms carry on in the cell after the last
        // named image.
        int i = 0;
        g.setFont(juce::Font(11.0f));
        for (auto name : images::getNames())
        {
            // Cells fill row by row: with 7 columns, cell 9 is in column 2 of row 1, at x 160 and
            // y 56. The image is 24 wide and starts 28 in, which centres it in the 80 of the cell.
            const int x = (i % columns) * cell, y = (i / columns) * 56;
            theme->drawBuiltInImage(g, std::string(name), juce::Colours::white,
                                    juce::Rectangle<float>(float(x + 28), float(y + 6), 24.0f, 24.0f));
            g.setColour(juce::Colours::white);
            g.drawFittedText(juce::String(std::string(name)), x + 2, y + 34, cell - 4, 16, juce::Justification::centred, 1);
            ++i;
        }
        // Second forms, after the named images.
        for (auto name : images::getNames())
            for (int v = 1; v < images::getVariantCount(name); ++v)
                if (auto d = images::create(name, v))
                {
                    // The inner loop starts at 1, so a name with a single form adds no cell here.
                    const int x = (i % columns) * cell, y = (i / columns) * 56;
                    // Done by hand because these forms are not drawn through the theme's call,
                    // which takes the colour. Only parts that are exactly black turn white.
                    d->replaceColour(juce::Colours::black, juce::Colours::white);
                    d->drawWithin(g, juce::Rectangle<float>(float(x + 28), float(y + 6), 24.0f, 24.0f),
                                  juce::RectanglePlacement::centred, 1.0f);
                    g.setColour(juce::Colours::white);
                    g.drawFittedText(juce::String(std::string(name)) + " 2", x + 2, y + 34, cell - 4, 16,
                                     juce::Justification::centred, 1);
                    ++i;
                }
    }
};

class GalleryWindow : public juce::DocumentWindow
{
public:
    // With ownTitleBar JUCE draws the title bar and all its buttons through the theme; otherwise
    // the window system supplies the bar and the window asks for no buttons of its own. Only the
    // "titlebar" scene passes true.
    GalleryWindow(const juce::String& title, bool ownTitleBar)
        : juce::DocumentWindow(title, juce::Colour(0xff454954),
                               ownTitleBar ? juce::DocumentWindow::allButtons : 0, true)
    {
        setUsingNativeTitleBar(!ownTitleBar);
    }
    // Does not delete the window; Gallery's shutdown does that.
    void closeButtonPressed() override
    {
        say("close");
        velk::stopMessageLoop();
    }
};

class AboutWindow : public juce::DialogWindow
{
public:
    // The first true makes Escape act like the close button, the second puts the window on the
    // desktop.
    explicit AboutWindow(const juce::String& title) : juce::DialogWindow(title, juce::Colour(0xff454954), true, true)
    {
        setUsingNativeTitleBar(true);
    }
    // Only hides the window, so the gallery goes on running and the hiding can be seen in the
    // output.
    void closeButtonPressed() override { setVisible(false); }
    void visibilityChanged() override
    {
        // Showing the window also arrives here and prints nothing.
        if (!isVisible())
            say("hidden");
    }
};

// Writes a JSON object that maps each component name to [x, y, width, height] in the window's
// coordinates. Unnamed components are left out but their children are still visited, and hidden
// ones are listed like the rest. Names are the keys, so of several components with one name the
// last visited remains.
void dumpBounds(juce::Component& window, const juce::File& file)
{
    juce::DynamicObject::Ptr all(new juce::DynamicObject());
    // A std::function because the lambda has to call itself. Capturing by reference is enough, as
    // it runs only within this call.
    std::function<void(juce::Component&)> walk = [&](juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            if (child->getName().isNotEmpty())
            {
                // Converted to the window and not just to the parent, so that entries at different
                // depths can be compared directly.
                const auto r = window.getLocalArea(child, child->getLocalBounds());
                all->setProperty(child->getName(), juce::Array<juce::var>{r.getX(), r.getY(), r.getWidth(), r.getHeight()});
            }
            walk(*child);
        }
    };
    walk(window);
    file.replaceWithText(juce::JSON::toString(juce::var(all.get())));
}

// A JUCE application, so that JUCE sets up X for threads and keeps X errors
// (atoms a missing window manager would own) from ending the program.
class Gallery : public juce::JUCEApplication, private juce::FocusChangeListener
{
public:
    const juce::String getApplicationName() override { return "velk-ui-gallery"; }
    const juce::String getApplicationVersion() override { return "1"; }
    // Lets several galleries run side by side.
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        juce::String error;
        localization::Language language = localization::English;
        // languageOf runs only if parse succeeded. An error still empty in the branch below
        // therefore means that the language was unknown, and the message is chosen by that.
        if (!parse(getCommandLineParameterArray(), options, error) || !languageOf(options.lang, language))
        {
            std::cerr << "velk-ui-gallery: " << (error.isNotEmpty() ? error : "unknown language " + options.lang)
                      << std::endl;
            // 2 stands for a command line that cannot be used, here and for an unknown scene; 3
            // further down means that the effect chain could not be made. quit() only asks the
            // program to end, so the return has to follow. At this point there is neither a theme
            // nor a window.
            setApplicationReturnValue(2);
            quit();
            return;
        }
        // Registered before the window exists, so that its first focus is noticed.
        juce::Desktop::getInstance().addFocusChangeListener(this);
        // Set before any window is made, so that the window comes up at this scale.
        juce::Desktop::getInstance().setGlobalScaleFactor(options.scale);
        if (options.theme == "modern")
            theme = std::make_unique<ModernTheme>(language);
        else
            theme = std::make_unique<DarkTheme>(language);
        // Comes before the components are built, so that they find the theme from the start. JUCE
        // does not take ownership, so the theme must outlive them; shutdown sees to that.
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
        const auto word = sampleText(language);

        if (options.scene == "about")
        {
            auto about = std::make_unique<AboutDialog>("7.0.0");
            about->getTitleLabel().setText("Tessiva", juce::dontSendNotification);
            auto w = std::make_unique<AboutWindow>(options.title);
            // The window takes over the box and fits itself to the box's size. The --size option
            // has no effect on this scene.
            w->setContentOwned(about.release(), true);
            window = std::move(w);
        }
        else
        {
            std::unique_ptr<juce::Component> content;
            if (options.scene == "panel" || options.scene == "titlebar")
                content = std::make_unique<PanelScene>(options.theme == "modern" ? "Modern theme" : "Dark theme");
            else if (options.scene == "controls")
                content = std::make_unique<ControlsScene>(word);
            else if (options.scene == "menu")
            {
                auto m = std::make_unique<MenuScene>(word);
                // Kept beside the owning pointer because globalFocusChanged has to call show() on
                // it later. The window owns the scene.
                menuScene = m.get();
                content = std::move(m);
            }
            else if (options.scene == "iconbuttons")
                content = std::make_unique<IconScene>(word);
            else if (options.scene == "images")
                content = std::make_unique<ImagesScene>();
            else if (options.scene == "effectpanel" || options.scene == "effectpreferences")
            {
                std::string reason;
                auto chain = uitest::makeZamCompChain(reason);
                // The text in reason goes to standard error. The separate return value lets a test
                // tell this failure from a wrong command line.
                if (chain == nullptr)
                {
                    std::cerr << "velk-ui-gallery: " << reason << std::endl;
                    setApplicationReturnValue(3);
                    quit();
                    return;
                }
                content = std::make_unique<EffectPanelScene>(chain, options.scene == "effectpreferences");
            }
            else if (auto graph = gallery::makeGraphScene(options.scene))
                content = std::move(graph);
            else if (auto view = gallery::makeViewScene(options.scene))
                content = std::move(view);
            else if (auto dialog = gallery::makeDialogScene(options.scene))
                content = std::move(dialog);
            else
            {
                // Reached only when the names above did not match and the graph, view and dialog
                // factories each returned null.
                std::cerr << "velk-ui-gallery: unknown scene " << options.scene << std::endl;
                setApplicationReturnValue(2);
                quit();
                return;
            }
            // The size must be set before the content is handed over: the true in setContentOwned
            // makes the window fit itself around it. So 600x400 is the size of the scene, without
            // the title bar.
            content->setSize(options.width, options.height);
            auto w = std::make_unique<GalleryWindow>(options.title, options.scene == "titlebar");
            w->setContentOwned(content.release(), true);
            window = std::move(w);
        }
        // A component does not own its key listeners, so the object is kept in a member and
        // released only after the window.
        markers = std::make_unique<uitest::MarkerKeys>();
        window->addKeyListener(markers.get());
        // A fixed corner of the screen, so that a test can work out where to click.
        window->setTopLeftPosition(0, 0);
        window->setVisible(true);
        // The menu opens once the window has the focus (see globalFocusChanged).
        if (options.bounds != juce::File())
            dumpBounds(*window, options.bounds);
        // The delay lets the window appear and settle first. The application object outlives the
        // timer's wait, and writeSnapshot itself checks that there still is a window.
        if (options.snapshot != juce::File())
            juce::Timer::callAfterDelay(300, [this] { writeSnapshot(); });
        // Printed after the bounds file has been dealt with but before the snapshot is taken,
        // which prints its own line.
        say("ready");
    }

    // Called for focus changes anywhere in the program, with null when no component has the focus
    // any more.
    void globalFocusChanged(juce::Component* focused) override
    {
        // The menu opens once, when the focus first arrives inside the gallery's window. Focus in
        // another top-level window does not count, and menuShown keeps later changes from opening
        // it again.
        if (menuScene != nullptr && !menuShown && focused != nullptr && focused->getTopLevelComponent() == window.get())
        {
            menuShown = true;
            // After the framework's own move of the focused window, whose
            // configure event closes the menus of a window with a title bar.
            juce::Timer::callAfterDelay(300, [scene = juce::Component::SafePointer<MenuScene>(menuScene)] {
                // The window and its scene may be gone by the end of the 300 ms.
                if (scene != nullptr)
                    scene->show();
            });
        }
        // When the window itself takes the focus, the scene takes it over,
        // so that Tab walks into its controls.
        if (focused != nullptr && focused == window.get())
            if (auto* content = window->getContentComponent(); content != nullptr && content->getWantsKeyboardFocus())
                juce::MessageManager::callAsync([content = juce::Component::SafePointer<juce::Component>(content)] {
                    // Taken in a later message and not while the listeners are still being told of
                    // the present change.
                    if (content != nullptr)
                        content->grabKeyboardFocus();
                });
        // Unnamed components are passed over. The window's name is its title, so the window taking
        // the focus prints a line too.
        if (focused != nullptr && focused->getName().isNotEmpty())
            say("focus " + focused->getName());
    }

    void shutdown() override
    {
        // The order matters. First the listener goes, so that closing the window cannot call back
        // into globalFocusChanged. The window goes before the markers registered with it and
        // before the theme its components draw with. The default is reset before the theme is
        // deleted, so that JUCE keeps no pointer to it. After a failed start the pointers are
        // simply null.
        juce::Desktop::getInstance().removeFocusChangeListener(this);
        window = nullptr;
        markers = nullptr;
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        theme = nullptr;
    }

    // Ends the program in the same way as the window's close button.
    void systemRequestedQuit() override { velk::stopMessageLoop(); }

private:
    void writeSnapshot()
    {
        // The timer may fire after shutdown has removed the window.
        if (window == nullptr)
            return;
        // Draws the window's component into an image rather than copying the screen. A title bar
        // from the window system and separate windows such as an open menu are not in it.
        auto image = window->createComponentSnapshot(window->getLocalBounds(), true);
        // FileOutputStream continues at the end of an existing file, so an old picture has to go
        // first.
        options.snapshot.deleteFile();
        juce::FileOutputStream out(options.snapshot);
        juce::PNGImageFormat png;
        if (!out.openedOk() || !png.writeImageToStream(image, out))
            std::cerr << "velk-ui-gallery: cannot write " << options.snapshot.getFullPathName() << std::endl;
        // Done before the line below is printed, so that a test which opens the file on reading it
        // finds the data written.
        out.flush();
        say("snapshot");
    }

    Options options;
    std::unique_ptr<BaseTheme> theme;
    std::unique_ptr<uitest::MarkerKeys> markers;
    // Null for scenes other than "menu"; otherwise it points into the window's content.
    MenuScene* menuScene = nullptr;
    bool menuShown = false;
    // Typed as the base shared by GalleryWindow and AboutWindow, which already offers the content,
    // key listener and position calls used here.
    std::unique_ptr<juce::ResizableWindow> window;
};
} // namespace

// Supplies the program's entry point, which creates a Gallery, calls initialise, runs the message
// loop and calls shutdown at the end.
START_JUCE_APPLICATION(Gallery)

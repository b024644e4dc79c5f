#pragma once
// The frame every panel gallery program shares: the dark theme, one scene in
// a test window at the top left, "ready" once the scene has said what the
// window tests need, and the window released before the theme.

#include "core/audio/BaseAudioProcessor.h"
#include "GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace velk::uitest
{
// One line to the driving test, flushed at once; from any thread.
void say(const juce::String& line);

// "WORD NAME X Y W H": the component's bounds in the scene's coordinates.
void tellBounds(const juce::Component& scene, const juce::String& word, const juce::String& name,
                const juce::Component& component);

// "content X Y": where the shown scene lies in its window.
void tellOffset(const juce::Component& scene);

// "value I V" for every parameter change the processor hears; given two
// words, also "START I" and "END I" as a gesture on parameter I opens and
// closes.
class ParameterReporter : public audio::BaseAudioProcessor::Listener
{
public:
    ParameterReporter() = default;
    ParameterReporter(juce::String startWord, juce::String endWord);
    void parameterChanged(int index, float value, const void*) override;
    void parameterStartGesture(int index) override;
    void parameterEndGesture(int index) override;
    void settingsChanged() override {}
    void formatChanged(const audio::AudioFormat&, const audio::AudioFormat&) override {}

private:
    juce::String start, end;
};

// "--name value" pairs and bare "--flag"s of the command line.
class GalleryArguments
{
public:
    explicit GalleryArguments(const juce::StringArray& arguments);
    juce::String get(const juce::String& name, const juce::String& fallback = {}) const;
    int getInt(const juce::String& name, int fallback) const;
    bool has(const juce::String& flag) const;
    // "--name WxH" as a width and a height; the fallback when not given.
    juce::Point<int> getSize(const juce::String& name, juce::Point<int> fallback) const;
    // Every name given, in order.
    const juce::StringArray& getNames() const { return names; }

private:
    juce::StringPairArray values;
    juce::StringArray flags, names;
};

class GalleryApplication : public juce::JUCEApplication
{
public:
    explicit GalleryApplication(juce::String programName);

    const juce::String getApplicationName() override { return name; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String&) final;
    void shutdown() final;
    void systemRequestedQuit() override;

protected:
    // Builds the scene with the theme in place; null ends the program.
    virtual std::unique_ptr<juce::Component> createScene(const GalleryArguments& arguments) = 0;
    // Whether the dark theme is the default look for this run.
    virtual bool wantsTheme(const GalleryArguments& arguments) { (void)arguments; return true; }
    // The window the scene goes into (a test window of windowColour).
    virtual std::unique_ptr<TestWindow> createWindow(const juce::String& title);
    // Readies the window holding the scene, before it shows.
    virtual void prepareWindow(TestWindow& window, juce::Component& scene) { (void)window; (void)scene; }
    // Says what the window tests need of the shown scene; "ready" follows.
    virtual void announce(juce::Component& scene) { (void)scene; }
    // Stops what runs beside the scene, before the window goes.
    virtual void stop() {}
    // Frees what the scene used, after the window and the theme are gone.
    virtual void release() {}
    // Announce after the message loop's first turn (layouts done in posts).
    bool announceLater = false;
    // The test window's background; unset, its usual one.
    std::optional<juce::Colour> windowColour;
    // The program says "ready" itself (once a first render shows, say).
    bool saysReadyItself = false;

    // For createScene: says why on the error stream, ends with status 2.
    std::unique_ptr<juce::Component> refuse(const juce::String& reason);

private:
    juce::String name;
    std::unique_ptr<DarkTheme> theme;
    std::unique_ptr<TestWindow> window;
};
} // namespace velk::uitest

/*
 * Takes a gallery program from its command line to its end: it picks the theme, builds one scene,
 * shows it in a window and prints lines that a driving test reads. The parsed arguments go into
 * createScene, and what the shown scene has to tell goes through announce into say. Subclasses
 * fill in the virtual steps, while initialise and shutdown fix their order.
 */
#include "GalleryApplication.h"

#include "core/AsyncNotifications.h"

#include <iostream>
#include <mutex>

namespace velk::uitest
{
void say(const juce::String& line)
{
    // The lock keeps a line and its newline together when two threads report at once; endl
    // flushes, so a test polling the redirected output does not wait for a full buffer.
    static std::mutex lines;
    const std::lock_guard<std::mutex> lock(lines);
    std::cout << line << std::endl;
}

void tellBounds(const juce::Component& scene, const juce::String& word, const juce::String& name,
                const juce::Component& component)
{
    // A component at (10, 20) in a panel at (100, 50) of the scene is told as 110 70.
    const auto r = scene.getLocalArea(&component, component.getLocalBounds());
    say(word + " " + name + " " + juce::String(r.getX()) + " " + juce::String(r.getY()) + " " +
        juce::String(r.getWidth()) + " " + juce::String(r.getHeight()));
}

void tellOffset(const juce::Component& scene)
{
    const auto offset = scene.getScreenPosition() - scene.getTopLevelComponent()->getScreenPosition();
    say("content " + juce::String(offset.x) + " " + juce::String(offset.y));
}

ParameterReporter::ParameterReporter(juce::String startWord, juce::String endWord)
    : start(std::move(startWord)), end(std::move(endWord))
{
}

void ParameterReporter::parameterChanged(int index, float value, const void*)
{
    say("value " + juce::String(index) + " " + juce::String(value, 4));
}

void ParameterReporter::parameterStartGesture(int index)
{
    if (start.isNotEmpty())
        say(start + " " + juce::String(index));
}

void ParameterReporter::parameterEndGesture(int index)
{
    if (end.isNotEmpty())
        say(end + " " + juce::String(index));
}

GalleryArguments::GalleryArguments(const juce::StringArray& arguments)
{
    for (int i = 0; i < arguments.size(); ++i)
    {
        if (!arguments[i].startsWith("--"))
            continue;
        names.add(arguments[i]);
        // From "--size 640x480 --wide" come one value and one flag. Only a leading "--" marks a
        // name, so "-5" can be a value.
        if (i + 1 < arguments.size() && !arguments[i + 1].startsWith("--"))
        {
            values.set(arguments[i], arguments[i + 1]);
            ++i;
        }
        else
            flags.add(arguments[i]);
    }
}

juce::String GalleryArguments::get(const juce::String& name, const juce::String& fallback) const
{
    return values.containsKey(name) ? values[name] : fallback;
}

int GalleryArguments::getInt(const juce::String& name, int fallback) const
{
    // Text that is no number reads as 0; the fallback stands in only for a missing value.
    return values.containsKey(name) ? values[name].getIntValue() : fallback;
}

bool GalleryArguments::has(const juce::String& flag) const
{
    // A name followed by a value is no flag: "--wide 1" leaves this false for "--wide".
    return flags.contains(flag);
}

juce::Point<int> GalleryArguments::getSize(const juce::String& name, juce::Point<int> fallback) const
{
    if (!values.containsKey(name))
        return fallback;
    const auto text = values[name];
    return {text.upToFirstOccurrenceOf("x", false, false).getIntValue(),
            text.fromFirstOccurrenceOf("x", false, false).getIntValue()};
}

GalleryApplication::GalleryApplication(juce::String programName) : name(std::move(programName)) {}

void GalleryApplication::initialise(const juce::String&)
{
    startPendingEventWake();
    const GalleryArguments arguments(getCommandLineParameterArray());
    if (wantsTheme(arguments))
    {
        // Set before createScene, so that components find the theme while they are being built.
        theme = std::make_unique<DarkTheme>(localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
    }
    auto content = createScene(arguments);
    if (content == nullptr)
    {
        velk::stopMessageLoop();
        return;
    }
    // Taken before release() hands the scene to the window, which owns and deletes it from then
    // on.
    auto* scene = content.get();
    window = createWindow(arguments.get("--title", name));
    window->setContentOwned(content.release(), true);
    window->setTopLeftPosition(0, 0);
    prepareWindow(*window, *scene);
    window->setVisible(true);
    // saysReadyItself is read after announce has run, so announce may still set it.
    const auto tell = [this, scene] {
        announce(*scene);
        if (!saysReadyItself)
            say("ready");
    };
    if (announceLater)
        juce::MessageManager::callAsync(tell);
    else
        tell();
}

std::unique_ptr<TestWindow> GalleryApplication::createWindow(const juce::String& title)
{
    if (windowColour.has_value())
        return std::make_unique<TestWindow>(title, *windowColour);
    return std::make_unique<TestWindow>(title);
}

std::unique_ptr<juce::Component> GalleryApplication::refuse(const juce::String& reason)
{
    std::cerr << name << ": " << reason << std::endl;
    // The null below makes initialise stop the message loop; this status is what the program then
    // ends with.
    setApplicationReturnValue(2);
    return nullptr;
}

void GalleryApplication::shutdown()
{
    stop();
    window = nullptr;
    // The default look is cleared while the theme still exists, and the window's components are
    // gone by now.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    theme = nullptr;
    release();
}

void GalleryApplication::systemRequestedQuit()
{
    velk::stopMessageLoop();
}
} // namespace velk::uitest

// velk-updategallery: a test window laid out as the top of the main window (a
// toolbar strip 44 high, the update banner 28 high while an update is offered,
// the content below) for tests that drive the update banner with real input.
//
//   velk-updategallery --title T --settings FILE --server URL [--version 7.2.1]
//                      [--check 1|0] [--modified 1] [--size WxH]
//
// The settings file holds "UPDATE-PUBLIC-KEY" and "UPDATE-FILES" as the tests
// prepare them. Standard output, one line each: "ready"; "available V" when
// the banner is shown; "banner TEXT" whenever its text changes; "dismissed";
// "documents" when the quit path asks the documents (with --modified 1 a
// question about the unsaved document follows, "documents agreed" or
// "documents refused"); "quit" when the application is asked to end.

#include "core/AsyncNotifications.h"
#include "GalleryApplication.h"
#include "workspace/UpdateNotifier.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

namespace
{
using namespace velk;

using uitest::say;

struct Options
{
    std::map<juce::String, juce::String> values{{"--title", "velk-updategallery"}, {"--size", "1024x300"},
                                                {"--version", "7.2.1"}, {"--check", "1"}};
    juce::String get(const juce::String& key) const
    {
        auto f = values.find(key);
        return f == values.end() ? juce::String() : f->second;
    }
    bool flag(const juce::String& key) const { return get(key) == "1"; }
};

class Strip : public juce::Component
{
public:
    explicit Strip(juce::Colour c) : colour(c) {}
    void paint(juce::Graphics& g) override { g.fillAll(colour); }
    juce::Colour colour;
};

class Scene : public juce::Component,
              public UpdateNotificationComponent::Listener,
              public UpdateNotificationComponent::QuitHandler,
              private juce::Timer
{
public:
    Scene(const Options& o, juce::PropertiesFile& settings)
        : options(o), toolbar(juce::Colour(0xff454954)), content(juce::Colour(0xff393c46)),
          notifier(UpdateNotificationComponent::feedAddressFromSettings(settings, "Tessiva", o.get("--version")),
                   "Tessiva", o.get("--version"), settings)
    {
        toolbar.setName("toolbar");
        content.setName("content");
        notifier.setName("banner");
        addAndMakeVisible(toolbar);
        addAndMakeVisible(content);
        addChildComponent(notifier);
        notifier.addListener(this);
        notifier.setQuitHandler(this);
        if (options.flag("--check"))
            notifier.startUpdateCheck();
        startTimer(10);
    }
    ~Scene() override { notifier.removeListener(this); }

    void resized() override
    {
        toolbar.setBounds(0, 0, getWidth(), 44);
        const int bannerHeight = notifier.isVisible() ? 28 : 0;
        notifier.setBounds(0, 44, getWidth(), bannerHeight);
        content.setBounds(0, 44 + bannerHeight, getWidth(), getHeight() - 44 - bannerHeight);
    }

    void updateAvailable(UpdateNotificationComponent* n) override
    {
        n->setVisible(true);
        resized();
        say("available " + n->getNewestVersion());
    }
    void updateNotificationDismissed(UpdateNotificationComponent* n) override
    {
        n->setVisible(false);
        resized();
        say("dismissed");
    }

    bool askDocumentsToClose() override
    {
        say("documents");
        if (!options.flag("--modified"))
            return true;
        const int answer = juce::AlertWindow::showYesNoCancelBox(
            juce::MessageBoxIconType::QuestionIcon, "Unsaved Changes",
            "Do you want to save the changes to Take 1.wav before closing?", "Save", "Discard", "Cancel", nullptr,
            nullptr);
        say(answer == 0 ? "documents refused" : "documents agreed");
        return answer != 0;
    }

    void quitApplication() override
    {
        say("quit");
        velk::stopMessageLoop();
    }

private:
    void timerCallback() override
    {
        if (!notifier.isVisible())
            return;
        const auto text = notifier.getBannerText();
        if (text != lastText)
            say("banner " + text);
        lastText = text;
    }

    const Options& options;
    Strip toolbar, content;
    UpdateNotificationComponent notifier;
    juce::String lastText;
};

class Gallery : public velk::uitest::GalleryApplication
{
public:
    Gallery() : GalleryApplication("velk-updategallery") { windowColour = juce::Colour(0xff393c46); }

private:
    std::unique_ptr<juce::Component> createScene(const velk::uitest::GalleryArguments&) override
    {
        const auto args = getCommandLineParameterArray();
        for (int i = 0; i + 1 < args.size(); i += 2)
            options.values[args[i]] = args[i + 1];
        if (args.size() % 2 != 0 || options.get("--settings").isEmpty() || options.get("--server").isEmpty())
            return refuse("--settings and --server are needed");

        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        settings = std::make_unique<juce::PropertiesFile>(juce::File(options.get("--settings")), o);
        settings->setValue(UpdateNotificationComponent::serverSetting, options.get("--server"));

        const auto size = options.get("--size");
        auto scene = std::make_unique<Scene>(options, *settings);
        scene->setSize(size.upToFirstOccurrenceOf("x", false, false).getIntValue(),
                       size.fromFirstOccurrenceOf("x", false, false).getIntValue());
        return scene;
    }

    void release() override
    {
        if (settings != nullptr)
            settings->saveIfNeeded();
        settings = nullptr;
    }

    Options options;
    std::unique_ptr<juce::PropertiesFile> settings;
};
} // namespace

START_JUCE_APPLICATION(Gallery)

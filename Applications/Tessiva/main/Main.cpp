// The editor's process entry: the application with its wave editor and
// multitrack session views.
//
// For the tests that drive the built program: with VELK_COMPONENT_DUMP
// naming a file, the program rewrites it twice a second with one line per
// named, showing component of its windows ("name x y w h", screen
// coordinates), so that a test can see which tabs and controls are on screen,
// and one line per entry of the main window's menus as they would open now
// ("menu File > Recent Files" with empty bounds).

#include "Applications/Tessiva/TessivaApplication.h"
#include "captions/CaptionParts.h"
#include "effects/more/MoreEffects.h"
#include "multitrack/views/SessionDocumentView.h"
#include "multitrack/views/CdProjectView.h"
#include "waveeditor/ClipViewParts.h"
#include "wizards/WizardParts.h"

#include <cstdlib>
#include <memory>

namespace
{
class ComponentDump : private juce::Timer
{
public:
    explicit ComponentDump(juce::File target) : file(std::move(target)) { startTimer(500); }
    ~ComponentDump() override { stopTimer(); }

private:
    void timerCallback() override
    {
        juce::String text;
        std::function<void(juce::Component&)> walk = [&](juce::Component& c) {
            if (!c.isShowing())
                return;
            if (c.getName().isNotEmpty())
            {
                const auto r = c.getScreenBounds();
                text << c.getName().replaceCharacter('\n', ' ') << '\t' << r.getX() << ' ' << r.getY() << ' '
                     << r.getWidth() << ' ' << r.getHeight() << '\n';
            }
            for (auto* child : c.getChildren())
                walk(*child);
        };
        std::function<void(const juce::PopupMenu&, const juce::String&)> entries = [&](const juce::PopupMenu& menu,
                                                                                        const juce::String& path) {
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            {
                const auto& item = it.getItem();
                if (item.text.isEmpty())
                    continue;
                const auto name = path + " > " + item.text.replaceCharacter('\n', ' ');
                text << name << (item.isEnabled ? "" : " (disabled)") << "\t0 0 0 0\n";
                if (item.subMenu != nullptr)
                    entries(*item.subMenu, name);
            }
        };
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            walk(*desktop.getComponent(i));
            auto* window = dynamic_cast<juce::DocumentWindow*>(desktop.getComponent(i));
            auto* bar = window != nullptr ? dynamic_cast<juce::MenuBarComponent*>(window->getMenuBarComponent()) : nullptr;
            if (auto* model = bar != nullptr ? bar->getModel() : nullptr)
            {
                const auto names = model->getMenuBarNames();
                for (int m = 0; m < names.size(); ++m)
                    entries(model->getMenuForIndex(m, names[m]), "menu " + names[m]);
            }
        }
        // Written beside and renamed, so that a reader never sees half of it.
        const auto partial = file.getSiblingFile(file.getFileName() + ".part");
        if (partial.replaceWithText(text))
            partial.moveFileTo(file);
    }

    juce::File file;
};

class TessivaProgram : public velk::TessivaApplication
{
public:
    TessivaProgram()
    {
        // The effects above the wave editor, before any factory is made.
        velk::audio::registerMoreEffects();
        velk::installClipViewParts(velk::getShellParts());
        velk::installCaptionParts(velk::getShellParts());
        velk::installSessionViewParts(velk::getDocumentParts());
        velk::installCdProjectParts(velk::getShellParts(), &formats);
        velk::installCdImportParts(velk::getDocumentParts());
        velk::installWizardParts(velk::getShellParts());
    }

    void initialise(const juce::String& commandLine) override
    {
        velk::TessivaApplication::initialise(commandLine);
        if (const char* path = std::getenv("VELK_COMPONENT_DUMP"); path != nullptr && *path == '/')
            dump = std::make_unique<ComponentDump>(juce::File(juce::String::fromUTF8(path)));
    }

    void shutdown() override
    {
        dump.reset();
        velk::TessivaApplication::shutdown();
    }

private:
    std::unique_ptr<ComponentDump> dump;
};
} // namespace

START_JUCE_APPLICATION(TessivaProgram)

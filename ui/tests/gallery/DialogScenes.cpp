/*
 * Builds the gallery's dialog and small widget scenes by name and turns what they report into
 * lines on standard output, so that a test driving the window from outside can follow what
 * happened. makeDialogScene picks a class for the name; the scene then fills itself with fixed
 * sample data in its constructor and lays itself out when the caller gives it a size. Scenes that
 * report events register themselves as listeners and print from the callbacks. Delayed work that
 * touches a scene holds it by SafePointer, so a scene deleted in the meantime is left alone.
 */
#include "DialogScenes.h"

#include "core/ChangeManager.h"
#include "core/PropertyRepresentations.h"
#include "ui/properties/PathListEditor.h"
#include "ui/properties/TabbedPropertyEditor.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/GaugeComponent.h"
#include "ui/widgets/OptionGroupComponent.h"
#include "ui/widgets/UndoRedoSelection.h"
#include "ui/widgets/VelkQuavixAboutDialog.h"
#include "ui/widgets/Wizard.h"

#include <iostream>

namespace velk::gallery
{
namespace
{
// std::endl flushes, so a reader at the other end of a pipe gets each line at once and not when a
// buffer fills.
void say(const juce::String& line)
{
    std::cout << line << std::endl;
}

class Backdrop : public juce::Component
{
public:
    void paint(juce::Graphics& g) override
    {
        // Without a BaseTheme the component paints nothing.
        if (auto* theme = BaseTheme::of(*this))
            theme->paintBackground(g, getWidth(), getHeight());
    }
};

// A document whose content is one number, edited five times.
class CountingDocument : public ChangeManager
{
public:
    CountingDocument()
    {
        for (const char* name : {"Cut", "Mute", "Delete", "Normalize", "Fade out"})
        {
            // The value moves between initChange and commitChange, one named change per round.
            // "Cut" covers the step from 0 to 1 and "Fade out" the one from 4 to 5, so the scene
            // starts at 5.
            initChange(true, name);
            ++value;
            commitChange();
        }
    }
    // The whole content is the int. The setter below reads an int back, so the two must keep to
    // the same type.
    Variant getContentAsVariant() override { return Variant(value); }
    void setContentFromVariant(const Variant& v) override { value = v.get<int>(); }
    int value = 0;
};

// Undo and redo buttons with drop-downs that open the history picker; prints
// "value N" after each pick.
class UndoPickerScene : public BaseDocumentView, private IconButton::DropDownListener
{
public:
    UndoPickerScene()
    {
        for (auto* b : {&undoButton, &redoButton})
        {
            b->setStyleFlags(IconButton::iconStyle | IconButton::dropDownStyle);
            b->setDropDownListener(this);
            addAndMakeVisible(*b);
        }
        undoButton.setIcon(images::create("Back"));
        redoButton.setIcon(images::create("Forward"));
    }
    bool saveToDefault() override { return false; }
    void paint(juce::Graphics& g) override
    {
        if (auto* theme = BaseTheme::of(*this))
            theme->paintBackground(g, getWidth(), getHeight());
    }
    void resized() override
    {
        undoButton.setBounds(16, 16, 64, 32);
        redoButton.setBounds(88, 16, 64, 32);
    }

private:
    // The picker opens from a later message, after the button's own click handling has returned.
    // Capturing b as a plain pointer is enough because both buttons are members of the scene:
    // while self is valid, so is b.
    void dropDownButtonClicked(juce::Button* b) override
    {
        juce::MessageManager::callAsync([self = juce::Component::SafePointer<UndoPickerScene>(this), b] {
            if (self == nullptr)
                return;
            // Any button other than undoButton counts as redo.
            self->showUndoRedoSelection(b, self->document,
                                        b == &self->undoButton ? UndoRedoMode::undo : UndoRedoMode::redo);
            // Printed when showUndoRedoSelection has returned, with the value as it then stands;
            // it is still 5 if nothing was changed.
            say("value " + juce::String(self->document.value));
        });
    }

    CountingDocument document;
    IconButton undoButton {"undo", "Undo"}, redoButton {"redo", "Redo"};
};

// Two settings pages in tabs; prints "apply" with the changed ids.
class TabbedScene : public juce::Component, private TabbedPropertyEditor::Listener
{
public:
    TabbedScene()
    {
        // The ids tie a value to its editor: 1, 2 and 10 appear again in the representations below
        // and in the "apply" line. They differ between the pages because the dialog collects the
        // changed ids of all pages in one set.
        audio.setProperty(1, 0.5f, false);
        audio.setProperty(2, std::string("Built-in Output"), false);
        files.setProperty(10, std::string("/tmp"), false);
        dialog.addPage("Audio", &audio,
                       {std::make_shared<TextEditorRepresentation>(1, "Gain", std::list<std::string>{}),
                        std::make_shared<TextEditorRepresentation>(2, "Device", std::list<std::string>{})});
        dialog.addPage("Files", &files,
                       {std::make_shared<TextEditorRepresentation>(10, "Temporary folder", std::list<std::string>{})});
        dialog.addListener(this);
        addAndMakeVisible(dialog);
    }
    void resized() override { dialog.setBounds(getLocalBounds()); }

private:
    // The ids come from a std::set, so they print in ascending order and once each: changing 10
    // and then 1 gives "apply 1,10". The set is not emptied here, so a second Apply names the
    // earlier ids again.
    void propertyEditorApply(TabbedPropertyEditor* d) override
    {
        juce::StringArray ids;
        for (int id : d->changedPropertyIds)
            ids.add(juce::String(id));
        say("apply " + ids.joinIntoString(","));
    }

    // Declared before the dialog and so destroyed after it, because the dialog's pages were given
    // pointers to these containers.
    PropertyContainer audio, files;
    TabbedPropertyEditor dialog;
};

// Two gauges (one with silence at minus infinity) and two option groups.
class GaugeScene : public Backdrop, private OptionGroupComponent::Listener
{
public:
    GaugeScene()
    {
        for (auto* g : {&level, &silence})
        {
            g->setColour(GaugeComponent::barColourId, juce::Colour(0xffeeac18));
            g->setColour(GaugeComponent::backgroundColourId, juce::Colour(0xff202329));
            // Both gauges run from -60 to 0. The level of -18 is 42 of 60 units up, or 70 percent
            // of the range, and its marker at -9 is at 85 percent; the other marker at -30 is at
            // half.
            g->minimum = -60.0;
            g->maximum = 0.0;
            addAndMakeVisible(*g);
        }
        level.setName("level");
        level.value = -18.0;
        level.markerValue = -9.0f;
        silence.setName("silence");
        // Lies below the minimum, so the gauge is also drawn with a value that has no place on its
        // scale.
        silence.value = -std::numeric_limits<double>::infinity();
        silence.markerValue = -30.0f;
        on.setName("Noise gate");
        // Set before the listener is added below, so the starting state cannot print a "toggle"
        // line.
        on.enabledState = true;
        off.setName("Spectral smoothing with a long title");
        for (auto* o : {&on, &off})
        {
            o->addListener(this);
            addAndMakeVisible(*o);
        }
    }
    void resized() override
    {
        level.setBounds(16, 16, 20, 200);
        silence.setBounds(48, 16, 20, 200);
        on.setBounds(96, 16, 240, 90);
        off.setBounds(96, 126, 240, 90);
    }

private:
    void toggleStateChanged(OptionGroupComponent* g, bool enabled) override
    {
        // The component name is also the label in the output, as in "toggle Noise gate on".
        say("toggle " + g->getName() + " " + (enabled ? "on" : "off"));
    }

    GaugeComponent level, silence;
    OptionGroupComponent on, off;
};

// A button that opens a floating window whose content can hide itself.
class FloatingScene : public Backdrop
{
public:
    class Content : public FloatingDesktopComponent
    {
    public:
        Content()
        {
            hide.setButtonText("Hide");
            // Hides the content and not the window around it. Whether the content is then
            // destroyed shows in the output, as its destructor prints a line.
            hide.onClick = [this] { setVisible(false); };
            addAndMakeVisible(hide);
            // Gives the content its size before it is handed to a window, and through resized
            // places the button.
            setSize(320, 160);
        }
        ~Content() override { say("content deleted"); }
        void paint(juce::Graphics& g) override
        {
            if (auto* theme = BaseTheme::of(*this))
                theme->paintBackground(g, getWidth(), getHeight());
        }
        void resized() override { hide.setBounds(16, 16, 96, 28); }
        juce::TextButton hide;
    };

    FloatingScene()
    {
        open.setButtonText("Open");
        open.onClick = [this] {
            // The scene keeps no pointer to the content and deletes neither it nor the window. A
            // second click opens another window and makes the pointer refer to that one.
            window = FloatingDesktopWindow::showWindow(new Content(), this, "velk-floating", true);
            say("opened");
        };
        addAndMakeVisible(open);
    }
    void resized() override { open.setBounds(16, 16, 96, 28); }

private:
    juce::TextButton open;
    // A SafePointer because the window may be deleted elsewhere; it turns null then.
    juce::Component::SafePointer<FloatingDesktopWindow> window;
};

// A wizard page whose navigation comes entirely from constructor arguments: the pages that can be
// reached, the next and back ids, with -1 passed at either end of the chain, and the style of the
// next button.
class ScenePage : public WizardPage
{
public:
    ScenePage(int id, const char* name, std::set<int> ids, int next, int back, int style)
        : WizardPage(id), available(std::move(ids)), nextId(next), backId(back), buttonStyle(style)
    {
        setName(name);
        juce::Image picture(juce::Image::RGB, 100, 70, true);
        juce::Graphics g(picture);
        // The gradient runs from corner to corner of the 100 by 70 picture, so both colours show.
        // The picture is made in memory and needs no image file.
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xff3a6ea5), 0.0f, 0.0f, juce::Colour(0xffeeac18), 100.0f,
                                               70.0f, false));
        g.fillAll();
        tile.picture = picture;
        addAndMakeVisible(tile);
    }
    void resized() override { tile.setBounds(24, 24, 200, 140); }
    void activated() override { say("page " + getName()); }
    std::set<int> getIdsOfAvailablePages() override { return available; }
    int getNextPageId() override { return nextId; }
    int getBackPageId() override { return backId; }
    int getNextButtonStyle() override { return buttonStyle; }

private:
    std::set<int> available;
    int nextId, backId, buttonStyle;
    TileButton tile {"Record from a turntable", "Record"};
};

class WizardScene : public Wizard
{
public:
    WizardScene()
    {
        // The ids form the chain 1, 2, 3. The middle page lists both neighbours as available and
        // the outer ones list only page 2, so a new page needs its id entered in its neighbours'
        // arguments too.
        addWizardPage(new ScenePage(1, "Import", {2}, 2, -1, WizardPage::nextStyle), true);
        addWizardPage(new ScenePage(2, "Restore", {1, 3}, 3, 1, WizardPage::nextStyle), true);
        addWizardPage(new ScenePage(3, "Export", {2}, -1, 2, WizardPage::finishStyle), true);
    }
    // Reports the request and answers false. The scene does nothing to its window here, so the
    // line can appear more than once in a run.
    bool queryClose() override
    {
        say("finish");
        return false;
    }
};

class FolderScene : public juce::Component, private PathListEditor::Listener
{
public:
    FolderScene()
    {
        editor.addListener(this);
        addAndMakeVisible(editor);
    }
    void resized() override { editor.setBounds(getLocalBounds()); }

private:
    void pathListChanged(const juce::String& paths) override { say("paths " + paths); }
    // Split at the semicolons, this gives two paths with an empty entry between them and another
    // after the last, so the editor starts with empty parts in its list.
    PathListEditor editor {"/usr/lib/vst;;/home/user/.vst;"};
};

// Opens the partner about box over itself once the window is up.
class PartnerAboutScene : public Backdrop
{
public:
    PartnerAboutScene()
    {
        // The constructor runs before the scene has a parent or a window, so the box waits 200 ms
        // to have something to open over.
        juce::Timer::callAfterDelay(200, [self = juce::Component::SafePointer<PartnerAboutScene>(this)] {
            if (self != nullptr)
                VelkQuavixAboutDialog::launch(self, "Dialogue Isolate");
        });
    }
};

// Opens one alert box of the editor's kinds once the window is up, and prints
// "alert W H" and "control NAME X Y W H" for each of its controls (in the
// box's coordinates) once it shows, then "answer N" when it is closed.
class AlertScene : public Backdrop
{
public:
    explicit AlertScene(juce::String which) : kind(std::move(which))
    {
        juce::Timer::callAfterDelay(200, [self = juce::Component::SafePointer<AlertScene>(this)] {
            if (self != nullptr)
                self->open();
        });
    }

private:
    void open()
    {
        // Captures nothing, so it stays valid even if a box is answered after the scene is gone.
        auto answered = [](int result) { say("answer " + juce::String(result)); };
        if (kind == "recovery")
        {
            // Built as the editor builds its start-up question.
            box = std::make_unique<juce::AlertWindow>(
                "Crash Recovery", "Unsaved files were discovered. Would you like to recover these files or delete them?",
                juce::MessageBoxIconType::QuestionIcon);
            // Return answers 1 like a click on Recover, and Delete answers 2. Escape, enabled
            // below, closes the box with 0.
            box->addButton("Recover", 1, juce::KeyPress(juce::KeyPress::returnKey));
            box->addButton("Delete", 2);
            box->setEscapeKeyCancels(true);
            // Returns at once; the answer arrives later through the callback. The box is not told
            // to delete itself when dismissed, so the scene keeps it in a member.
            box->enterModalState(true, juce::ModalCallbackFunction::create(answered));
        }
        else if (kind == "quit")
            juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                             .withIconType(juce::MessageBoxIconType::QuestionIcon)
                                             .withTitle("You might lose some changes!")
                                             .withMessage("Save changes to Interview take 3.wav?")
                                             .withButton("Yes")
                                             .withButton("No")
                                             .withButton("Cancel"),
                                         answered);
        else
            juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                             .withIconType(juce::MessageBoxIconType::WarningIcon)
                                             .withTitle("Sorry, an error occurred :(")
                                             .withMessage("An unknown error occurred while initializing the audio "
                                                          "engine.")
                                             .withButton("OK"),
                                         answered);
        // Gives the box time to appear and be laid out before it is measured.
        juce::Timer::callAfterDelay(300, [] { describeShownAlert(); });
    }

    static void describeShownAlert()
    {
        // showAsync hands out no pointer to its box, so the box is looked for among all top-level
        // windows. The first alert found is described; with none up, nothing is printed.
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
            {
                say("alert " + juce::String(alert->getWidth()) + " " + juce::String(alert->getHeight()));
                // The box's message label only serves accessibility and draws nothing.
                for (auto* child : alert->getChildren())
                    if (child->isVisible() && dynamic_cast<juce::Label*>(child) == nullptr)
                    {
                        const auto r = child->getBounds();
                        // Underscores keep a name of several words together, so the line can be
                        // split at its spaces: a button "Save As" would print as Save_As.
                        say("control " + child->getName().replaceCharacter(' ', '_') + " " + juce::String(r.getX()) +
                            " " + juce::String(r.getY()) + " " + juce::String(r.getWidth()) + " " +
                            juce::String(r.getHeight()));
                    }
                // Comes after the last control, so a test can wait for this line and then have the
                // complete list.
                say("alert shown");
                return;
            }
    }

    juce::String kind;
    // Filled for the recovery box only. The boxes opened by showAsync belong to JUCE, which
    // deletes them after the answer.
    std::unique_ptr<juce::AlertWindow> box;
};
} // namespace

// The scene comes back without a size, which the caller sets. The gallery asks here last, after
// the graph and view scenes, and reports an unknown scene when this returns null too.
std::unique_ptr<juce::Component> makeDialogScene(const juce::String& name)
{
    if (name == "undopicker")
        return std::make_unique<UndoPickerScene>();
    if (name == "tabbeddialog")
        return std::make_unique<TabbedScene>();
    if (name == "gauges")
        return std::make_unique<GaugeScene>();
    if (name == "floatingwindow")
        return std::make_unique<FloatingScene>();
    if (name == "wizard")
        return std::make_unique<WizardScene>();
    if (name == "folderlist")
        return std::make_unique<FolderScene>();
    if (name == "partnerabout")
        return std::make_unique<PartnerAboutScene>();
    // Cutting off the five letters of "alert" leaves the kind: "recoveryalert" becomes "recovery".
    // "warning" has no branch of its own in open() and takes the final else.
    if (name == "recoveryalert" || name == "quitalert" || name == "warningalert")
        return std::make_unique<AlertScene>(name.dropLastCharacters(5));
    return nullptr;
}
} // namespace velk::gallery

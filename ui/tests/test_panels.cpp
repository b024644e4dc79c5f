// Effect panel frame on real processors: the chain holding the LV2 plug-in
// ZamComp, and the core's test processors for empty slots and custom data.
// Notifications from other threads, the parameter slider's gestures and fine
// adjustment, the header bar's layout, A/B, search and menus, help pages and
// the clipboard.

#include "core/LanguageCode.h"
#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "core/tests/support/TestProcessors.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/panels/RescaleComponent.h"
#include "ui/themes/DarkTheme.h"
#include "ui/themes/ModernTheme.h"
#include "ui/tests/support/PanelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using namespace velk;
using velk::BasePropertyRepresentation;
using velk::MultipleChoiceBase;
using velk::audio::ProcessorHeaderComponent;
using velk::audio::ProcessorUI;
using velk::testsupport::RecordingListener;
using velk::testsupport::SparseProcessor;
using velk::uitest::Bound;
using velk::uitest::ParameterSliderPanel;

namespace
{
using EchoWide = uitest::EchoWideOf<SparseProcessor>;

// Members are built in declaration order before SetUp runs, so XDG_CONFIG_HOME already points into
// the temporary folder when the chain is made. They are destroyed in reverse: the chain goes
// first, while the variable and the folder still exist. Keep that order when adding members.
class PanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assertion here makes GoogleTest skip the test body, so the tests can use the
        // chain without checking it again. The display has to come first because the components
        // made later need an X server.
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        std::string error;
        chain = uitest::makeZamCompChain(error);
        ASSERT_NE(chain, nullptr) << error;
        // The tests address parameters 0, 1 and 2 by number, so a chain with too few parameters
        // stops here and not in the middle of a test.
        ASSERT_GT(chain->getNumOfParameters(), 3);
    }

    testsupport::TemporaryFolder folder { "velk-panels" };
    testsupport::ScopedEnvironmentVariable config { "XDG_CONFIG_HOME", folder.file("config") };
    std::shared_ptr<uitest::BoundChain> chain;
};

// Builds an event whose press position and press time are its own position and time. Any drag
// distance worked out from the event itself is therefore zero, and a drag has to be played as
// successive events at different positions.
juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, now, at, now, clicks, false);
}

// The deltas are set directly and the smooth flag stays off, so the event looks like a notched
// wheel. The inertial flag marks momentum that continues after the fingers have left a touchpad.
juce::MouseWheelDetails wheel(float deltaY, bool inertial = false)
{
    juce::MouseWheelDetails w {};
    w.deltaX = 0.0f;
    w.deltaY = deltaY;
    w.isReversed = false;
    w.isSmooth = false;
    w.isInertial = inertial;
    return w;
}

// Counts exact matches of a whole line: "start 0" is not found in "start 01". The cast to int lets
// the result be compared with plain literals.
int count(const std::vector<std::string>& events, const std::string& line)
{
    return int(std::count(events.begin(), events.end(), line));
}

// Flattens a menu into lines of "id text" so that a whole menu can be compared at once. An entry
// that opens a submenu has id 0 and is followed by the entries inside it, as in "0 Sub", "8453
// Five".
std::vector<std::string> menuTexts(const juce::PopupMenu& menu)
{
    std::vector<std::string> texts;
    // The second argument makes the iterator descend into submenus; without it the presets inside
    // a folder would be missing from the list.
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
    {
        const auto& item = it.getItem();
        texts.push_back(item.isSeparator ? "---" : (juce::String(item.itemID) + " " + item.text).toStdString());
    }
    return texts;
}
} // namespace

// --- Notifications -------------------------------------------------------------

TEST_F(PanelTest, AutomationFromAWorkerReachesEverySliderWithoutAllocating)
{
    ParameterSliderPanel panel(chain.get());
    const int n = chain->getNumOfParameters();
    ASSERT_EQ(int(panel.sliders.size()), n);

    // The callbacks alone, while the message thread waits: no allocation.
    long long made = -1;
    std::thread([&] {
        // The counter is read inside the thread, so the allocations that starting a thread costs
        // lie outside the measured span. The join below keeps the message thread from dispatching
        // anything meanwhile.
        const long long before = g_allocations.load();
        for (int k = 0; k < 20000; ++k)
            panel.parameterChanged(k % n, 0.5f, nullptr);
        panel.settingsChanged();
        panel.formatChanged(chain->getInputFormat(), chain->getOutputFormat());
        made = g_allocations.load() - before;
    }).join();
    EXPECT_EQ(made, 0);
    // Delivers what the 20000 calls left pending, so that the timed part starts with the panel up
    // to date.
    uitest::pump(50);

    // Every parameter at 1 kHz for 2 s through the chain.
    std::atomic<bool> done { false };
    // The worker alone writes this vector, and the test reads it after the join, so it needs no
    // lock. The flag beside it is atomic because it is polled while the worker still runs.
    std::vector<float> last(size_t(n), 0.0f);
    std::thread worker([&] {
        auto next = std::chrono::steady_clock::now();
        for (int step = 0; step < 2000; ++step)
        {
            for (int i = 0; i < n; ++i)
            {
                // Gives hundredths from 0.00 to 0.99, different for neighbouring parameters. For i
                // = 2 in the last step, 1999 * 7 + 2 * 13 = 14019, which leaves 0.19. A
                // parameter's value moves by 7 hundredths, modulo 100, from step to step, so no
                // call repeats the value before it.
                last[size_t(i)] = float((step * 7 + i * 13) % 100) / 100.0f;
                chain->setParameterValue(i, last[size_t(i)], nullptr, true);
            }
            // The deadline advances by a fixed millisecond whatever the step took, so a late step
            // is caught up and the 2000 steps keep to about two seconds.
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
        done = true;
    });
    // The message thread has to keep dispatching while the worker sends, since the sliders are
    // refreshed from there.
    while (!done)
        uitest::pump(5);
    worker.join();
    // every slider shows its parameter's last value within 50 ms
    auto allShown = [&] {
        for (int i = 0; i < n; ++i)
            if (std::abs(panel.sliderFor(i)->getValue() - chain->getParameterValue(i)) > 1e-6)
                return false;
        return true;
    };
    // The time starts after the join, so the 50 ms cover the delivery of the last values and
    // nothing of the sending. When the time is up the loop just ends, and the expectation after it
    // reports the failure.
    const auto end = std::chrono::steady_clock::now();
    while (!allShown() && std::chrono::steady_clock::now() - end < std::chrono::milliseconds(50))
        uitest::pump(2);
    EXPECT_TRUE(allShown());
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(chain->getParameterValue(i), last[size_t(i)], 0.006) << i;
    // Shows that values arrived through refreshes of single parameters; full refreshes alone would
    // also have left the sliders correct.
    EXPECT_GT(panel.singleRefreshes, 0);
}

TEST_F(PanelTest, SettingsChangesGiveOneRefreshAndOwnChangesNone)
{
    ParameterSliderPanel panel(chain.get());
    // Lets anything still pending from construction arrive before the counters are cleared, or it
    // would be counted as an answer to the change below.
    uitest::pump(40);
    panel.fullRefreshes = panel.singleRefreshes = 0;
    chain->notifySettingsChanged();
    uitest::pump(60);
    EXPECT_EQ(panel.fullRefreshes, 1);

    chain->setParameterValue(0, 0.3f, &panel, true); // the panel itself: dropped
    uitest::pump(60);
    EXPECT_EQ(panel.singleRefreshes, 0);
    // The third argument names the sender. With nullptr the panel is not the origin, so the same
    // call that was ignored above now gives one refresh.
    chain->setParameterValue(0, 0.6f, nullptr, true);
    uitest::pump(60);
    EXPECT_EQ(panel.singleRefreshes, 1);
    EXPECT_NEAR(panel.sliderFor(0)->getValue(), 0.6, 1e-6);
}

// A panel's own formatChanged runs at delivery on the message thread, with
// the format then in force, however many changes another thread made.
TEST_F(PanelTest, FormatChangesReachThePanelOnTheMessageThreadWithTheLastFormat)
{
    // Records the thread and the formats of each delivery, then passes the call on. Without the
    // call to the base class the full refresh expected at the end would not be counted.
    struct FormatPanel : ParameterSliderPanel
    {
        using ParameterSliderPanel::ParameterSliderPanel;
        void formatChanged(const audio::AudioFormat& input, const audio::AudioFormat& output) override
        {
            calls.push_back({juce::MessageManager::getInstance()->isThisTheMessageThread(),
                             output.getNumOfChannels(), input.sampleRate});
            ParameterSliderPanel::formatChanged(input, output);
        }
        struct Call
        {
            bool onMessageThread;
            int channels;
            double rate;
        };
        std::vector<Call> calls;
    };
    SparseProcessor processor;
    FormatPanel panel(&processor);
    uitest::pump(40);
    panel.fullRefreshes = 0;
    // Six changes end at k = 6, that is 6 channels at 264600 Hz. The join comes before any
    // pumping, so all six are made before the panel can have received the first, and they have to
    // merge into one delivery.
    std::thread([&] {
        for (int k = 1; k <= 6; ++k)
            processor.setFormat(audio::AudioFormat(k, 44100.0 * k), audio::AudioFormat(k, 44100.0 * k));
    }).join();
    // Read before the message loop has run: the panel's sample rate has to be current at once,
    // although its formatChanged has not been called yet.
    EXPECT_EQ(panel.getCurrentSampleRate(), 6 * 44100.0) << "the rate as last announced";
    uitest::pump(80);
    // Fatal, because the next lines index the first call. One entry rather than six is the point:
    // an override sees the final state and not the steps towards it.
    ASSERT_EQ(panel.calls.size(), 1u);
    EXPECT_TRUE(panel.calls[0].onMessageThread);
    EXPECT_EQ(panel.calls[0].channels, 6);
    EXPECT_EQ(panel.calls[0].rate, 6 * 44100.0);
    EXPECT_EQ(panel.fullRefreshes, 1);
}

TEST_F(PanelTest, ControlsMapToParametersSkippingEmptySlots)
{
    Bound<SparseProcessor> sparse;
    ParameterSliderPanel panel(&sparse);
    // Controls are found by name. "Amount (x)" still leads to parameter 0 in spite of the addition
    // in brackets, and a control without a name gives -1 instead of landing on the empty slot 1.
    juce::Slider mode("Mode"), amount("Amount (x)"), none("");
    EXPECT_EQ(panel.getControlParameterIndex(&mode), 2);
    EXPECT_EQ(panel.getControlParameterIndex(&amount), 0);
    EXPECT_EQ(panel.getControlParameterIndex(&none), -1);

    const juce::Colour red(0xffff0000);
    // Slot 1 has no slider, so the highlight must neither fail nor fall on a neighbour. The loop
    // checks all existing sliders, since an index shifted by the gap would colour one of them.
    panel.setAutomationHighlight(1, true, red); // the empty slot colours nothing
    for (const auto& s : panel.sliders)
        EXPECT_NE(s->findColour(juce::Slider::rotarySliderFillColourId), red) << s->getName();
    panel.setAutomationHighlight(2, true, red);
    EXPECT_EQ(panel.sliderFor(2)->findColour(juce::Slider::rotarySliderFillColourId), red);
    EXPECT_NE(panel.sliderFor(0)->findColour(juce::Slider::rotarySliderFillColourId), red);
    // Switching the highlight off is checked against red alone, so the test does not depend on the
    // colour a look normally gives the slider.
    panel.setAutomationHighlight(2, false, red);
    EXPECT_NE(panel.sliderFor(2)->findColour(juce::Slider::rotarySliderFillColourId), red);
}

TEST_F(PanelTest, HostedPlugInSlidersShowAndTakeRealValues)
{
    ParameterSliderPanel panel(chain.get());
    // Finds the first parameter whose name ends with the given text, so a name with something in
    // front of it still matches. The length is compared first because the unsigned subtraction
    // would otherwise wrap and compare() would throw for a position beyond the end. Returns -1 if
    // nothing matches.
    auto indexOf = [&](const std::string& name) {
        for (int i = 0; i < chain->getNumOfParameters(); ++i)
        {
            const std::string n = chain->getParameterDescription(i).name;
            if (n.size() >= name.size() && n.compare(n.size() - name.size(), name.size(), name) == 0)
                return i;
        }
        return -1;
    };
    struct Case
    {
        const char* name;
        float minimum, maximum; // the plug-in's port range
        const char* unit;       // the port's unit in the plug-in's description
    };
    // The unit is empty for the ratio, which also covers a text without any unit after the number.
    for (const Case& c : { Case { "Threshold", -80.0f, 0.0f, "dB" }, Case { "Release", 1.0f, 500.0f, "ms" },
                           Case { "Ratio", 1.0f, 20.0f, "" }, Case { "Attack", 0.1f, 100.0f, "ms" } })
    {
        SCOPED_TRACE(c.name);
        const int index = indexOf(c.name);
        ASSERT_GE(index, 0);
        EXPECT_EQ(chain->getParameterDescription(index).unit, c.unit);
        auto* slider = panel.sliderFor(index);
        ASSERT_NE(slider, nullptr);
        // The slider runs over the normalised value; its text is the real one
        // with the plug-in's unit.
        const float normalised = 0.25f;
        const juce::String shown = slider->getTextFromValue(normalised);
        // For the threshold, 0.25 has to read -80 + 0.25 * 80 = -60 dB. The tolerance is one
        // hundredth of the range, here 0.8 dB, so that it suits ports of very different width.
        EXPECT_NEAR(shown.getFloatValue(), c.minimum + normalised * (c.maximum - c.minimum), 0.01f * (c.maximum - c.minimum))
            << shown;
        // Takes everything after the first space. Where there is no space the result is empty,
        // which is what the ratio's empty unit asks for.
        EXPECT_EQ(shown.fromFirstOccurrenceOf(" ", false, false), c.unit) << shown;
        // A typed real value becomes the normalised one, with or without its unit.
        const float real = c.minimum + 0.6f * (c.maximum - c.minimum);
        EXPECT_NEAR(slider->getValueFromText(juce::String(real)), 0.6, 0.01);
        EXPECT_NEAR(slider->getValueFromText(juce::String(real) + slider->getTextValueSuffix()), 0.6, 0.01);
        // The synchronous notification runs the slider's listeners before setValue returns, so the
        // chain can be read on the next line without pumping.
        slider->setValue(slider->getValueFromText(juce::String(real)), juce::sendNotificationSync);
        EXPECT_NEAR(chain->getParameterValue(index), 0.6f, 0.01f);
        // A value between the slider's steps is shown as it is where the
        // slider sits at it.
        const float between = 0.3337f;
        chain->setParameterValue(index, between, nullptr, true);
        slider->setValue(between, juce::dontSendNotification);
        EXPECT_NEAR(slider->getTextFromValue(slider->getValue()).getFloatValue(),
                    c.minimum + between * (c.maximum - c.minimum), 1e-3f * (c.maximum - c.minimum));
    }
    // Built-in parameters: their number with the unit once, a choice its
    // name; typed numbers are read in the parameter's own range.
    Bound<SparseProcessor> sparse;
    ParameterSliderPanel own(&sparse);
    auto* amount = own.sliderFor(0);
    auto* mode = own.sliderFor(2);
    ASSERT_NE(amount, nullptr);
    ASSERT_NE(mode, nullptr);
    // These sliders run over the parameter's own range, so 37.5 is the value itself and not a
    // normalised fraction as with the hosted plug-in.
    EXPECT_EQ(amount->getTextFromValue(37.5), "37.50 %");
    EXPECT_NEAR(amount->getValueFromText("12.25 %"), 12.25, 1e-9);
    EXPECT_NEAR(amount->getValueFromText("12.25"), 12.25, 1e-9);
    EXPECT_EQ(mode->getTextFromValue(2.0), "High");
}

TEST_F(PanelTest, StoredSizesAndScalingStayWithinBounds)
{
    ParameterSliderPanel panel(chain.get(), 600, 300);
    ParameterSliderPanel other(chain.get(), 600, 300);
    struct Case
    {
        int id, value, width, height;
        float scale;
    };
    // The rows run in order on one panel, and each expected size carries over from the rows
    // before: the height stays at the maximum from the third row on. Scaling is stored in percent,
    // so 150 gives 1.5, while 0 and 5000 are held at 0.5 and 2.0.
    const Case cases[] = {
        { ProcessorUI::widthProperty, 100, 600, 300, 1.0f },     // below the first layout
        { ProcessorUI::widthProperty, 900, 900, 300, 1.0f },
        { ProcessorUI::heightProperty, 1 << 30, 900, ProcessorUI::maximumStoredSize, 1.0f },
        { ProcessorUI::scalingProperty, 0, 900, ProcessorUI::maximumStoredSize, 0.5f },
        { ProcessorUI::scalingProperty, 150, 900, ProcessorUI::maximumStoredSize, 1.5f },
        { ProcessorUI::scalingProperty, 5000, 900, ProcessorUI::maximumStoredSize, 2.0f },
    };
    for (const Case& c : cases)
    {
        panel.setProperty(c.id, c.value, true);
        EXPECT_EQ(panel.getWidth(), c.width) << c.id << " " << c.value;
        EXPECT_EQ(panel.getHeight(), c.height) << c.id << " " << c.value;
        EXPECT_FLOAT_EQ(panel.getScaling(), c.scale) << c.id << " " << c.value;
        // Compares two truth values: at scale 1 the transform may move the panel but not resize
        // it, and at any other scale it must do more than move it.
        EXPECT_TRUE(panel.getTransform().isOnlyTranslation() == (c.scale == 1.0f));
    }
    EXPECT_TRUE(other.getTransform().isIdentity()); // scaling one panel leaves the other alone
    // The desktop's factor would enlarge every window of the process, so a panel's scaling must
    // leave it at 1.
    EXPECT_EQ(juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);

    std::vector<std::pair<int, std::string>> keys;
    panel.getPersistentProperties(keys);
    // Ids and names are written out instead of taken from the constants, so renumbering or
    // renaming a stored property shows up here.
    EXPECT_EQ(keys, (std::vector<std::pair<int, std::string>> {
                        { 4096, "Width" }, { 4097, "Height" }, { 4098, "EnableTooltips" }, { 4100, "UIScaling" } }));
    EXPECT_EQ(panel.getCurrentSampleRate(), 48000.0);
}

// --- Slider --------------------------------------------------------------------

TEST_F(PanelTest, FineDragMovesAQuarterStepPerPixelAlikeBothWays)
{
    ParameterSliderPanel panel(chain.get());
    auto& slider = *panel.sliderFor(0);
    // The figures below rest on this step: a quarter of 0.01 is 0.0025 for each pixel.
    ASSERT_DOUBLE_EQ(slider.getFineStep(), 0.01);
    RecordingListener gestures(*chain);
    chain->setParameterValue(0, 0.5f, nullptr, true);
    slider.setValue(0.5, juce::dontSendNotification);

    // The first pass goes up and the second comes back down from where it ended, so rounding that
    // favours one direction would show.
    for (const int direction : { 1, -1 })
    {
        gestures.events.clear();
        // pressed on the thumb, so that the press itself moves nothing
        float x = float(slider.getPositionOfValue(slider.getValue()));
        slider.mouseDown(mouseEvent(slider, { x, 10.0f }, juce::ModifierKeys::leftButtonModifier));
        // Read after the press, so the comparison covers the dragging alone.
        const double start = slider.getValue();
        for (int i = 0; i < 40; ++i)
        {
            // A fine drag takes up movement at most once in 50 ms. Waiting 60 ms makes each event
            // count by itself, so the 40 events of one pixel give 40 * 0.0025 = 0.10.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            x += float(direction);
            slider.mouseDrag(mouseEvent(
                slider, { x, 10.0f },
                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier)));
        }
        slider.mouseUp(mouseEvent(slider, { x, 10.0f }, juce::ModifierKeys()));
        EXPECT_NEAR(slider.getValue() - start, 0.10 * direction, 1e-6) << direction;
        EXPECT_NEAR(chain->getParameterValue(0), slider.getValue(), 1e-6);
        // Exactly one start and one end for the whole drag, however many events it had. A host
        // recording automation relies on such pairs, and a gesture left open would show in the
        // check after them.
        EXPECT_EQ(count(gestures.events, "start 0"), 1) << direction;
        EXPECT_EQ(count(gestures.events, "end 0"), 1) << direction;
        EXPECT_FALSE(chain->isParameterGestureActive(0));
    }

    // events within 50 ms add up instead of moving
    const float x = float(slider.getPositionOfValue(slider.getValue()));
    slider.mouseDown(mouseEvent(slider, { x, 10.0f }, juce::ModifierKeys::leftButtonModifier));
    const double start = slider.getValue();
    // Alt selects the fine mode just as Ctrl did above.
    const juce::ModifierKeys fine(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    slider.mouseDrag(mouseEvent(slider, { x + 4.0f, 10.0f }, fine)); // too soon after the press
    EXPECT_EQ(slider.getValue(), start);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    slider.mouseDrag(mouseEvent(slider, { x + 8.0f, 10.0f }, fine));
    // The first four pixels were held back, not lost: the second event counts the whole way from
    // the press, 8 * 0.0025 = 0.02. Had they been dropped, the result would be 0.01.
    EXPECT_NEAR(slider.getValue() - start, 0.02, 1e-6);
    slider.mouseUp(mouseEvent(slider, { x + 8.0f, 10.0f }, juce::ModifierKeys()));

    // each drag stored the settings before it: undo walks back drag by drag
    chain->undo();
    EXPECT_NEAR(chain->getParameterValue(0), start, 1e-6);
}

TEST_F(PanelTest, DoubleClickAndWheelStepsWithTheirGestures)
{
    ParameterSliderPanel panel(chain.get());
    auto& slider = *panel.sliderFor(0);
    const float def = chain->getParameterDescription(0).defaultValue;
    // Moves the parameter well away from its default, to whichever side is further, so that a
    // double click without effect cannot pass.
    chain->setParameterValue(0, def < 0.5f ? 0.9f : 0.1f, nullptr, true);
    uitest::pump(40);
    slider.mouseDoubleClick(mouseEvent(slider, { 50.0f, 10.0f }, juce::ModifierKeys(), 2));
    EXPECT_NEAR(chain->getParameterValue(0), def, 0.006);

    RecordingListener gestures(*chain);
    // Sets the slider alone, without telling the chain, so the wheel starts from a known 0.5 and
    // no gesture is recorded for it.
    slider.setValue(0.5, juce::dontSendNotification);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    slider.mouseWheelMove(mouseEvent(slider, { 50.0f, 10.0f }, juce::ModifierKeys::ctrlModifier), wheel(0.0f));
    EXPECT_NEAR(slider.getValue(), 0.51, 1e-6); // a delta of 0 counts as up
    EXPECT_TRUE(chain->isParameterGestureActive(0));
    // A wheel has no release, so the end of the sequence is found by time. The wait adds one
    // delivery interval and 100 ms to that time, so a timer that fires a little late still counts.
    uitest::pump(ProcessorUI::deliveryIntervalMs + audio::ProcessorParameterSlider::fineWheelEndMs + 100);
    EXPECT_FALSE(chain->isParameterGestureActive(0)); // the sequence ended: the gesture closed
    EXPECT_EQ(gestures.events.front(), "start 0");
    EXPECT_EQ(count(gestures.events, "end 0"), 1);

    // momentum after a fine sequence is swallowed
    slider.mouseWheelMove(mouseEvent(slider, { 50.0f, 10.0f }, juce::ModifierKeys::ctrlModifier), wheel(-0.2f, true));
    // Taken after the first momentum event, so the check does not depend on what that event did.
    // The next one comes without Ctrl and would move the slider at its normal, coarse speed if it
    // got through.
    const double held = slider.getValue();
    slider.mouseWheelMove(mouseEvent(slider, { 50.0f, 10.0f }, juce::ModifierKeys()), wheel(0.5f, true));
    EXPECT_EQ(slider.getValue(), held);
}

// --- Header bar ----------------------------------------------------------------

TEST_F(PanelTest, HeaderLayoutAtAThousandPixels)
{
    ParameterSliderPanel panel(chain.get(), 1000, 400);
    // Fixes the look on the bar itself, so the title area, and with it the 248 pixels, does not
    // depend on the look the panel would hand down.
    panel.header.setLookAndFeel(&juce::LookAndFeel::getDefaultLookAndFeel());
    struct Case
    {
        const char* name;
        juce::Rectangle<int> bounds;
    };
    // The buttons are laid out from the right: the menu ends at 992, leaving a margin of 8, and
    // gaps of 12 separate the groups. The preset box gets what remains between the previous
    // button's end at 272 and the search button at 764, which is 492.
    const Case cases[] = {
        { "previousPresetButton", { 248, 8, 24, 24 } }, { "searchPresetButton", { 764, 8, 24, 24 } },
        { "nextPresetButton", { 788, 8, 24, 24 } },     { "undoButton", { 824, 8, 24, 24 } },
        { "redoButton", { 848, 8, 24, 24 } },           { "aSettingsButton", { 884, 8, 24, 24 } },
        { "copyButton", { 908, 8, 24, 24 } },           { "bSettingsButton", { 932, 8, 24, 24 } },
        { "menuButton", { 968, 8, 24, 24 } },           { "currentPresetButton", { 272, 8, 492, 24 } },
    };
    panel.header.updateLayout();
    for (const Case& c : cases)
        EXPECT_EQ(panel.header.getButton(c.name).getBounds(), c.bounds) << c.name;
    EXPECT_EQ(panel.header.getPresetBoxIndent(), 248);
    // The logo is found by position, so it has to stay the bar's first child.
    EXPECT_EQ(panel.header.getChildComponent(0)->getBounds(), juce::Rectangle<int>(8, 4, 32, 32)); // logo
    panel.header.setLookAndFeel(nullptr);
}

// A bar laid out once under one look, then given another (its own, a new
// parent's, a theme of another language's scale) or a subtitle from another
// thread: its title area is that of a bar built in the final state, and the
// theme's fonts fit the whole title and subtitle into it.
TEST_F(PanelTest, HeaderLaysOutAgainWhenItsLookOrSubtitleChanges)
{
    class Titled : public Bound<SparseProcessor>
    {
    public:
        std::string getName() const override { return "Room Fingerprint"; }
    };
    // Panels place their title-area controls from the preset box's indent.
    class IndentPanel : public ParameterSliderPanel
    {
    public:
        using ParameterSliderPanel::ParameterSliderPanel;
        void resized() override
        {
            // The base class lays out first, then the indent is noted. If the bar changed its
            // indent later without the panel being laid out again, the noted value would be out of
            // date and differ from the expected one.
            ParameterSliderPanel::resized();
            indentSeen = header.getPresetBoxIndent();
        }
        // Stays -1 until a resized() call reaches this class. Calls made while the base class is
        // being constructed go to the base version and leave nothing here.
        int indentSeen = -1;
    };
    // The themes live outside the loop because the panels hold plain pointers to them, and the
    // lambdas in the table capture them by reference.
    DarkTheme dark(localization::English), japanese(localization::Japanese);
    ModernTheme modern(localization::English);
    const std::string subtitle = "Lead vocal, second take";
    struct Case
    {
        const char* name;
        juce::LookAndFeel* first; // the bar's look when it is laid out first
        BaseTheme* last;
        bool withSubtitle;
        // The change, made after the first layout.
        std::function<void(ParameterSliderPanel& panel, juce::Component& parent, Titled& processor)> change;
    };
    const Case cases[] = {
        { "dark theme set on the panel", nullptr, &dark, false,
          [&](ParameterSliderPanel& panel, juce::Component&, Titled&) { panel.setLookAndFeel(&dark); } },
        { "added to a parent in the dark theme", nullptr, &dark, false,
          [&](ParameterSliderPanel& panel, juce::Component& parent, Titled&) {
              // The panel has no look of its own in this case, so it takes the parent's when it is
              // added. The bar has to notice a look that it was never given directly.
              parent.setLookAndFeel(&dark);
              parent.addAndMakeVisible(panel);
          } },
        { "dark theme swapped for the modern one", &dark, &modern, false,
          [&](ParameterSliderPanel& panel, juce::Component&, Titled&) { panel.setLookAndFeel(&modern); } },
        { "English scale swapped for the Japanese one", &dark, &japanese, false,
          [&](ParameterSliderPanel& panel, juce::Component&, Titled&) { panel.setLookAndFeel(&japanese); } },
        { "subtitle set from another thread", &dark, &dark, true,
          [&](ParameterSliderPanel&, juce::Component&, Titled& processor) {
              // Property 8 holds the subtitle. The thread is finished before the lambda returns,
              // but the bar can follow only when the message loop runs, which is what the pump
              // after the change is for.
              std::thread([&] { processor.setProperty(8, subtitle, true); }).join();
          } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Everything is new for each case, so no layout carries over. The panel is declared last
        // and therefore goes first, before the parent and the processor it refers to.
        Titled processor;
        juce::Component parent;
        parent.setSize(800, 400);
        IndentPanel panel(&processor, 800, 200);
        panel.setLookAndFeel(c.first);
        panel.header.updateLayout(); // laid out under the first look
        c.change(panel, parent, processor);
        uitest::pump(50);

        // The same bar built under the last look, with the subtitle in place.
        Titled freshProcessor;
        if (c.withSubtitle)
            freshProcessor.setProperty(8, subtitle, false);
        // The look is made the default so that the new panel has it from its first layout; setting
        // it afterwards would use the very path under test. The temporary panel is gone at the end
        // of the next statement, before the default is put back.
        juce::LookAndFeel::setDefaultLookAndFeel(c.last);
        const int expected = ParameterSliderPanel(&freshProcessor, 800, 200).header.getPresetBoxIndent();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        EXPECT_EQ(panel.header.getPresetBoxIndent(), expected);
        EXPECT_EQ(panel.indentSeen, expected) << "the panel's own layout";

        // Both themes draw the title from 48 or 56 pixels, as wide as the
        // title area less 48; the subtitle from 16 pixels further.
        const int titleWidth = panel.header.getPresetBoxIndent() - 16;
        const juce::String title = panel.header.getTitle();
        EXPECT_EQ(title, "Room Fingerprint");
        // Measured with the theme's own font and scale. A layout that kept the width of the
        // earlier look could be too narrow, and the text would be cut off.
        EXPECT_GE(float(titleWidth - 48), c.last->getTitleFont().getStringWidthFloat(title));
        if (c.withSubtitle)
            EXPECT_GE(float(titleWidth - 64),
                      juce::Font(17.0f * c.last->getFontScaling()).getStringWidthFloat(subtitle));
        uitest::keep(panel.createComponentSnapshot(panel.header.getBounds()),
                     ("header-" + juce::String(c.name).replaceCharacters(" ", "-")).toRawUTF8());
        panel.setLookAndFeel(nullptr);
        parent.setLookAndFeel(nullptr);
    }
}

TEST_F(PanelTest, ABComparisonWithClicks)
{
    ParameterSliderPanel panel(chain.get());
    // triggerClick() only posts the click, so the loop has to run before its effect can be
    // checked.
    auto click = [&](const char* name) {
        panel.header.getButton(name).triggerClick();
        uitest::pump(40);
    };
    // The copy button's arrow, as drawn: it points from the shown side.
    auto arrow = [&] {
        auto& copy = panel.header.getButton("copyButton");
        const juce::Image image = copy.createComponentSnapshot(copy.getLocalBounds(), false, 1.0f);
        std::vector<juce::uint32> pixels;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                pixels.push_back(image.getPixelAt(x, y).getARGB());
        return pixels;
    };
    const auto right = arrow();
    click("aSettingsButton"); // A is shown already
    EXPECT_FALSE(panel.header.isShowingB());
    EXPECT_EQ(arrow(), right);

    // From here A holds 0.2 and B is given 0.7, so the value read after each switch tells which
    // side is in force.
    chain->setParameterValue(1, 0.2f, nullptr, true);
    click("bSettingsButton");
    EXPECT_TRUE(panel.header.isShowingB());
    EXPECT_NE(arrow(), right) << "B shown: the arrow points left";
    chain->setParameterValue(1, 0.7f, nullptr, true);
    click("aSettingsButton");
    EXPECT_FALSE(panel.header.isShowingB());
    EXPECT_EQ(arrow(), right) << "A shown again: the arrow points right";
    EXPECT_NEAR(chain->getParameterValue(1), 0.2f, 1e-6);
    EXPECT_NEAR(panel.sliderFor(1)->getValue(), 0.2, 1e-6);
    click("bSettingsButton");
    EXPECT_NEAR(chain->getParameterValue(1), 0.7f, 1e-6);

    // B is shown at this point, so its 0.7 replaces A's 0.2. Reading 0.7 on A afterwards proves
    // the direction of the copy, which follows the shown side.
    click("copyButton"); // B over A
    click("aSettingsButton");
    EXPECT_NEAR(chain->getParameterValue(1), 0.7f, 1e-6);

    // Stores 0.7 before the change to 0.4, so undo has something to return to. Redo then brings
    // 0.4 back, although the test itself never stored it: undo has to keep the state it leaves.
    chain->storeUndoState();
    chain->setParameterValue(1, 0.4f, nullptr, true);
    click("undoButton");
    EXPECT_NEAR(chain->getParameterValue(1), 0.7f, 1e-6);
    click("redoButton");
    EXPECT_NEAR(chain->getParameterValue(1), 0.4f, 1e-6);
}

TEST_F(PanelTest, SearchListsMatchesAndImportsTheClickedOne)
{
    Bound<SparseProcessor> sparse;
    for (const auto& [name, value] : { std::pair { "Warm", 20.0f }, std::pair { "Bright", 80.0f } })
    {
        // The value is set before each export and ends up in the file: 20 in one preset, 80 in the
        // other.
        sparse.setParameterValue(0, value);
        ASSERT_TRUE(sparse.exportToPresetFile(sparse.getUserPresetDirectory().getChildFile(name + juce::String(".xml")),
                                              false));
    }
    // 33 is in neither preset and is not the reset value, so whichever of them is applied later
    // can be told from the value alone.
    sparse.setParameterValue(0, 33.0f);
    sparse.updatePresetTree(); // as the preset menu does
    ParameterSliderPanel panel(&sparse);
    auto& header = panel.header;
    header.getButton("searchPresetButton").triggerClick();
    uitest::pump(40);
    ASSERT_TRUE(header.isSearching());
    EXPECT_FALSE(header.getButton("currentPresetButton").isVisible());
    EXPECT_EQ(header.getSearchResults().size(), 3u); // Reset, Bright, Warm

    // Passing true sends the change notification that starts the filtering. The match may lie
    // anywhere in the name, since "ar" is in the middle of "Warm"; neither "Bright" nor "Reset"
    // contains it.
    header.getSearchField().setText("ar", true); // "Warm" only
    uitest::pump(40);
    ASSERT_EQ(header.getSearchResults().size(), 1u);
    EXPECT_EQ(header.getSearchResults()[0].first, "Warm");
    EXPECT_EQ(header.getSearchResultsList()->getNumRowsOnScreen() >= 1, true);
    // Neither Return nor Escape imports a preset or ends the search; the value stays at 33 and the
    // results stay open.
    header.textEditorReturnKeyPressed(header.getSearchField());
    header.textEditorEscapeKeyPressed(header.getSearchField());
    EXPECT_TRUE(header.isSearching());
    EXPECT_EQ(sparse.getParameterValue(0), 33.0f);

    // The row number counts in the filtered list, so row 0 is "Warm" here, although it came last
    // in the full one. The mouse event only fills the argument.
    header.listBoxItemClicked(0, mouseEvent(panel, { 1.0f, 1.0f }, juce::ModifierKeys()));
    uitest::pump(40);
    EXPECT_FALSE(header.isSearching());
    EXPECT_TRUE(header.getButton("currentPresetButton").isVisible());
    EXPECT_EQ(sparse.getParameterValue(0), 20.0f);
    EXPECT_EQ(sparse.getCurrentPresetName(), "Warm");
    EXPECT_EQ(header.getButton("currentPresetButton").getButtonText(), "Warm");

    // the reset entry resets, as from the menu
    header.getButton("searchPresetButton").triggerClick();
    uitest::pump(40);
    header.getSearchField().setText("Reset", true);
    uitest::pump(40);
    ASSERT_EQ(header.getSearchResults().size(), 1u);
    header.listBoxItemClicked(0, mouseEvent(panel, { 1.0f, 1.0f }, juce::ModifierKeys()));
    uitest::pump(40);
    // The value was 20 from "Warm", so 50 can only come from the reset.
    EXPECT_EQ(sparse.getParameterValue(0), 50.0f);

    // the toggled search button leaves without importing
    header.getButton("searchPresetButton").triggerClick();
    uitest::pump(40);
    header.getButton("searchPresetButton").triggerClick();
    uitest::pump(40);
    EXPECT_FALSE(header.isSearching());
}

TEST_F(PanelTest, MenusListTheirEntries)
{
    ParameterSliderPanel panel(chain.get());
    // The added command goes to the top of the menu, with a separator between it and the fixed
    // entries.
    panel.header.setAdditionalCommand(12289, "Load noise profile...", true, false);
    panel.header.updatePlugInMenu();
    EXPECT_EQ(menuTexts(panel.header.getDisplayMenu()),
              (std::vector<std::string> { "12289 Load noise profile...", "---", "8194 Help...", "---",
                                          "8193 About Processing Chain..." }));

    // A small tree made by hand: a folder with one preset, and a node of a type that is no menu
    // entry and has to be passed over.
    juce::ValueTree root("Root"), folderNode("PresetFolder");
    folderNode.setProperty("Name", "Sub", nullptr);
    juce::ValueTree preset("Preset");
    preset.setProperty("Name", "Five", nullptr);
    preset.setProperty("Index", 5, nullptr);
    folderNode.addChild(preset, -1, nullptr);
    root.addChild(folderNode, -1, nullptr);
    root.addChild(juce::ValueTree("Other"), -1, nullptr);
    juce::PopupMenu menu;
    ProcessorUI::loadPresetEntries(menu, root);
    // The preset's id is its Index added to 8448, so 5 becomes 8453. The folder carries id 0 and
    // cannot be taken for a choice.
    EXPECT_EQ(menuTexts(menu), (std::vector<std::string> { "0 Sub", "8453 Five" }));

    // a dismissed menu changes nothing but scaling (1.0 outside plug-ins)
    const float value = chain->getParameterValue(0);
    // A popup menu reports 0 when it is closed without a choice.
    panel.header.handleDisplayMenuResult(0);
    panel.handlePresetMenuResult(0);
    EXPECT_EQ(chain->getParameterValue(0), value);
    // The fallback of 0 differs from the expected 100, so the value must really have been stored.
    EXPECT_EQ(panel.getProperty<int>(ProcessorUI::scalingProperty, 0), 100);
}

TEST_F(PanelTest, HelpOpensThePageWithXdgOpenFromTheLanguageFolder)
{
    const juce::File bin(folder.file("bin")), log(folder.file("xdg-open.log"));
    bin.createDirectory();
    // Stands in for the real xdg-open and writes each argument on a line of its own, so a path
    // with spaces still arrives as one line. The last argument asks for plain line feeds: with
    // JUCE's default of CRLF the first line would name an interpreter that does not exist.
    bin.getChildFile("xdg-open")
        .replaceWithText("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log.getFullPathName() +
                         "'\n",
                         false, false, "\n");
    bin.getChildFile("xdg-open").setExecutePermission(true);
    // The folder goes in front of the existing PATH, so this script is found first while other
    // programs are still found.
    testsupport::ScopedEnvironmentVariable path("PATH", bin.getFullPathName().toStdString() + ":" +
                                                            std::string(std::getenv("PATH")));
    // Has to be set before the panel looks for its help, since the help folder lies below this
    // directory.
    testsupport::ScopedEnvironmentVariable data("XDG_DATA_HOME", folder.file("data"));
    const juce::File help(folder.file("data/Velk Digital/Echo  Wide/Help/en/index.html"));
    help.getParentDirectory().createDirectory();
    help.replaceWithText("<html/>");

    Bound<EchoWide> echo;
    ParameterSliderPanel panel(&echo);
    EXPECT_EQ(panel.header.getHelpFile("en"), help);
    panel.header.showHelp();
    EXPECT_EQ(uitest::waitForLine(log), help.getSiblingFile("echowide.html").getFullPathName());
}

TEST_F(PanelTest, ClipboardCopyAndPasteBetweenPanels)
{
    VELK_NEED_TOOLS("xclip");
    ParameterSliderPanel first(chain.get());
    // Puts an empty text on the clipboard, so the paste entry starts out disabled whatever the
    // clipboard held before.
    ASSERT_EQ(uitest::run({ "/bin/sh", "-c", "xclip -selection clipboard -i </dev/null" }), 0);
    uitest::pump(100);
    first.updatePresetMenu();
    // Starts as the opposite of what is expected, so a menu without the paste entry fails as well.
    // The second search starts from false and expects true for the same reason.
    bool pasteEnabled = true;
    for (juce::PopupMenu::MenuItemIterator it(first.getPresetMenu()); it.next();)
        if (it.getItem().itemID == ProcessorUI::pastePresetId)
            pasteEnabled = it.getItem().isEnabled;
    EXPECT_FALSE(pasteEnabled);

    chain->setParameterValue(2, 0.33f, nullptr, true);
    first.copyPresetToClipboard();
    uitest::pump(100); // the ownership request reaches the server with the next flush
    // With X11 the owner of the clipboard hands over the data itself. This process is the owner,
    // so it has to keep pumping while xclip waits; a blocking call would have both wait for each
    // other. The loop gives up after about two seconds.
    uitest::Child reader({ "/bin/sh", "-c", "xclip -o -selection clipboard" });
    for (int i = 0; i < 200 && reader.running(); ++i)
        uitest::pump(10);
    const std::string text = reader.output();
    // rfind with position 0 tests whether the text starts with this line. The header and the line
    // after it have to end in CRLF.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);
    EXPECT_NE(text.find("<Preset>\r\n"), std::string::npos);

    first.updatePresetMenu();
    for (juce::PopupMenu::MenuItemIterator it(first.getPresetMenu()); it.next();)
        if (it.getItem().itemID == ProcessorUI::pastePresetId)
            pasteEnabled = it.getItem().isEnabled;
    EXPECT_TRUE(pasteEnabled);

    std::string error;
    // A second chain made on its own shares no state with the first, so 0.33 has to have come by
    // way of the clipboard.
    auto second = uitest::makeZamCompChain(error);
    ASSERT_NE(second, nullptr) << error;
    ParameterSliderPanel secondPanel(second.get());
    EXPECT_TRUE(secondPanel.pastePresetFromClipboard());
    EXPECT_NEAR(second->getParameterValue(2), 0.33f, 1e-6);
    uitest::pump(60);
    EXPECT_NEAR(secondPanel.sliderFor(2)->getValue(), 0.33, 1e-6);
}

TEST_F(PanelTest, ScalingControlStepsAndLayout)
{
    struct Case
    {
        float scale;
        int shown;
    };
    // A scale between the steps shows one of them: 1.3 becomes 125, and 0.625 goes down to 50. A
    // scale beyond the top, such as 9.0, shows 200.
    for (const Case& c : { Case { 1.3f, 125 }, Case { 0.625f, 50 }, Case { 1.0f, 100 }, Case { 9.0f, 200 } })
    {
        // The control keeps a reference to this variable and writes to it, so the test needs a
        // copy it can change, and one that outlives the control.
        float scale = c.scale;
        audio::RescaleComponent control(scale);
        EXPECT_EQ(control.getValueDisplay().getButtonText(), juce::String(c.shown) + "%") << c.scale;
    }

    float scale = 0.5f;
    audio::RescaleComponent control(scale);
    int w = 0, h = 0;
    control.getIdealSize(w, h);
    control.setSize(w, h);
    // Both rows span the same width: the stepper runs from 16 to 208, and below it the two buttons
    // fill 16 to 110 and 116 to 208 with a gap of 6.
    EXPECT_EQ(control.getDecreaseButton().getBounds(), juce::Rectangle<int>(16, 8, 24, 24));
    EXPECT_EQ(control.getValueDisplay().getBounds(), juce::Rectangle<int>(40, 8, 144, 24));
    EXPECT_EQ(control.getIncreaseButton().getBounds(), juce::Rectangle<int>(184, 8, 24, 24));
    EXPECT_EQ(control.getApplyButton().getBounds(), juce::Rectangle<int>(16, 38, 94, 24));
    EXPECT_EQ(control.getResetButton().getBounds(), juce::Rectangle<int>(116, 38, 92, 24));

    auto press = [](juce::Button& b, int times) {
        for (int i = 0; i < times; ++i)
            b.triggerClick();
        uitest::pump(30);
    };
    press(control.getDecreaseButton(), 1); // already at the bottom
    EXPECT_EQ(control.getStepIndex(), 0);
    // Twelve presses from step 0 are more than there are steps, so the index has to stop at the
    // last one, 8.
    press(control.getIncreaseButton(), 12);
    EXPECT_EQ(control.getStepIndex(), 8);
    EXPECT_EQ(scale, 0.5f); // the steppers alone change nothing
    // Reset writes 1.0 into the caller's variable at once, without a press on the apply button.
    press(control.getResetButton(), 1);
    EXPECT_EQ(scale, 1.0f);
}

TEST_F(PanelTest, PlugInScalingAppliesToItsPanelAlone)
{
    ParameterSliderPanel panel(chain.get(), 800, 300), other(chain.get(), 800, 300);
    // The scaling entry and its control belong to plug-in mode; this has to come before the menu
    // is built.
    panel.enablePlugInMode();
    panel.header.updatePlugInMenu();
    const auto texts = menuTexts(panel.header.getDisplayMenu());
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "0 UI Scaling");
    EXPECT_EQ(texts[1], "100 UI Scaling");
    EXPECT_EQ(texts[2], "---");

    // A plain pointer to a component that the menu keeps alive. It must not be used after the menu
    // is built again, which happens at the end of this test.
    audio::RescaleComponent* control = nullptr;
    for (juce::PopupMenu::MenuItemIterator it(panel.header.getDisplayMenu()); it.next();)
        if (it.getItem().itemID == ProcessorHeaderComponent::scalingItemId)
            control = dynamic_cast<audio::RescaleComponent*>(it.getItem().customComponent.get());
    ASSERT_NE(control, nullptr);
    for (int i = 0; i < 3; ++i) // 110, 125, 150
        control->getIncreaseButton().triggerClick();
    uitest::pump(30);
    control->getApplyButton().triggerClick();
    uitest::pump(30);
    // The menu is never opened here, so its result is handed over directly, as if the scaling
    // entry had closed it. After this the new scale is in the property and in the transform.
    panel.header.handleDisplayMenuResult(ProcessorHeaderComponent::scalingItemId);
    EXPECT_EQ(panel.getProperty<int>(ProcessorUI::scalingProperty, 0), 150);
    EXPECT_FLOAT_EQ(panel.getScaling(), 1.5f);
    // The horizontal factor of the transform, compared exactly because 1.5 has an exact binary
    // form.
    EXPECT_EQ(panel.getTransform().mat00, 1.5f);
    EXPECT_TRUE(other.getTransform().isIdentity());
    EXPECT_EQ(juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);

    // dismissing the menu keeps the scale
    panel.header.updatePlugInMenu();
    // Closing the menu without a choice must store 150 again, not the 100 that a panel starts
    // with.
    panel.header.handleDisplayMenuResult(0);
    EXPECT_EQ(panel.getProperty<int>(ProcessorUI::scalingProperty, 0), 150);
}

TEST_F(PanelTest, PreferencesPageInPlugInsEditsThePanelSettings)
{
    ParameterSliderPanel panel(chain.get(), 800, 400);
    std::vector<std::shared_ptr<BasePropertyRepresentation>> list;
    // The call fills the list it is given. Outside plug-in mode it adds nothing, so the same list
    // can be used again below.
    panel.getPreferencesProperties(list);
    EXPECT_TRUE(list.empty()); // the editor's panels have none
    panel.header.updatePlugInMenu();
    for (const auto& t : menuTexts(panel.header.getDisplayMenu()))
        EXPECT_EQ(t.find("8196"), std::string::npos) << t;

    panel.enablePlugInMode();
    panel.getPreferencesProperties(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->getType(), BasePropertyRepresentation::Header);
    auto* languages = dynamic_cast<MultipleChoiceBase*>(list[1].get());
    ASSERT_NE(languages, nullptr);
    std::vector<std::string> names;
    for (const auto& c : languages->getChoices())
        names.push_back(std::get<1>(c));
    EXPECT_EQ(names, (std::vector<std::string> { "English", "German", "French", "Spanish", "Italian", "Japanese" }));

    panel.header.updatePlugInMenu();
    const auto texts = menuTexts(panel.header.getDisplayMenu());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "8196 Show Preferences..."), texts.end());
    panel.header.handleDisplayMenuResult(ProcessorHeaderComponent::preferencesId);
    EXPECT_EQ(panel.getWidth(), 800); // relaid out at the same size
    auto* page = panel.getPreferencesPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisible());
    // The page takes the panel's area below the 40 pixels of the bar: 400 - 40 = 360.
    EXPECT_EQ(page->getBounds(), juce::Rectangle<int>(0, 40, 800, 360));
    ASSERT_EQ(page->getRows().size(), 3u);
    // The rows follow the property list: the heading, the language and then the tooltips. Row 2 is
    // therefore the yes/no choice, where id 1 is "No".
    auto* tooltips = dynamic_cast<juce::ComboBox*>(page->getRows()[2]->getControlComponent());
    ASSERT_NE(tooltips, nullptr);
    EXPECT_EQ(tooltips->getSelectedId(), 2); // "Yes"
    tooltips->setSelectedId(1);
    // The fallback is the opposite of the expected value here and after OK, so a property that was
    // never stored could not pass either check.
    EXPECT_TRUE(panel.getProperty<bool>(ProcessorUI::tooltipsProperty, false)); // not before OK
    page->getOkButton()->triggerClick();
    uitest::pump(40);
    EXPECT_FALSE(panel.getProperty<bool>(ProcessorUI::tooltipsProperty, true));
    EXPECT_FALSE(page->isVisible());
}

TEST_F(PanelTest, PresetFilesSavedAndLoadedByPathWithUndo)
{
    ParameterSliderPanel panel(chain.get());
    chain->setParameterValue(1, 0.3f, nullptr, true);
    const juce::File file(folder.file("Soft Knee.xml"));
    ASSERT_TRUE(panel.savePresetFile(file.getFullPathName()));
    // The preset takes its name from the file, without the extension, and the bar shows it without
    // any pumping.
    EXPECT_EQ(panel.header.getButton("currentPresetButton").getButtonText(), "Soft Knee");
    // A failed save returns false and leaves the current name as it was.
    EXPECT_FALSE(panel.savePresetFile(folder.file("missing/folder/x.xml"))); // cannot be written
    EXPECT_EQ(chain->getCurrentPresetName(), "Soft Knee");

    chain->setParameterValue(1, 0.8f, nullptr, true);
    panel.loadPresetFile(file.getFullPathName());
    EXPECT_NEAR(chain->getParameterValue(1), 0.3f, 1e-6);
    uitest::pump(60);
    EXPECT_NEAR(panel.sliderFor(1)->getValue(), 0.3, 1e-6);
    // 0.8 was in force just before the load, so one undo brings it back.
    chain->undo(); // the load stored what was there
    EXPECT_NEAR(chain->getParameterValue(1), 0.8f, 1e-6);

    // a preset of another processor changes nothing
    Bound<SparseProcessor> sparse;
    const juce::File foreign(folder.file("foreign.xml"));
    ASSERT_TRUE(sparse.exportToPresetFile(foreign, false));
    // The file is valid but belongs to another processor, so it has to be refused as a whole
    // instead of being applied to whatever parameters fit.
    panel.loadPresetFile(foreign.getFullPathName());
    EXPECT_NEAR(chain->getParameterValue(1), 0.8f, 1e-6);
}

TEST_F(PanelTest, TooltipWindowOnlyInPlugIns)
{
    ParameterSliderPanel panel(chain.get());
    // The setting is accepted and kept here. The window appears as soon as plug-in mode is
    // switched on, without setting the property again.
    panel.setProperty(ProcessorUI::tooltipsProperty, true, true);
    EXPECT_FALSE(panel.hasTooltipWindow()); // the editor shows its own
    panel.enablePlugInMode();
    EXPECT_TRUE(panel.hasTooltipWindow());
    panel.setProperty(ProcessorUI::tooltipsProperty, false, true);
    EXPECT_FALSE(panel.hasTooltipWindow());
    // The property is a bool. An int is refused with an exception instead of being converted.
    EXPECT_THROW(panel.setProperty(ProcessorUI::tooltipsProperty, 1, true), std::runtime_error);
    // the language that is already set shows no box and changes nothing
    panel.setProperty(ProcessorUI::languageProperty, localization::English, true);
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}

TEST_F(PanelTest, AnotherLanguageShowsTheRestartBoxAndStoresTheChoice)
{
    constexpr int languageSetting = 4; // the editor's user-interface language
    auto& settings = velk::editing::properties::_gPropertiesContainer;
    // The settings container is global and outlives this test, so the language is noted here and
    // put back at the end.
    const auto before = settings.getProperty<localization::Language>(languageSetting, localization::English);
    // Records the texts the box is made with.
    struct Look : juce::LookAndFeel_V4
    {
        juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                             const juce::String& b1, const juce::String& b2, const juce::String& b3,
                                             juce::MessageBoxIconType icon, int buttons,
                                             juce::Component* associated) override
        {
            messages.add(message);
            return juce::LookAndFeel_V4::createAlertWindow(title, message, b1, b2, b3, icon, buttons, associated);
        }
        juce::StringArray messages;
    } look;
    ParameterSliderPanel panel(chain.get());
    panel.setLookAndFeel(&look);
    panel.setProperty(ProcessorUI::languageProperty, localization::German, true);
    // The choice is stored at once, before the box has appeared or been confirmed.
    EXPECT_EQ(settings.getProperty<localization::Language>(languageSetting, localization::English),
              localization::German);

    // The box is asynchronous: it appears once the message loop runs.
    juce::AlertWindow* box = nullptr;
    // Waits up to about a second, 100 rounds of 10 ms, and stops as soon as an alert window is
    // among the top-level windows.
    for (int k = 0; k < 100 && box == nullptr; ++k)
    {
        uitest::pump(10);
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* w = dynamic_cast<juce::AlertWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
                box = w;
    }
    ASSERT_NE(box, nullptr) << "no message box";
    EXPECT_EQ(box->getName(), "Language changed");
    // Compares the whole list, so it also shows that just one box was made.
    EXPECT_EQ(look.messages, juce::StringArray("The language will be changed when you restart your host application."));
    juce::TextButton* ok = nullptr;
    for (auto* child : box->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*>(child))
        {
            EXPECT_EQ(b->getButtonText(), "OK");
            EXPECT_EQ(ok, nullptr) << "one button";
            ok = b;
        }
    ASSERT_NE(ok, nullptr);
    ok->triggerClick();
    for (int k = 0; k < 100 && juce::TopLevelWindow::getNumTopLevelWindows() > 0; ++k)
        uitest::pump(10);
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), 0) << "OK closes the box";

    // The language now set shows no second box.
    panel.setProperty(ProcessorUI::languageProperty, localization::German, true);
    // The box would come asynchronously, so the loop has to run before its absence means anything.
    uitest::pump(50);
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), 0);
    EXPECT_EQ(look.messages.size(), 1);
    panel.setLookAndFeel(nullptr);
    settings.setProperty(languageSetting, before, true);
}

TEST_F(PanelTest, AboutBoxUnlessAListenerShowsItsOwn)
{
    ParameterSliderPanel panel(chain.get());
    // Setting the flag tells the bar that the listener has shown its own window, which keeps the
    // built-in box away. Commands are only collected.
    struct Custom : ProcessorHeaderComponent::Listener
    {
        void showCustomAboutWindow(bool& handled) override
        {
            handled = true;
            ++asked;
        }
        void menuCommand(int id) override { commands.push_back(id); }
        int asked = 0;
        std::vector<int> commands;
    } custom;
    const int before = juce::TopLevelWindow::getNumTopLevelWindows();
    panel.header.addListener(&custom);
    panel.header.handleDisplayMenuResult(ProcessorHeaderComponent::aboutId);
    // Gives a box that opens asynchronously the time to appear before its absence is checked.
    uitest::pump(100);
    EXPECT_EQ(custom.asked, 1);
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), before);
    // An id the bar does not handle itself goes on to its listeners.
    panel.header.handleDisplayMenuResult(12289);
    EXPECT_EQ(custom.commands, (std::vector<int> { 12289 }));
    // A dismissed menu and the scaling control are no commands.
    panel.header.handleDisplayMenuResult(0);
    panel.header.handleDisplayMenuResult(ProcessorHeaderComponent::scalingItemId);
    EXPECT_EQ(custom.commands, (std::vector<int> { 12289 }));
    // Without a listener to take over, the next request has to open the built-in box. The removal
    // is needed for lifetime too: the listener is declared after the panel and is destroyed before
    // it.
    panel.header.removeListener(&custom);

    panel.header.handleDisplayMenuResult(ProcessorHeaderComponent::aboutId);
    uitest::pump(200);
    ASSERT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), before + 1);
    // The new window comes after those that were there before, so the earlier count is its index.
    auto* window = juce::TopLevelWindow::getTopLevelWindow(before);
    EXPECT_EQ(window->getName(), "About Processing Chain");
    window->exitModalState(0); // the box deletes itself when dismissed
    uitest::pump(200);
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), before);
}

/*
 * Connects the JUCE plug-in to the playback renderer and shows the editor window. On each block
 * the processor copies the host's playhead into a HostPosition, passes it to the announcer and
 * then lets the renderer, if there is one, fill the buffer. Preparing and releasing are forwarded
 * to the same renderer. The editor shows the main view when the processor has an editor view and a
 * message otherwise, and keeps its window size in the user settings.
 */
#include "PlugIns/TessivaARA/TessivaAudioProcessor.h"
#include "PlugIns/TessivaARA/ARAMainView.h"
#include "PlugIns/TessivaARA/PlayheadPositionBroadcaster.h"
#include "PlugIns/TessivaARA/TessivaARAApplication.h"
#include "juce/PendingEventWake.h"

namespace velk::ara
{
namespace
{
// Gives nullopt when there is no playhead or no position. The host may leave out single values;
// those keep the defaults of HostPosition. JUCE allows the playhead to be asked only from within
// processBlock.
std::optional<HostPosition> hostPosition(juce::AudioPlayHead* playHead)
{
    if (playHead == nullptr)
        return std::nullopt;
    const auto info = playHead->getPosition();
    if (!info)
        return std::nullopt;
    HostPosition p;
    if (auto v = info->getBpm())
        p.tempo = *v;
    if (auto v = info->getTimeSignature())
        p.timeSigNumerator = v->numerator, p.timeSigDenominator = v->denominator;
    if (auto v = info->getTimeInSamples())
        p.timeInSamples = *v;
    if (auto v = info->getTimeInSeconds())
        p.timeInSeconds = *v;
    if (auto v = info->getEditOriginTime())
        p.editOriginTime = *v;
    if (auto v = info->getPpqPosition())
        p.ppqPosition = *v;
    if (auto v = info->getPpqPositionOfLastBarStart())
        p.ppqPositionOfLastBarStart = *v;
    if (auto v = info->getFrameRate())
        p.frameRate = v->getEffectiveRate();
    p.isPlaying = info->getIsPlaying();
    p.isRecording = info->getIsRecording();
    if (auto v = info->getLoopPoints())
        p.ppqLoopStart = v->ppqStart, p.ppqLoopEnd = v->ppqEnd;
    p.isLooping = info->getIsLooping();
    return p;
}
} // namespace

TessivaAudioProcessor::TessivaAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    // The broadcaster gets the address of a member, so the destructor has to take it out again
    // before the queue goes.
    g_playheadPositionBroadcaster.addQueue(&playheadQueue);
}

TessivaAudioProcessor::~TessivaAudioProcessor()
{
    g_playheadPositionBroadcaster.removeQueue(&playheadQueue);
}

bool TessivaAudioProcessor::isBusesLayoutSupported(const BusesLayout& layout) const
{
    // Input and output must be the same set, mono or stereo; mono in with stereo out is refused.
    const auto out = layout.getMainOutputChannelSet();
    return (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo())
           && layout.getMainInputChannelSet() == out;
}

void TessivaAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    if (playbackRenderer != nullptr)
        playbackRenderer->prepareToPlay(sampleRate, samplesPerBlock, getMainBusNumOutputChannels());
}

void TessivaAudioProcessor::releaseResources()
{
    if (playbackRenderer != nullptr)
        playbackRenderer->releaseResources();
}

void TessivaAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto position = hostPosition(getPlayHead());
    // Told of every block, also without a renderer, so this comes before the early return. That
    // return leaves the buffer as the host filled it.
    announcer.onBlock(position, playbackRenderer != nullptr, getSampleRate());
    if (playbackRenderer == nullptr)
        return;
    // Without a host position this stays stopped and without a time: the renderer then gives
    // silence and moves no region.
    RenderPosition where;
    if (position)
    {
        where.timeInSamples = position->timeInSamples;
        where.isPlaying = position->isPlaying;
    }
    playbackRenderer->processBlock({ buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples() },
                                   where);
}

juce::AudioProcessorEditor* TessivaAudioProcessor::createEditor()
{
    return new TessivaAudioProcessorEditor(*this);
}

TessivaAudioProcessorEditor::TessivaAudioProcessorEditor(TessivaAudioProcessor& processor)
    : juce::AudioProcessorEditor(processor)
{
    startPendingEventWake();
    setResizable(true, false);
    if (auto* view = processor.getEditorView())
    {
        mainView = std::make_unique<ARAMainView>(view);
        addAndMakeVisible(*mainView);
    }
    else
        message = juce::translate(TessivaAudioProcessor::unboundMessage);
    int width = 800, height = 400;
    if (auto* settings = getApp()->getUserSettings())
    {
        width = settings->getIntValue("ARAWindowWidth", 800);
        height = settings->getIntValue("ARAWindowHeight", 400);
    }
    // Comes after the main view is made, because setSize calls resized, which lays the view out.
    setSize(width, height);
}

TessivaAudioProcessorEditor::~TessivaAudioProcessorEditor()
{
    if (auto* settings = getApp()->getUserSettings())
    {
        settings->setValue("ARAWindowWidth", getWidth());
        settings->setValue("ARAWindowHeight", getHeight());
    }
    mainView.reset();
}

void TessivaAudioProcessorEditor::resized()
{
    if (mainView != nullptr)
        mainView->setBounds(getLocalBounds());
}

void TessivaAudioProcessorEditor::paint(juce::Graphics& g)
{
    auto& laf = getLookAndFeel();
    // The look and feel is asked first whether it has the colour, since JUCE asserts when
    // findColour is called for one that isn't set.
    g.fillAll(laf.isColourSpecified(juce::ResizableWindow::backgroundColourId)
                  ? laf.findColour(juce::ResizableWindow::backgroundColourId)
                  : juce::Colours::black);
    g.setColour(juce::Colours::white);
    g.setFont(15.0f);
    g.drawFittedText(message, getLocalBounds(), juce::Justification::centred, 1);
}
} // namespace velk::ara

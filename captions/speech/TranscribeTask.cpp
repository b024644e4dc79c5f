/*
 * Turns the speech of a clip's selection into captions. The constructor settles the model file and
 * the mono target format, and run loads the model before the base class's run starts.
 * beginAnalysis prepares the engine and the converter, analyze feeds converted blocks to the
 * engine, and endAnalysis makes captions from the segments it returns. applyCaptions then merges
 * them into the clip when the operation asks for it. Positions are in samples of the clip, while
 * the engine works in seconds.
 */
#include "captions/speech/TranscribeTask.h"

#include "core/Localization.h"
#include "core/audio/AudioFormatConversion.h"
#include "document/AudioClip.h"
#include "document/SpecialPasteTask.h"

#include <algorithm>
#include <cmath>

namespace velk::editing
{
namespace
{
// The editing settings' keys (the shell's numbering).
constexpr int deviceIdSetting = 18;

// Round half away from zero of a time in seconds times a rate.
long long samplesAt(double seconds, double rate) { return std::llround(seconds * rate); }
} // namespace

TranscribeTask::TranscribeTask(std::shared_ptr<audio::AudioClip> clip, const std::string& languageCode,
                               const Selection& selection, TranscribeOperation op, BaseTask::Listener* listener,
                               std::shared_ptr<const PropertyContainer> editingSettings)
    : BaseAnalysisTask(localization::translate("Transcription"), std::move(clip), selection, listener),
      engine(std::make_unique<WhisperCppEngine>()),
      language(languageCode),
      operation(op),
      settings(std::move(editingSettings))
{
    // Uses the members, not the parameters: editingSettings has been moved from by now.
    modelFile = modelFileFor(settings.get(), juce::String::fromUTF8(language.c_str()));
    modelFormat = audio::AudioFormat(1, engine->getModelSampleRate());
}

TranscribeTask::~TranscribeTask() = default;

void TranscribeTask::run()
{
    // Device 0 is the CPU; a higher number selects a GPU.
    const int device = settings != nullptr ? settings->getProperty<int>(deviceIdSetting, 0) : 0;
    if (!engine->loadModelFile(modelFile, device))
    {
        // Stopping here keeps a failed load from completing as "nothing
        // recognised", which would wipe the text the caller fills in.
        notifyTaskStarted(name);
        // The text is translated with its placeholder still in place, and the file name goes in
        // afterwards.
        const auto message = juce::String(localization::translate("Unable to load model from the file #FILENAME#."))
                                 .replace("#FILENAME#", modelFile.getFileName());
        notifyTaskFailed(message.toStdString());
        return;
    }
    BaseAnalysisTask::run();
}

void TranscribeTask::beginAnalysis(const audio::AudioFormat& format)
{
    // Must come before startTranscription, which points the recogniser's parameters at the stored
    // code.
    engine->setLanguage(language);
    inputFormat = format;
    sampleRate = format.sampleRate;
    // A rate of 1 stands in for a missing one, so the divisions below cannot divide by zero.
    const double rate = sampleRate > 0.0 ? sampleRate : 1.0;
    const auto start = double(selection.timeRange.start) / rate;
    const auto length = double(selection.timeRange.end - selection.timeRange.start) / rate;
    if (!engine->startTranscription(start, length))
        return;
    converter = makeOfflineConversion(format, modelFormat);

    nextCaptionId = 1;
    // New ids start one above the highest in the clip: with ids 3 and 7 the next is 8. An anchor
    // without an id counts as 1, and an empty clip starts at 1.
    if (clip != nullptr)
        for (const auto& anchor : clip->getAnchorList())
            nextCaptionId = std::max(nextCaptionId, anchor->getProperty<int>(Anchor::CaptionId, 1) + 1);
    transcribedCaptions.clear();
}

void TranscribeTask::analyze(const audio::Signal32& block)
{
    // Without a converter there is nothing the engine could take, so the block is dropped.
    if (converter == nullptr)
        return;
    const auto converted = converter->process(block, false);
    if (converted.getData() != nullptr && converted.getNumOfSamples() > 0)
        engine->addAudio(converted);
}

void TranscribeTask::endAnalysis()
{
    // Has to precede getResults, because the audio still queued is recognised only here.
    engine->endTranscription();
    const auto segments = engine->getResults();
    const long long S = selection.timeRange.start;
    const long long E = selection.timeRange.end;
    for (const auto& segment : segments)
    {
        // Segment times already include the selection's start. With a selection of 48000 to 144000
        // at 48 kHz, a segment from 0.9 s to 3.5 s is clamped to position 48000 and length 96000.
        // One that starts past the end gets length 0.
        const long long position = std::max(S, samplesAt(segment.begin, sampleRate));
        const long long length = std::max(0LL, std::min(E, samplesAt(segment.end, sampleRate)) - position);
        auto caption = Anchor::create(AnchorType::Caption, position, length);
        caption->setFlag(true);
        caption->setProperty(Anchor::CaptionId, nextCaptionId++, false);
        caption->setProperty(Anchor::Text, segment.text, false);
        caption->setProperty(Anchor::Actor, localization::translate("Unknown"), false);
        caption->setProperty(Anchor::Color, uint32_t(0xFFFFFFFFu), false);
        transcribedCaptions.push_back(caption);
    }
    // When nothing was recognised the clip is left alone, so its old captions survive.
    if (operation == TranscribeOperation::createCaptions && !transcribedCaptions.empty() && clip != nullptr)
        applyCaptions();
}

// Expects transcribedCaptions to be filled. All edits happen between initChange and commitChange,
// which makes them one change.
void TranscribeTask::applyCaptions()
{
    const long long S = selection.timeRange.start;
    const long long E = selection.timeRange.end;
    clip->initChange(true, localization::translate("Transcribe"));
    // The message thread paints the captions meanwhile: the ones that change
    // are replaced by changed copies, and the whole list is swapped in at once
    // under the anchor set's lock.
    AnchorList updated;
    for (const auto& anchor : clip->getAnchorList())
    {
        if (anchor->getType() != AnchorType::Caption)
        {
            updated.push_back(anchor);
            continue;
        }
        const long long p = anchor->getPosition();
        const long long e = anchor->getEnd();
        // With a range of 1000 to 5000, a caption from 200 to 1500 is cut to end at 1000, and one
        // from 4000 to 6000 now starts at 5000.
        if (e < S || p > E)
            updated.push_back(anchor);
        else if (p < S)
            updated.push_back(anchor->cloneAt(p, std::max(0LL, S - p)));
        else if (e > E)
            updated.push_back(anchor->cloneAt(E, e - E));
        // else: inside the range, removed
    }
    for (const auto& caption : transcribedCaptions)
        updated.push_back(caption);
    clip->setAnchorList(updated);
    clip->commitChange();
}
} // namespace velk::editing

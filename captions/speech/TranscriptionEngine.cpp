/*
 * Runs Whisper over mono audio that arrives in blocks of any size. A pass goes loadModelFile,
 * setLanguage, startTranscription, addAudio for each block, endTranscription, getResults. Blocks
 * collect in a queue until a full chunk can be recognised, and endTranscription handles the
 * shorter rest. timeOffset holds the clip time at which the next chunk starts and shifts each
 * segment's times. endTranscription also frees the model, so another pass has to load it again.
 */
#include "captions/speech/TranscriptionEngine.h"

#include "captions/speech/ModelFileCheck.h"
#include "captions/speech/SpeechLanguages.h"

#include <whisper.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <thread>

namespace velk::editing
{
std::vector<std::pair<std::string, std::string>> BaseTranscriptionEngine::getLanguages() const
{
    return speechLanguages();
}

WhisperCppEngine::WhisperCppEngine() = default;

WhisperCppEngine::~WhisperCppEngine() { releaseModel(); }

// The pointers are cleared so that a second call does nothing; loading, ending and destruction all
// come through here.
void WhisperCppEngine::releaseModel()
{
    if (state != nullptr)
        whisper_free_state(state);
    if (context != nullptr)
        whisper_free(context);
    state = nullptr;
    context = nullptr;
}

bool WhisperCppEngine::loadModelFile(const juce::File& file, int device)
{
    releaseModel();
    // Built afresh for each load, so an audio_ctx set at the end of an earlier pass does not carry
    // over.
    params = std::make_unique<whisper_full_params>(whisper_full_default_params(WHISPER_SAMPLING_GREEDY));
    auto& p = *params;
    p.greedy.best_of = 5;
    p.beam_search.beam_size = -1;
    p.beam_search.patience = -1.0f;
    // hardware_concurrency may return 0 when the count is unknown: 0 gives 1 thread, 2 gives 2 and
    // 16 gives 4.
    p.n_threads = std::max(1, std::min(int(std::thread::hardware_concurrency()), 4));
    p.n_max_text_ctx = 16384;
    p.offset_ms = 0;
    p.duration_ms = 0;
    p.translate = false;
    // Each chunk is decoded without the text of the one before as a prompt.
    p.no_context = true;
    p.no_timestamps = false;
    p.single_segment = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.token_timestamps = false;
    p.thold_pt = 0.01f;
    p.thold_ptsum = 0.01f;
    p.max_len = 0;
    p.split_on_word = false;
    p.max_tokens = 0;
    p.audio_ctx = 0;
    // Points at a literal until startTranscription binds the stored code; languageBound tells
    // setLanguage which of the two applies.
    p.language = "en";
    languageBound = false;
    p.detect_language = false;
    p.suppress_blank = true;
    p.suppress_nst = false;
    p.temperature = 0.0f;
    // When a decode fails the entropy or log-probability threshold, the library tries again with
    // the temperature raised by this step.
    p.temperature_inc = 0.2f;
    p.max_initial_ts = 1.0f;
    p.length_penalty = -1.0f;
    p.entropy_thold = 2.4f;
    p.logprob_thold = -1.0f;
    p.no_speech_thold = 0.6f;
    p.initial_prompt = nullptr;
    p.prompt_tokens = nullptr;
    p.prompt_n_tokens = 0;
    p.grammar_rules = nullptr;
    p.n_grammar_rules = 0;
    p.grammar_penalty = 100.0f;
    p.new_segment_callback = nullptr;
    p.progress_callback = nullptr;
    p.encoder_begin_callback = nullptr;
    p.abort_callback = nullptr;
    p.logits_filter_callback = nullptr;

    modelFile = file;
    auto cparams = whisper_context_default_params();
    cparams.use_gpu = device > 0;
    // GPU numbers start at 1 in the setting and at 0 in the library, so device 1 is GPU 0.
    cparams.gpu_device = device > 0 ? device - 1 : 0;
    cparams.flash_attn = false;
    cparams.dtw_token_timestamps = false;

    // The library would trust every count in a damaged file.
    const auto check = checkModelFile(file);
    if (!check.ok)
    {
        std::cerr << "speech model " << file.getFullPathName() << " refused: " << check.problem << std::endl;
        return false;
    }
    // The context is made without a state of its own; the state is created separately below and
    // must be freed separately.
    context = whisper_init_from_file_with_params_no_state(file.getFullPathName().toRawUTF8(), cparams);
    if (context != nullptr)
    {
        state = whisper_init_state(context);
        // Clears context too, so the single test below covers both failures.
        if (state == nullptr)
            releaseModel();
    }
    if (context == nullptr)
        return false;
    modelAudioContext = whisper_model_n_audio_ctx(context);
    // A context of 1500 at 16 kHz gives 240000 samples, which is 15 s.
    chunkLength = std::llround(double(modelAudioContext) * getModelSampleRate() / 100.0);
    return true;
}

bool WhisperCppEngine::setLanguage(const std::string& code)
{
    language = code;
    // Once bound, the parameters point into the stored code: never at the
    // replaced one.
    if (languageBound)
        params->language = language.c_str();
    return true;
}

// Only the start matters here; the length is not used.
bool WhisperCppEngine::startTranscription(double startSeconds, double)
{
    results.clear();
    if (params != nullptr)
    {
        params->language = language.c_str();
        languageBound = true;
    }
    timeOffset = startSeconds;
    return true;
}

bool WhisperCppEngine::addAudio(const audio::Signal32& block)
{
    // Anything but one channel is refused, as is audio that arrives without a loaded model.
    if (block.getNumOfChannels() != 1 || context == nullptr)
        return false;
    queue.add(block);
    // One call recognises at most one chunk; whatever is left over stays queued.
    if (chunkLength > 0 && queue.getNumOfSamples() >= chunkLength)
    {
        audio::Signal32 chunk(1, int(chunkLength));
        queue.get(chunk);
        recognise(std::vector<float>(chunk.getReadPointer(0), chunk.getReadPointer(0) + chunkLength));
        // Moved on only after recognise, which stamps segments with the chunk's own start: 2.0 s
        // becomes 17.0 s after a 15 s chunk.
        timeOffset += double(chunkLength) / getModelSampleRate();
    }
    return true;
}

bool WhisperCppEngine::endTranscription()
{
    if (context == nullptr)
        return false;
    const int64_t left = queue.getNumOfSamples();
    std::vector<float> rest;
    if (left > 0)
    {
        audio::Signal32 tail(1, int(left));
        queue.get(tail);
        rest.assign(tail.getReadPointer(0), tail.getReadPointer(0) + left);
    }
    // Shortens the encoder's window for the rest: 80000 samples give 500 + 50 = 550, and long
    // rests are capped at the model's context. It must be set before recognise, which passes the
    // parameters on.
    params->audio_ctx =
        int(std::min<int64_t>(std::llround(double(left) * 100.0 / getModelSampleRate()) + 50, modelAudioContext));
    if (!rest.empty())
        recognise(rest);
    // The segments were copied into results, so they outlive the model.
    releaseModel();
    return true;
}

void WhisperCppEngine::recognise(const std::vector<float>& samples)
{
    // The observer is told before the run, while timeOffset is still the start of these samples.
    if (onRun)
        onRun(Run {timeOffset, int64_t(samples.size()), params->audio_ctx});
    whisper_full_with_state(context, state, *params, samples.data(), int(samples.size()));
    parseResults();
}

void WhisperCppEngine::parseResults()
{
    const int count = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < count; ++i)
    {
        const char* raw = whisper_full_get_segment_text_from_state(state, i);
        std::string text = raw != nullptr ? raw : "";
        size_t first = 0;
        // Only ASCII whitespace is trimmed. Bytes from 0x80 up belong to multi-byte UTF-8
        // characters, and isspace could cut into one in some locales.
        while (first < text.size() && (unsigned char) text[first] < 0x80 && std::isspace((unsigned char) text[first]))
            ++first;
        text.erase(0, first);
        // Tested after trimming, so a bracketed note such as "[Music]" is dropped even with a
        // space in front.
        if (text.empty() || text.front() == '[')
            continue;
        // The library's times are in 10 ms units: kept at that resolution.
        const auto t0 = whisper_full_get_segment_t0_from_state(state, i);
        const auto t1 = whisper_full_get_segment_t1_from_state(state, i);
        // Times count from the start of the chunk: a t0 of 150 in a chunk that starts at 17.0 s
        // becomes 18.5 s.
        results.push_back({std::move(text), double(t0) / 100.0 + timeOffset, double(t1) / 100.0 + timeOffset});
    }
}

std::list<TranscribedSegment> WhisperCppEngine::getResults()
{
    auto out = std::move(results);
    // A moved-from list has no guaranteed content; clearing it makes a second call return nothing.
    results.clear();
    return out;
}

std::list<std::pair<int, std::string>> WhisperCppEngine::getInferenceDevices() const
{
    // The numbers are those loadModelFile takes as its device.
    return {{0, "CPU"}, {1, "GPU"}};
}
} // namespace velk::editing

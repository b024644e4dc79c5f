/*
 * Encodes float blocks to Ogg Opus through libopusenc, which hands finished bytes back to
 * callbacks that write to the output stream. createStreamEncoder builds the comments and the
 * encoder and applies the settings, write interleaves and submits blocks, and closeEncoder drains
 * what the library still holds. m_open marks the time between a successful start and release.
 * Stream and library failures during encoding go to reportWriteFailure, while refused settings are
 * collected for getWarnings.
 */
#include "formats/OggOpusEncoder.h"

#include "core/Localization.h"
#include "formats/OggVorbisChannelOrder.h"

#include <opus.h>
#include <opusenc.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace velk::files
{
struct OggOpusEncoder::Callbacks
{
    static int write(void* data, const unsigned char* bytes, opus_int32 length)
    {
        auto& e = *static_cast<OggOpusEncoder*>(data);
        // A short write counts as a failure. The nonzero result tells the library to stop with an
        // error, which then also shows up in the encoding or draining call that led here.
        if (length < 0 || e.m_stream->write(bytes, int(length)) != int(length))
        {
            e.reportWriteFailure();
            return 1;
        }
        return 0;
    }

    static int close(void* data)
    {
        auto& e = *static_cast<OggOpusEncoder*>(data);
        // The stream is only flushed here, because closeEncoder drops it after the library is
        // done.
        if (!e.m_stream->flush())
        {
            e.reportWriteFailure();
            return 1;
        }
        return 0;
    }
};

OggOpusEncoder::OggOpusEncoder() = default;

OggOpusEncoder::~OggOpusEncoder()
{
    // The class is named so that no virtual dispatch is involved during destruction. The result is
    // lost here, so a caller that needs to know about failures has to call closeEncoder itself.
    if (m_open)
        OggOpusEncoder::closeEncoder();
    release();
}

std::string OggOpusEncoder::getRefusedSettingWarning(const std::string& label)
{
    std::string text = localization::translate(
        "The encoder did not accept the setting \"#SETTING#\". The file was saved with the encoder's default.");
    const std::string token = "#SETTING#";
    // The search resumes behind the inserted label, so a label that itself contains the token
    // cannot make the loop run forever.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + label.size()))
        text.replace(at, token.size(), label);
    return text;
}

OggOpusEncoder::Controls OggOpusEncoder::queryLibraryControls() const
{
    Controls held;
    if (m_encoder == nullptr)
        return held;
    // One variable serves all requests. It is copied only after a successful request, so a control
    // that cannot be read stays 0 and does not take over the previous value.
    opus_int32 value = 0;
    if (ope_encoder_ctl(m_encoder, OPUS_GET_APPLICATION(&value)) == OPE_OK)
        held.application = value;
    if (ope_encoder_ctl(m_encoder, OPUS_GET_COMPLEXITY(&value)) == OPE_OK)
        held.complexity = value;
    if (ope_encoder_ctl(m_encoder, OPUS_GET_VBR(&value)) == OPE_OK)
        held.vbr = value;
    if (ope_encoder_ctl(m_encoder, OPUS_GET_LSB_DEPTH(&value)) == OPE_OK)
        held.lsbDepth = value;
    if (ope_encoder_ctl(m_encoder, OPUS_GET_SIGNAL(&value)) == OPE_OK)
        held.signal = value;
    return held;
}

// Frees the library objects without draining, so audio still held by the encoder is lost unless
// closeEncoder drained it first. Cleared pointers make repeated calls harmless, and m_stream is
// left to the caller.
void OggOpusEncoder::release()
{
    if (m_encoder != nullptr)
        ope_encoder_destroy(m_encoder);
    m_encoder = nullptr;
    if (m_comments != nullptr)
        ope_comments_destroy(m_comments);
    m_comments = nullptr;
    m_open = false;
}

bool OggOpusEncoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    if (m_open || stream == nullptr)
        return false;
    const int channels = format.getNumOfChannels();
    const double rate = std::round(format.sampleRate);
    // The negated comparison also rejects NaN, for which every ordered comparison is false. The
    // upper limit keeps the conversion to opus_int32 in range.
    if (channels < 1 || channels > 255 || !(rate >= 1.0) || rate > double(INT_MAX))
        return false;
    m_unsupported.note(*this, m_anchors);
    m_refusedSettings.clear();
    const auto comments = vorbis_comments::getCommentsToWrite(*this);

    m_comments = ope_comments_create();
    if (m_comments == nullptr)
        return false;
    for (const auto& [name, value] : comments)
        ope_comments_add(m_comments, name.c_str(), value.c_str());

    // The callbacks reach the stream through this object, so it is stored before the encoder
    // exists.
    m_stream = std::move(stream);
    m_format = format;
    m_controls = {};
    m_controls.mappingFamily = channels >= 3 ? 1 : 0;
    const OpusEncCallbacks callbacks{&Callbacks::write, &Callbacks::close};
    int error = 0;
    m_encoder = ope_encoder_create_callbacks(&callbacks, this, m_comments, opus_int32(rate), channels,
                                             m_controls.mappingFamily, &error);
    if (m_encoder == nullptr)
    {
        release();
        m_stream.reset();
        return false;
    }

    m_controls.application = OPUS_APPLICATION_AUDIO;
    m_controls.complexity = getProperty<int>(Complexity, 10);
    m_controls.vbr = getProperty<bool>(Vbr, true) ? 1 : 0;
    const int kbps = getProperty<int>(Bitrate, 128);
    // 0 is no bit rate the library takes (-1 would mean its maximum).
    m_controls.bitrate = kbps > 0 ? std::min(kbps, INT_MAX / 1000) * 1000 : 0;
    m_controls.lsbDepth = getProperty<int>(BitDepth, 24);
    const auto signal = getProperty<SignalType>(Signal, SignalType::Automatic);
    m_controls.signal = signal == SignalType::Voice   ? OPUS_SIGNAL_VOICE
                        : signal == SignalType::Music ? OPUS_SIGNAL_MUSIC
                                                      : OPUS_AUTO;

    // A refused setting does not stop the start; its translated label is kept and the encoder goes
    // on with the value it had.
    auto apply = [this](int result, const char* label) {
        if (result != OPE_OK)
            m_refusedSettings.push_back(localization::translate(label));
    };
    ope_encoder_ctl(m_encoder, OPUS_SET_APPLICATION(m_controls.application));
    apply(ope_encoder_ctl(m_encoder, OPUS_SET_COMPLEXITY(m_controls.complexity)), "Complexity");
    apply(ope_encoder_ctl(m_encoder, OPUS_SET_VBR(m_controls.vbr)), "Use variable bit rate (VBR)");
    apply(ope_encoder_ctl(m_encoder, OPUS_SET_BITRATE(m_controls.bitrate)), "Bitrate (kbps)");
    apply(ope_encoder_ctl(m_encoder, OPUS_SET_LSB_DEPTH(m_controls.lsbDepth)), "Bit depth (LSB depth)");
    apply(ope_encoder_ctl(m_encoder, OPUS_SET_SIGNAL(m_controls.signal)), "Signal type");

    m_sourceChannels = m_controls.mappingFamily == 1 ? vorbis_order::getSourceChannels(format)
                                                     : std::vector<int>{0, 1};
    // For family 0 this cuts the pair down to the channel count, so mono keeps {0}; for family 1
    // the size is already right.
    m_sourceChannels.resize(std::size_t(channels));
    m_wroteAudio = false;
    m_open = true;
    return true;
}

void OggOpusEncoder::write(const audio::Signal32& block)
{
    if (!m_open)
        return;
    const int n = block.getNumOfSamples();
    if (n <= 0 || block.getData() == nullptr)
        return;
    const std::size_t channels = m_sourceChannels.size();
    const std::size_t count = std::size_t(n) * channels;
    // The buffer grows but does not shrink between blocks, so it can be longer than this block;
    // the library is told n and reads just that many frames.
    if (m_interleaved.size() < count)
        m_interleaved.resize(count);
    for (std::size_t k = 0; k < channels; ++k)
    {
        const int source = m_sourceChannels[k];
        float* to = m_interleaved.data() + k;
        // The block has fewer rows than the file has channels. The silence must be written out,
        // since the buffer may still hold samples of an earlier block.
        if (source >= block.getNumOfChannels())
        {
            for (int i = 0; i < n; ++i)
                to[std::size_t(i) * channels] = 0.0f;
            continue;
        }
        const float* from = block.getReadPointer(source);
        // Channel k of frame i lands at i * channels + k, so in stereo the right channel fills 1,
        // 3, 5 and so on. NaN and infinite samples become silence before they reach the encoder.
        for (int i = 0; i < n; ++i)
            to[std::size_t(i) * channels] = std::isfinite(from[i]) ? from[i] : 0.0f;
    }
    if (ope_encoder_write_float(m_encoder, m_interleaved.data(), n) != OPE_OK)
        reportWriteFailure();
    m_wroteAudio = true;
}

bool OggOpusEncoder::closeEncoder()
{
    if (m_open)
    {
        m_unsupported.note(*this, m_anchors);
        // Draining an encoder that never took a write trips an assertion of
        // the library at 48 kHz; an empty write avoids it.
        if (!m_wroteAudio)
        {
            const float none[1] = {0.0f};
            ope_encoder_write_float(m_encoder, none, 0);
        }
        // Draining sends the last packets through the write callback, so m_stream has to live
        // until after release. release also clears m_open, which keeps a second close from
        // draining again.
        if (ope_encoder_drain(m_encoder) != OPE_OK)
            reportWriteFailure();
        release();
    }
    m_stream.reset();
    m_interleaved = {};
    return BaseAudioEncoder::closeEncoder();
}

void OggOpusEncoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    for (const std::string& label : m_refusedSettings)
        warnings.push_back(getRefusedSettingWarning(label));
    // Clearing the list makes each refusal appear once, even when the warnings are asked for
    // again.
    m_refusedSettings.clear();
    m_unsupported.note(*this, m_anchors);
    m_unsupported.appendWarnings(warnings);
}
} // namespace velk::files

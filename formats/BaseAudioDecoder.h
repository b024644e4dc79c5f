#pragma once

// The base of every audio file reader: an audio reader that opens a file or a
// byte stream, carries the file's metadata as properties (ids of
// metadata::MetadataProperties) and appends the file's markers, regions and
// loops to the anchor set it is given.

#include "core/Anchor.h"
#include "core/PropertyContainer.h"
#include "core/audio/BaseAudioReader.h"
#include "core/files/File.h"
#include "core/files/Streams.h"

#include <memory>
#include <string>

namespace velk::files
{
class BaseAudioDecoder : public audio::BaseAudioReader, public PropertyContainer
{
public:
    BaseAudioDecoder() = default;
    ~BaseAudioDecoder() override = default;

    BaseAudioDecoder(const BaseAudioDecoder&) = delete;
    BaseAudioDecoder& operator=(const BaseAudioDecoder&) = delete;

    // Stores the path, opens the file for reading and hands the stream to
    // openStream. False (and the stream closed) when the file cannot be opened
    // or openStream refuses it.
    virtual bool openFile(const File& file);
    // Reads the header from the stream (positioned at the file's start) and
    // keeps the stream. The base refuses every stream.
    virtual bool openStream(std::shared_ptr<InputStream> stream);
    // Closes the decoder's input stream.
    virtual void close() = 0;

    // The set into which the decoder appends the file's anchors while it
    // opens; may be empty. Set it before opening.
    void setAnchorSupport(std::shared_ptr<AnchorSupport> anchors) { m_anchors = std::move(anchors); }
    const std::shared_ptr<AnchorSupport>& getAnchorSupport() const noexcept { return m_anchors; }

    // The path given to openFile; empty for a decoder opened on a stream.
    const std::string& getFilePath() const noexcept { return m_filePath; }

protected:
    std::string m_filePath;
    std::shared_ptr<AnchorSupport> m_anchors;
};
} // namespace velk::files

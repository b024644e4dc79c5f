// Reads outside bytes as an image file added on the "Images" page: the bytes
// are sniffed, then decoded by JUCE. An accepted picture keeps the file's
// bytes and the format of its signature, and survives an ID3v2 tag's write
// and read unchanged.

#include "core/files/MemoryStream.h"
#include "formats/Id3Tags.h"
#include "waveeditor/MetaImageEditor.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 22))
        return 0;
    const int type = size > 0 ? data[0] % 21 : 0;
    const auto picture = MetaImageEditor::makePicture(data, size, type, juce::String::fromUTF8("picture \xc3\xa9"));
    if (!picture)
        return 0;
    if (picture->imageFormat != MetaImageEditor::sniffImageFormat(data, size) || picture->data.size() != size
        || std::memcmp(picture->data.data(), data, size) != 0 || picture->pictureType != type)
        std::abort();

    files::ID3TagWriter writer;
    writer.setProperty(files::metadata::Pictures + type, Variant(*picture), false);
    auto out = std::make_shared<files::MemoryStream>();
    if (!writer.writeToStream(out, 2))
        std::abort();
    out->setPosition(0);
    files::ID3TagReader reader;
    if (!reader.parseV2(out))
        std::abort();
    const Variant back = reader.getVariant(files::metadata::Pictures + type);
    if (!back.isType<files::MetaPicture>() || !(back.get<files::MetaPicture>() == *picture))
        std::abort();
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    juce::Image image(juce::Image::RGB, 8, 6, true);
    juce::Graphics(image).fillAll(juce::Colours::orange);
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    for (juce::ImageFileFormat* format : {static_cast<juce::ImageFileFormat*>(&png), static_cast<juce::ImageFileFormat*>(&jpeg)})
    {
        juce::MemoryOutputStream out;
        format->writeImageToStream(image, out);
        const auto* bytes = static_cast<const uint8_t*>(out.getData());
        seeds->emplace_back(bytes, bytes + out.getDataSize());
    }
    seeds->push_back({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    seeds->push_back({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'});
    seeds->push_back({'t', 'e', 'x', 't'});
}

#pragma once

// The metadata model shared by every audio file decoder and encoder: the
// property ids under which file metadata travels, and attached pictures.

#include <cstdint>
#include <string>
#include <vector>

namespace velk::files
{
namespace metadata
{
// Property ids of audio-file metadata. Texts are UTF-8 std::string values.
enum MetadataProperties : int
{
    Title = 0x1000,                  // std::string
    Artist = 0x1001,                 // std::string
    Album = 0x1002,                  // std::string
    PublicationDate = 0x1003,        // std::string
    Genre = 0x1004,                  // std::string
    Copyright = 0x1005,              // std::string
    Description = 0x1006,            // std::string
    Isrc = 0x1007,                   // std::string
    TrackNumber = 0x1008,            // std::string
    CaseNumber = 0x1009,             // std::string, captions documents only
    TranscribedBy = 0x100A,          // std::string, captions documents only
    Translator = 0x100B,             // std::string, captions documents only
    Client = 0x100C,                 // std::string, captions documents only
    SampleNumberFormat = 0x100D,     // velk::audio::NumberFormat
    VideoFile = 0x100E,              // bool
    MeterNumerator = 0x100F,         // int
    MeterDenominator = 0x1010,       // int
    Tempo = 0x1011,                  // float, beats per minute
    MidiKey = 0x1012,                // int
    FineTuning = 0x1013,             // float, cents 0..100
    NumberOfBeats = 0x1014,          // int
    LoopKey = 0x1015,                // int
    Pictures = 0x1016,               // velk::files::MetaPicture, 0x1016 + picture type 0..20
    PicturesLast = 0x102A,           // the last picture slot (type 20)
    PicturesRangeEnd = 0x102B,       // no codec stores it; counted to the picture range
    PreservedChunks = 0x102C,        // velk::files::UnknownDataChunks (WAV)
    CaptionsLanguage = 0x102D,       // std::string
    HasBext = 0x102E,                // bool
    BextDescription = 0x102F,        // std::string (256)
    BextOriginator = 0x1030,         // std::string (32)
    BextOriginatorReference = 0x1031, // std::string (32)
    BextOriginationDate = 0x1032,    // std::string (10)
    BextOriginationTime = 0x1033,    // std::string (8)
    BextTimeReference = 0x1034,      // unsigned long long, samples
    HasCart = 0x1035,                // bool
    CartTitle = 0x1036,              // std::string (64)
    CartArtist = 0x1037,             // std::string (64)
    CartCutId = 0x1038,              // std::string (64)
    CartClientId = 0x1039,           // std::string (64)
    CartCategory = 0x103A,           // std::string (64)
    CartClassification = 0x103B,     // std::string (64)
    CartOutCue = 0x103C,             // std::string (64)
    CartStartDate = 0x103D,          // std::string (10)
    CartStartTime = 0x103E,          // std::string (8)
    CartEndDate = 0x103F,            // std::string (10)
    CartEndTime = 0x1040,            // std::string (8)
    CartProducerAppId = 0x1041,      // std::string (64)
    CartProducerAppVersion = 0x1042, // std::string (64)
    CartUserDefined = 0x1043,        // std::string (64)
    CartUrl = 0x1044,                // std::string (1024)
    CartLevelReference = 0x1045,     // std::string
    CartTimerUsage = 0x1046,         // unsigned int, post timers 1..8 at 0x1046..0x104D
    CartTimerValue = 0x104E,         // unsigned int, post timers 1..8 at 0x104E..0x1055

    FirstMetadataProperty = 0x1000,  // the range a document copies into an encoder
    LastMetadataProperty = 0x105F
};

constexpr int NumberOfPictureSlots = 21;
constexpr int NumberOfCartTimers = 8;

// The property id of the picture slot of an ID3v2 picture type; -1 for a type
// outside 0..20.
constexpr int pictureProperty(int pictureType)
{
    return pictureType >= 0 && pictureType < NumberOfPictureSlots ? Pictures + pictureType : -1;
}

constexpr bool isPictureProperty(int id)
{
    return id >= Pictures && id <= PicturesLast;
}

// Post timer i (1..8).
constexpr int cartTimerUsageProperty(int timer)
{
    return CartTimerUsage + timer - 1;
}
constexpr int cartTimerValueProperty(int timer)
{
    return CartTimerValue + timer - 1;
}
} // namespace metadata

namespace id3v2
{
// The ID3v2 picture types.
enum PictureType : uint8_t
{
    Other = 0,
    FileIcon = 1,
    OtherFileIcon = 2,
    FrontCover = 3,
    BackCover = 4,
    LeafletPage = 5,
    Media = 6,
    LeadArtist = 7,
    Artist = 8,
    Conductor = 9,
    Band = 10,
    Composer = 11,
    Lyricist = 12,
    RecordingLocation = 13,
    DuringRecording = 14,
    DuringPerformance = 15,
    VideoScreenCapture = 16,
    BrightColouredFish = 17,
    Illustration = 18,
    BandLogotype = 19,
    PublisherLogotype = 20
};
} // namespace id3v2

// An attached picture, held in a Variant under metadata::Pictures + type.
struct MetaPicture
{
    enum ImageFormat : int32_t
    {
        Png = 0,
        Jpeg = 1
    };

    std::string description;   // UTF-8
    uint8_t pictureType = 0;   // id3v2::PictureType, 0..20
    int32_t imageFormat = Png; // ImageFormat
    std::vector<uint8_t> data; // the image file's bytes

    bool operator==(const MetaPicture&) const = default;
};
} // namespace velk::files

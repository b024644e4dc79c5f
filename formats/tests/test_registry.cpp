// The format registry: descriptors, search by extension, filter lists,
// decoder creation with its error texts, default settings and the settings
// descriptions of the save dialog.
#include "core/tests/support/ExternalTools.h"
#include <gtest/gtest.h>

#include "core/Localization.h"
#include "core/PropertyRepresentations.h"
#include "core/audio/NumberFormat.h"
#include "formats/BuiltInFileFormats.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"

#include <lame/lame.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <atomic>
#include <type_traits>
#include <vector>

#include <unistd.h>

using namespace velk::files;
using velk::BasePropertyRepresentation;
using velk::MultipleChoiceBase;
using velk::TextEditorRepresentation;
using velk::audio::AudioFormat;
using velk::audio::NumberFormat;
namespace fs = std::filesystem;

namespace
{
// Installs a translator for the life of the object. The translator is global, so the scope has to
// be a local variable that ends with its test.
struct TranslatorScope
{
    explicit TranslatorScope(velk::localization::Translator t) { velk::localization::initTranslation(std::move(t)); }
    // Puts back an empty translator and not the one before, so scopes must not be nested. Tests
    // without a scope rely on this to see the English texts.
    ~TranslatorScope() { velk::localization::initTranslation({}); }
};

// A folder that vanishes with the test. Keep it as one local object: the destructor of a copy
// would remove the folder while the other still uses it.
class TempFolder
{
public:
    TempFolder()
    {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal. If it fails, path stays empty.
        char pattern[] = "/tmp/velk_registry_XXXXXX";
        if (::mkdtemp(pattern) != nullptr)
            path = pattern;
    }
    ~TempFolder()
    {
        // The error code picks the overload of remove_all that reports errors through it and does
        // not throw them out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string file = path + "/" + name;
        // The stream is a temporary and closes at the end of this statement, so the content is on
        // disk before the name is returned. Binary mode keeps the bytes as given.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    std::string path;
};

// Gives each test a manager of its own, so formats that one test registers in addition don't show
// up in another's lists.
MediaFileFormatManager makeRegistry()
{
    MediaFileFormatManager registry;
    registry.registerDefaultFileFormats();
    return registry;
}

// Puts the comma before every item but the first: "wav" and "bwf" give "wav,bwf". One text shows
// missing, extra and reordered items at once when a comparison fails.
std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}
} // namespace

// A filter returned by value gives its parts by value.
static_assert(std::is_same_v<decltype(std::declval<FileFilter>().getExtensions()), std::vector<std::string>>);
static_assert(std::is_same_v<decltype(std::declval<FileFilter>().getDescription()), std::string>);
// A filter that lives on hands out its list without a copy, so the reference is valid only as long
// as that filter.
static_assert(std::is_same_v<decltype(std::declval<const FileFilter&>().getExtensions()), const std::vector<std::string>&>);

// The order is part of what is checked, since the other tests here pick formats by index, such as
// 3 for MPEG-4 and 5 for FLAC.
TEST(FormatRegistry, ListsTheEightFormatsInOrder)
{
    struct Expected
    {
        const char* name;
        const char* description;
        const char* extensions;
    };
    const Expected expected[] = {
        {"Wave Audio", "Wave Audio Files", "wav,bwf"},
        {"Opus Audio", "Opus Audio Files", "opus"},
        {"Ogg Vorbis Audio", "Ogg Vorbis Audio Files", "ogg"},
        {"MPEG-4 Audio", "MPEG-4 Audio (AAC) Files", "m4a,mp4,aac"},
        {"MPEG Layer 3 Audio Files", "MPEG Layer 3 Audio Files", "mp3,mp2,mpg,mpeg"},
        {"FLAC Audio", "FLAC Audio Files", "flac"},
        {"Audio Interchange File Format (AIFF)", "Audio Interchange File Format (AIFF) Files", "aiff,aif,aifc"},
        {"Wave64 Audio", "Wave64 Audio Files", "w64"},
    };
    const auto registry = makeRegistry();
    // ASSERT and not EXPECT, because the loop below indexes the list up to 7.
    ASSERT_EQ(registry.getFileFormats().size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(expected[i].name);
        const auto& format = registry.getFileFormats()[i];
        EXPECT_EQ(format->getName(), expected[i].name);
        EXPECT_EQ(format->getFileFilter().getDescription(), expected[i].description);
        EXPECT_EQ(joined(format->getFileFilter().getExtensions()), expected[i].extensions);
        // A range-for straight over the returned filter's list walks a list
        // that lives as long as the loop.
        std::vector<std::string> walked;
        // Before C++23 a range-for keeps only the result of the last call alive and not the
        // temporary filter behind it. The loop works because getExtensions on a temporary returns
        // the vector itself.
        for (const std::string& extension : format->getFileFilter().getExtensions())
            walked.push_back(extension);
        EXPECT_EQ(joined(walked), expected[i].extensions);
        EXPECT_TRUE(format->canLoad());
        EXPECT_TRUE(format->canSave());
        EXPECT_TRUE(format->checkForMediaType(Audio));
        // A media type other than Audio must be refused, so the check can't be one that accepts
        // everything.
        EXPECT_FALSE(format->checkForMediaType(static_cast<MediaFormatType>(1)));
    }
    // The names alone would not show that the right classes are registered; the first and the last
    // entry are checked by type.
    EXPECT_NE(std::dynamic_pointer_cast<WaveFileFormat>(registry.getFileFormats()[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<Wave64FileFormat>(registry.getFileFormats()[7]), nullptr);

    const auto load = registry.getLoadFileFilterList();
    // One entry per format and in front of them the combined filter, which holds the 16 extensions
    // of all formats in registry order.
    ASSERT_EQ(load.size(), 9u);
    EXPECT_EQ(load.front().getDescription(), "All Known Media Files");
    EXPECT_EQ(joined(load.front().getExtensions()), "wav,bwf,opus,ogg,m4a,mp4,aac,mp3,mp2,mpg,mpeg,flac,aiff,aif,aifc,w64");
    EXPECT_EQ(std::next(load.begin())->getDescription(), "Wave Audio Files");

    // The save list has no combined entry, because a file is saved in one chosen format. Its
    // entries follow the registry order from the first on.
    const auto save = registry.getSaveFileFilterList();
    ASSERT_EQ(save.size(), 8u);
    std::size_t i = 0;
    for (const auto& filter : save)
        EXPECT_EQ(filter.getDescription(), expected[i++].description);
}

TEST(FormatRegistry, NamesAndFiltersAreTranslated)
{
    // The brackets show which texts went through the translator, and that each went through it
    // once.
    TranslatorScope scope([](const std::string& text) { return "<" + text + ">"; });
    const auto registry = makeRegistry();
    EXPECT_EQ(registry.getFileFormats()[0]->getName(), "<Wave Audio>");
    EXPECT_EQ(registry.getFileFormats()[3]->getFileFilter().getDescription(), "<MPEG-4 Audio (AAC) Files>");
    EXPECT_EQ(registry.getLoadFileFilterList().front().getDescription(), "<All Known Media Files>");
    // The settings group is built from the translated name.
    EXPECT_EQ(registry.getFileFormats()[0]->getSettingsGroupName(), "<WAVE-AUDIO>");
}

TEST(FormatRegistry, SettingsGroupNames)
{
    const auto registry = makeRegistry();
    // The group comes from the format's name in capitals, with hyphens for spaces and without the
    // parentheses: "Audio Interchange File Format (AIFF)" ends in "FORMAT-AIFF". Hyphens and
    // digits of the name stay, as in "MPEG-4-AUDIO".
    const char* groups[] = {"WAVE-AUDIO",   "OPUS-AUDIO", "OGG-VORBIS-AUDIO",
                            "MPEG-4-AUDIO", "MPEG-LAYER-3-AUDIO-FILES", "FLAC-AUDIO",
                            "AUDIO-INTERCHANGE-FILE-FORMAT-AIFF", "WAVE64-AUDIO"};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(registry.getFileFormats()[i]->getSettingsGroupName(), groups[i]);
}

TEST(FormatRegistry, FindsTheFormatByExtension)
{
    const auto registry = makeRegistry();
    struct Case
    {
        const char* path;
        const char* format; // nullptr: none
    };
    // The extension must match as a whole but in any case: "Bwf" finds Wave Audio, while "Wav64"
    // finds nothing although it begins with "wav". A missing or empty extension finds nothing
    // either.
    const Case cases[] = {
        {"/music/take.wav", "Wave Audio"},
        {"/music/TAKE.WAV", "Wave Audio"},
        {"/music/take.Bwf", "Wave Audio"},
        {"take.Wav64", nullptr},
        {"/music/take.w64", "Wave64 Audio"},
        {"/a/b.aifc", "Audio Interchange File Format (AIFF)"},
        {"/a/b.MPEG", "MPEG Layer 3 Audio Files"},
        {"/a/b.aac", "MPEG-4 Audio"},
        {"/music.wav/take", nullptr}, // the extension is "wav/take"
        {"/music/take", nullptr},
        {"/music/take.", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        // The name alone decides here; nothing has been written at these paths.
        const auto format = registry.getFileFormatFromFile(File(c.path));
        if (c.format == nullptr)
            EXPECT_EQ(format, nullptr);
        else
        {
            ASSERT_NE(format, nullptr);
            EXPECT_EQ(format->getName(), c.format);
        }
    }
    // The folders are not split off first, so a dot in a folder name counts as the start of the
    // extension.
    EXPECT_EQ(MediaFileFormatManager::getExtension(File("/music.wav/take")), "wav/take");
}

TEST(FormatRegistry, ExtensionSupport)
{
    const auto registry = makeRegistry();
    EXPECT_TRUE(registry.isExtensionSupported("aif"));
    EXPECT_TRUE(registry.isExtensionSupported("AIF"));
    EXPECT_TRUE(registry.isExtensionSupported("Flac"));
    // The query takes the bare extension; with its dot it is unknown.
    EXPECT_FALSE(registry.isExtensionSupported(".aif"));
    EXPECT_FALSE(registry.isExtensionSupported(""));
    EXPECT_FALSE(registry.isExtensionSupported("wav64"));
    // A new manager knows no format until one is registered.
    EXPECT_FALSE(MediaFileFormatManager().isExtensionSupported("wav"));
}

// Folder scans ask from a thread of their own while the message thread may
// be translating or registering: the query must not translate (the
// translator is not thread-safe) and must see every registered format.
TEST(FormatRegistry, ExtensionQueriesOnAnotherThreadDoNotTranslate)
{
    const auto mainThread = std::this_thread::get_id();
    // Atomic, because the translator may be called on the scan thread while the test runs on.
    std::atomic<int> translatedElsewhere{0};
    TranslatorScope translator([&](const std::string& text) {
        // Registering may translate on the main thread, so only calls from other threads are
        // counted.
        if (std::this_thread::get_id() != mainThread)
            translatedElsewhere.fetch_add(1);
        return text;
    });
    MediaFileFormatManager registry;
    std::atomic<bool> done{false};
    std::atomic<int> queries{0};
    std::thread scan([&] {
        // The second condition makes sure of at least one round of queries, even if all
        // registrations are done before the thread gets to run.
        while (!done.load() || queries.load() == 0)
        {
            (void)registry.isExtensionSupported("w64");
            (void)registry.isExtensionSupported("FLAC");
            queries.fetch_add(1);
        }
    });
    // Each round adds eight formats, so the list grows to 400 while the other thread asks.
    for (int i = 0; i < 50; ++i)
        registry.registerDefaultFileFormats();
    done.store(true);
    // The thread uses the locals of this test by reference, so it has to be joined before they are
    // read for the result or go out of scope.
    scan.join();
    EXPECT_EQ(translatedElsewhere.load(), 0);

    bool seen = false;
    // A plain bool is enough here: the thread is joined in the same statement, and join makes its
    // write visible to this thread.
    std::thread([&] { seen = registry.isExtensionSupported("W64") && !registry.isExtensionSupported("txt"); }).join();
    EXPECT_TRUE(seen);
    // A copy answers alike.
    const MediaFileFormatManager copy = registry;
    EXPECT_TRUE(copy.isExtensionSupported("aifc"));
}

TEST(FormatRegistry, RegisteringTwiceListsEveryFormatTwice)
{
    auto registry = makeRegistry();
    registry.registerDefaultFileFormats();
    // Duplicates are kept everywhere: 16 formats, 17 load filters with the combined one, and 32
    // extensions in that one.
    ASSERT_EQ(registry.getFileFormats().size(), 16u);
    // The first match wins: the result is the FLAC entry at 5, not its twin at 13.
    EXPECT_EQ(registry.getFileFormatFromFile(File("a.flac")), registry.getFileFormats()[5]);
    EXPECT_EQ(registry.getLoadFileFilterList().size(), 17u);
    EXPECT_EQ(registry.getLoadFileFilterList().front().getExtensions().size(), 32u);
}

TEST(FormatRegistry, DecoderCreationFailuresSayWhy)
{
    TempFolder folder;
    // With an empty path the files of this test would be written to the root folder.
    ASSERT_FALSE(folder.path.empty());
    const auto registry = makeRegistry();
    auto anchors = std::make_shared<velk::AnchorSupport>();

    struct Case
    {
        std::string path;
        std::string message;
    };
    // The files are written while this array is built, so all but missing.wav exist before the
    // loop starts. "OggS", "FORM" and "fLaC" are the real first bytes of their formats with
    // nothing behind them, so a look at the signature alone would not refuse these files.
    const Case cases[] = {
        // Missing file: only its name, without the folder.
        {folder.path + "/missing.wav", "The file missing.wav does not exist."},
        // The format's reader refuses it and so does the platform decoder.
        {folder.write("song.ogg", "OggS"), "Unable to parse the file song.ogg"},
        {folder.write("take.aiff", "FORM"), "Unable to parse the file take.aiff"},
        {folder.write("a.flac", "fLaC"), "Unable to parse the file a.flac"},
        // No format claims it; the platform decoder cannot read it either.
        {folder.write("notes.xyz", "hello"), "Unable to parse the file notes.xyz"},
        {folder.write("noextension", "hello"), "Unable to parse the file noextension"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        // A start value that no case expects shows that every failure sets the message anew.
        std::string message = "untouched";
        EXPECT_EQ(registry.createAudioDecoderFromFile(File(c.path), message, anchors), nullptr);
        EXPECT_EQ(message, c.message);
    }
    // Failed attempts must leave no markers in the object that the caller passed in.
    EXPECT_TRUE(anchors->getAnchorList().empty());
}

namespace
{
// A format that claims an extension but has no codec.
class FormatWithoutCodec : public WaveFileFormat
{
public:
    // Goes through translate so that the test of the error tokens can also see a translated format
    // name inside a message.
    std::string getName() const override { return velk::localization::translate("FLAC Audio"); }
    FileFilter getFileFilter() const override { return FileFilter("No codec", std::string("nocodec")); }
    // Null means that the format has no reader, which gives a message of its own, unlike a reader
    // that refuses the file.
    std::shared_ptr<BaseAudioDecoder> createAudioDecoder() const override { return nullptr; }
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override { return nullptr; }
};
} // namespace

TEST(FormatRegistry, FormatsWithoutReaderSayWhichFormat)
{
    TempFolder folder;
    MediaFileFormatManager registry;
    registry.registerFileFormat(std::make_shared<FormatWithoutCodec>());
    std::string message;
    // The file has to exist, or the message about a missing file would come instead.
    EXPECT_EQ(registry.createAudioDecoderFromFile(File(folder.write("a.nocodec", "data")), message, nullptr), nullptr);
    EXPECT_EQ(message, "Unable to create FLAC Audio decoder");
}

TEST(FormatRegistry, ErrorTokensAreReplacedAfterTranslation)
{
    TempFolder folder;
    TranslatorScope scope([](const std::string& text) {
        // Every return builds a std::string, because a lambda without a declared return type needs
        // the same type from all its returns.
        if (text == "The file #FILE# does not exist.")
            return std::string("#FILE# fehlt (#FILE#).");
        if (text == "Unable to create #FORMAT# decoder")
            return std::string("Kein #FORMAT#-Leser");
        if (text == "FLAC Audio")
            return std::string("FLAC-Audio");
        return text;
    });
    MediaFileFormatManager registry;
    registry.registerDefaultFileFormats();
    registry.registerFileFormat(std::make_shared<FormatWithoutCodec>());
    std::string message;
    // The translator gets the text with the token still in it. If the name were put in first, it
    // would be asked for "The file x.wav does not exist." and find no match. Every token in the
    // translation is replaced, here two.
    EXPECT_EQ(registry.createAudioDecoderFromFile(File(folder.path + "/x.wav"), message, nullptr), nullptr);
    EXPECT_EQ(message, "x.wav fehlt (x.wav).");
    // Two translations meet here: the message "Kein #FORMAT#-Leser" and the format's own name,
    // "FLAC-Audio", which takes the place of the token.
    EXPECT_EQ(registry.createAudioDecoderFromFile(File(folder.write("a.nocodec", "data")), message, nullptr), nullptr);
    EXPECT_EQ(message, "Kein FLAC-Audio-Leser");
}

// Default settings and the key lists that the application persists.
TEST(FormatSettings, DefaultsAndKeys)
{
    const auto registry = makeRegistry();
    const auto& f = registry.getFileFormats();
    using Keys = BaseMediaFileFormat::SettingsKeyList;
    // One list per format in registry order; MPEG-4 has no settings. The small ids have a meaning
    // only within their format: 0 is INCLUDE-BEXT for WAV but COMPLEXITY for Opus. The number
    // format has the id 0x100D wherever it occurs.
    const Keys expectedKeys[] = {
        {{0x100D, "NUMBER-FORMAT"}, {0, "INCLUDE-BEXT"}, {1, "INCLUDE-CART"}},
        {{0, "COMPLEXITY"}, {1, "BITRATE"}, {2, "VBR"}, {3, "BITDEPTH"}, {4, "SIGNAL-TYPE"}},
        {{1, "FIXED-BITRATE"}, {0, "BITRATE"}, {2, "VBR-QUALITY"}},
        {},
        {{0, "BITRATE"}, {1, "BITRATE-MODE"}, {2, "CHANNEL-MODE"}, {3, "VBR-QUALITY"}},
        {{0x100D, "NUMBER-FORMAT"}, {0, "COMPRESSION-LEVEL"}},
        {{0x100D, "NUMBER-FORMAT"}},
        {{0x100D, "NUMBER-FORMAT"}, {0, "INCLUDE-BEXT"}},
    };
    for (std::size_t i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(f[i]->getName());
        EXPECT_EQ(f[i]->getSettingsKeyList(), expectedKeys[i]);
        // Exactly the listed settings are present.
        EXPECT_EQ(f[i]->getSettings().getValues().size(), expectedKeys[i].size());
    }

    // Values with their exact types: encoders and the save dialog rely on them.
    const auto& wav = f[0]->getSettings();
    EXPECT_EQ(wav.getProperty<NumberFormat>(0x100D), NumberFormat::Int16);
    EXPECT_EQ(wav.getProperty<bool>(0), true);
    EXPECT_EQ(wav.getProperty<bool>(1), true);
    const auto& opus = f[1]->getSettings();
    EXPECT_EQ(opus.getProperty<int>(0), 10);
    EXPECT_EQ(opus.getProperty<int>(1), 128);
    EXPECT_EQ(opus.getProperty<bool>(2), true);
    // The bit depth of Opus is a plain int of bits and no NumberFormat, unlike the sample coding
    // of the PCM formats.
    EXPECT_EQ(opus.getProperty<int>(3), 24);
    EXPECT_EQ(opus.getProperty<OggOpusSignalType>(4), OggOpusSignalType::Automatic);
    const auto& ogg = f[2]->getSettings();
    EXPECT_EQ(ogg.getProperty<bool>(1), false);
    EXPECT_EQ(ogg.getProperty<int>(0), 128);
    EXPECT_EQ(ogg.getProperty<float>(2), 50.0f);
    const auto& mp3 = f[4]->getSettings();
    EXPECT_EQ(mp3.getProperty<int>(0), 128);
    EXPECT_EQ(mp3.getProperty<LameBitRateMode>(1), LameBitRateMode::Constant);
    // This setting holds the enum of the LAME library itself, which is why the test includes its
    // header.
    EXPECT_EQ(mp3.getProperty<MPEG_mode_e>(2), STEREO);
    EXPECT_EQ(mp3.getProperty<int>(3), 5);
    const auto& flac = f[5]->getSettings();
    EXPECT_EQ(flac.getProperty<NumberFormat>(0x100D), NumberFormat::Int16);
    EXPECT_EQ(flac.getProperty<int>(0), 5);
    EXPECT_EQ(f[6]->getSettings().getProperty<NumberFormat>(0x100D), NumberFormat::Int16);
    EXPECT_EQ(f[7]->getSettings().getProperty<NumberFormat>(0x100D), NumberFormat::Int16);
    EXPECT_EQ(f[7]->getSettings().getProperty<bool>(0), true);
}

TEST(FormatSettings, FlacKeepsAWritableNumberFormat)
{
    FlacFileFormat flac;
    struct Case
    {
        NumberFormat set;
        NumberFormat kept;
    };
    // FLAC keeps three formats, the same three that its save dialog offers. Int8 becomes UInt8,
    // wider and floating-point formats become Int24, and a value outside the enum falls back to
    // UInt8.
    const Case cases[] = {{NumberFormat::UInt8, NumberFormat::UInt8},   {NumberFormat::Int8, NumberFormat::UInt8},
                          {NumberFormat::Int16, NumberFormat::Int16},   {NumberFormat::Int24, NumberFormat::Int24},
                          {NumberFormat::Int32, NumberFormat::Int24},   {NumberFormat::Float32, NumberFormat::Int24},
                          {NumberFormat::Float64, NumberFormat::Int24}, {static_cast<NumberFormat>(9), NumberFormat::UInt8}};
    for (const auto& c : cases)
    {
        // The last argument asks for notification, and it is on being told that the format
        // corrects the value: setting Float32 reads back as Int24.
        flac.getSettings().setProperty(0x100D, velk::Variant(c.set), true);
        EXPECT_EQ(flac.getSettings().getProperty<NumberFormat>(0x100D), c.kept) << static_cast<int>(c.set);
    }
    // Without notification nobody is told, so the value stays as set.
    flac.getSettings().setProperty(0x100D, velk::Variant(NumberFormat::Float32), false);
    EXPECT_EQ(flac.getSettings().getProperty<NumberFormat>(0x100D), NumberFormat::Float32);
}

TEST(FormatSettings, Mp3ChecksChannelsAndRates)
{
    Mp3FileFormat mp3;
    struct Case
    {
        int channels;
        double rate;
        const char* message; // nullptr: accepted
    };
    const char* rates = "MP3 files must have one of the following sample rates: 8 kHz, 11.025 kHz, 12 kHz, 16 kHz, "
                        "22.05 kHz, 32 kHz, 44.1 kHz or 48 kHz. Please convert the sample format before saving.";
    // The rate may be off by a fraction: 44100.4 passes, 44099 does not. Channels are checked
    // before the rate, so six channels at 96000 Hz, wrong in both, get the message about channels.
    const Case cases[] = {{2, 44100.0, nullptr}, {2, 44100.4, nullptr}, {1, 8000.0, nullptr},
                          {1, 11025.0, nullptr}, {2, 48000.0, nullptr}, {2, 96000.0, rates},
                          {2, 44099.0, rates},   {6, 96000.0, "MP3 files can only be mono or stereo."},
                          {3, 44100.0, "MP3 files can only be mono or stereo."}};
    for (const auto& c : cases)
    {
        std::string message = "before";
        const bool ok = mp3.checkAudioFormat(AudioFormat(c.channels, c.rate), message);
        EXPECT_EQ(ok, c.message == nullptr) << c.channels << " " << c.rate;
        // An accepted format leaves the caller's message as it was.
        EXPECT_EQ(message, c.message == nullptr ? "before" : c.message);
    }
    std::string message = "before";
    // WAV sets no such limits: twelve channels at 384 kHz pass.
    EXPECT_TRUE(WaveFileFormat().checkAudioFormat(AudioFormat(12, 384000.0), message));
    EXPECT_EQ(message, "before");
}

namespace
{
// One representation as text: "kind id label [value=text;...]".
std::string describe(const BasePropertyRepresentation& r)
{
    // The kind comes first: in the expected lines below, 2 stands for a choice and 0 for a text
    // field.
    std::string text = std::to_string(r.getType()) + " " + std::to_string(r.getPropertyId()) + " " + r.getLabel();
    if (const auto* choice = dynamic_cast<const MultipleChoiceBase*>(&r))
    {
        text += " [";
        // Writes the stored value before the shown text, since the value is what ends up in the
        // settings. Enum values appear as their numbers, as in "2=16 bit PCM;".
        for (const auto& [value, name] : choice->getChoices())
            text += value.toString() + "=" + name + ";";
        text += "]";
    }
    else if (const auto* editor = dynamic_cast<const TextEditorRepresentation*>(&r))
        text += editor->getSuggestions().empty() ? " text" : " text with suggestions";
    return text;
}

// Lists the settings for a stereo file at 44.1 kHz, in the order in which the format returns them.
std::vector<std::string> describeAll(const BaseMediaFileFormat& format)
{
    std::vector<std::string> lines;
    for (const auto& r : format.getEncoderSettingsRepresentations(AudioFormat(2, 44100.0)))
        lines.push_back(describe(*r));
    return lines;
}
} // namespace

TEST(FormatSettings, SaveDialogDescriptions)
{
    // The same choice for WAV, AIFF and Wave64. The value 1 is not offered, so the numbers must be
    // compared and not the positions in the list.
    const std::string numberFormats = "[0=8 bit PCM;2=16 bit PCM;3=24 bit PCM;4=32 bit PCM;5=32 bit IEEE;6=64 bit IEEE;]";
    const auto registry = makeRegistry();
    const auto& f = registry.getFileFormats();
    // 4109 is the id 0x100D in decimal: 4096 + 13. Choices stay in the order given by the format
    // and are not sorted by value, as the signal type of Opus shows with 0, 2, 1.
    const std::vector<std::vector<std::string>> expected = {
        {"2 4109 Number format " + numberFormats, "2 0 Broadcast Wave Metadata (BEXT) [0=Exclude;1=Include;]",
         "2 1 Audio Delivery Extension (CART) [0=Exclude;1=Include;]"},
        {"2 2 Use variable bit rate (VBR) [0=Off;1=On;]", "0 1 Bitrate (kbps) text",
         "2 0 Complexity [0=0;1=1;2=2;3=3;4=4;5=5;6=6;7=7;8=8;9=9;10=10;]",
         "2 3 Bit depth (LSB depth) [8=8;9=9;10=10;11=11;12=12;13=13;14=14;15=15;16=16;17=17;18=18;19=19;20=20;21=21;22="
         "22;23=23;24=24;]",
         "2 4 Signal type [0=Auto;2=Music;1=Voice;]"},
        {"2 1 Enable fixed rate [0=Off;1=On;]", "0 0 Fixed bitrate (kbps) text",
         "0 2 Variable bitrate quality (%) text"},
        {},
        {"2 0 Bit rate [32=32 kbps;48=48 kbps;56=56 kbps;64=64 kbps;80=80 kbps;96=96 kbps;112=112 kbps;128=128 kbps;160=160 "
         "kbps;192=192 kbps;224=224 kbps;256=256 kbps;320=320 kbps;]",
         "2 2 Stereo mode [0=Stereo;1=Joint stereo;]",
         "2 1 Bitrate mode [0=Constant bitrate (CBR);1=Average bitrate (ABR);2=Variable bitrate (VBR);]",
         "2 3 VBR quality [0=0 - best quality;1=1;2=2;3=3;4=4;5=5;6=6;7=7;8=8;9=9 - best compression;]"},
        {"2 4109 Number format [0=8 bit PCM;2=16 bit PCM;3=24 bit PCM;]",
         "2 0 Compression level [0=0 - fastest;1=1;2=2;3=3;4=4;5=5 - default;6=6;7=7;8=8 - best compression;]"},
        {"2 4109 Number format " + numberFormats},
        {"2 4109 Number format " + numberFormats, "2 0 Broadcast Wave Metadata (BEXT) [0=Exclude;1=Include;]"},
    };
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(describeAll(*f[i]), expected[i]) << f[i]->getName();
}

TEST(FormatSettings, EveryChoiceSettingShowsItsDefault)
{
    // The dialog preselects the current value: every default must be one of the choices,
    // and every text field must find a value of its type.
    const auto registry = makeRegistry();
    for (const auto& format : registry.getFileFormats())
        for (const auto& r : format->getEncoderSettingsRepresentations(AudioFormat(2, 48000.0)))
        {
            SCOPED_TRACE(format->getName() + ": " + r->getLabel());
            // getChoiceId must give at least 1 for the current value; anything lower means that
            // the value is not among the choices.
            if (const auto* choice = dynamic_cast<const MultipleChoiceBase*>(r.get()))
                EXPECT_GE(choice->getChoiceId(&format->getSettings()), 1);
            else
                EXPECT_TRUE(format->getSettings().hasProperty(r->getPropertyId()));
        }
}

TEST(FormatSettings, LabelsAndWordChoicesAreTranslatedNumbersAreNot)
{
    TranslatorScope scope([](const std::string& text) { return "T(" + text + ")"; });
    Mp3FileFormat mp3;
    const auto lines = describeAll(mp3);
    ASSERT_EQ(lines.size(), 4u);
    // These 35 characters reach just into the second choice. They show the number outside the T()
    // and only the unit " kbps" inside it, so translators get one text for all bit rates.
    EXPECT_EQ(lines[0].substr(0, 35), "2 0 T(Bit rate) [32=32T( kbps);48=4");
    // Only the two ends of the scale carry words and so a T(); the numbers between them stay bare.
    EXPECT_NE(lines[3].find("0=0T( - best quality);1=1;"), std::string::npos);
    OpusFileFormat opus;
    EXPECT_NE(describeAll(opus)[2].find("T(Complexity) [0=0;1=1;"), std::string::npos);
}

namespace
{
// An encoder that only records what it was given.
class RecordingEncoder : public BaseAudioEncoder
{
public:
    // Drops the samples. The tests look only at the properties, which the base class keeps.
    void write(const velk::audio::Signal32&) override {}
};

class FormatWithEncoder : public WaveFileFormat
{
public:
    std::shared_ptr<BaseAudioEncoder> createAudioEncoder() const override
    {
        // Replaces only the encoder and keeps the settings of the WAV format; withSettings is the
        // step that passes them on, and the test below looks at its effect.
        return withSettings(std::make_shared<RecordingEncoder>());
    }
};
} // namespace

TEST(FormatSettings, EncodersGetCopiesOfTheSettings)
{
    FormatWithEncoder format;
    format.getSettings().setProperty(0x100D, velk::Variant(NumberFormat::Float32), true);
    auto first = format.createAudioEncoder();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getProperty<NumberFormat>(0x100D), NumberFormat::Float32);
    EXPECT_EQ(first->getProperty<bool>(0), true);
    // The three WAV settings: number format, BEXT and CART. The encoder gets all of them, not just
    // the one that was changed.
    EXPECT_EQ(first->getValues().size(), 3u);
    // Later changes of the descriptor leave existing encoders alone.
    format.getSettings().setProperty(0x100D, velk::Variant(NumberFormat::Int24), true);
    // The encoder made earlier keeps Float32, while the next one made gets Int24. A file being
    // written is therefore not affected by a change in the dialog.
    EXPECT_EQ(first->getProperty<NumberFormat>(0x100D), NumberFormat::Float32);
    EXPECT_EQ(format.createAudioEncoder()->getProperty<NumberFormat>(0x100D), NumberFormat::Int24);
    // Every built-in format has its writer.
    const auto registry = makeRegistry();
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_NE(registry.getFileFormats()[i]->createAudioEncoder(), nullptr) << registry.getFileFormats()[i]->getName();
}

TEST(FormatRegistry, WaveFilesOpenAndSaveThroughTheRegistry)
{
    VELK_NEED_TOOLS("sox");
    TempFolder folder;
    const auto registry = makeRegistry();
    // The extension in capitals takes the lookup without regard to case through opening and saving
    // too.
    const std::string wav = folder.path + "/tone.WAV";
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 24 '" + wav + "' synth 0.1 sine 440").c_str()), 0);

    std::string message = "untouched";
    auto anchors = std::make_shared<velk::AnchorSupport>();
    // On success the message is not touched, so callers must go by the returned pointer and not by
    // the text.
    auto decoder = registry.createAudioDecoderFromFile(File(wav), message, anchors);
    ASSERT_NE(decoder, nullptr) << message;
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(decoder->getFormat().getNumOfChannels(), 2);
    EXPECT_EQ(decoder->getFormat().sampleRate, 48000.0);
    // Counted per channel: 0.1 seconds at 48000 Hz are 4800, though the file is stereo.
    EXPECT_EQ(decoder->getNumOfSourceSamples(), 4800);
    EXPECT_EQ(decoder->getPosition(), 0);
    // The same path is written again below, so the decoder lets go of the file first.
    decoder->close();

    // Not a WAV file: the WAV reader refuses, the platform decoder cannot read it either.
    EXPECT_EQ(registry.createAudioDecoderFromFile(File(folder.write("bad.wav", "RIFF....junk")), message, anchors),
              nullptr);
    EXPECT_EQ(message, "Unable to parse the file bad.wav");

    // Saving over the file replaces it once the encoder is closed.
    auto format = registry.getFileFormatFromFile(File(wav));
    ASSERT_NE(format, nullptr);
    format->getSettings().setProperty(0x100D, velk::Variant(NumberFormat::Float32), true);
    auto encoder = format->createAudioEncoder();
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->getProperty<NumberFormat>(0x100D), NumberFormat::Float32);
    // Channel count, rate and number format all differ from the sox file, so reading the old
    // content by mistake would fail each check below.
    ASSERT_TRUE(encoder->createFile(File(wav), AudioFormat(1, 44100.0)));
    encoder->write(velk::audio::Signal32(1, 441, 0.5f));
    EXPECT_TRUE(encoder->closeEncoder());
    decoder = registry.createAudioDecoderFromFile(File(wav), message, nullptr);
    ASSERT_NE(decoder, nullptr) << message;
    EXPECT_EQ(decoder->getFormat().getNumOfChannels(), 1);
    EXPECT_EQ(decoder->getNumOfSourceSamples(), 441);
    // The second argument is the value for a missing property. It differs from the expected one,
    // so a decoder that doesn't set the property fails.
    EXPECT_EQ(decoder->getProperty<NumberFormat>(0x100D, NumberFormat::Int8), NumberFormat::Float32);
    decoder->close();
    // Only tone.WAV and bad.wav may be left, so an encoder that leaves a temporary file beside its
    // target fails here.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 2);
}

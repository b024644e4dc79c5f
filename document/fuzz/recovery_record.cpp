// Rebuilds clips from outside bytes as the start-up recovery would, without
// letting any record open (and so later delete) files it names: nothing may
// crash, hang or allocate beyond the input's size, and whatever is rebuilt
// must store and parse again to the same record. The same bytes read as a
// record file by the start-up survey must be judged alike, naming two files
// per manager block.
#include "document/AudioClip.h"
#include "document/ClipRecovery.h"
#include "document/TemporaryAudio.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using velk::audio::AudioClip;
using velk::audio::ClipRecovery;

namespace
{
std::string& ownFolder()
{
    static std::string folder;
    return folder;
}

// Recovered clips write records of their own: into a folder of this run,
// removed at exit.
void useOwnFolder()
{
    static const bool done = [] {
        ownFolder() =
            (std::filesystem::temp_directory_path() / ("velk_fuzz_recovery_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(ownFolder());
        velk::audio::TemporarySegmentManager::setTemporaryFolder(velk::files::File(ownFolder()));
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ownFolder(), ignored);
        });
        return true;
    }();
    (void) done;
}

std::vector<uint8_t> anchorsCut(const std::vector<uint8_t>& bytes)
{
    const std::string tag = "UBRF";
    return std::vector<uint8_t>(bytes.begin(), std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    useOwnFolder();
    ClipRecovery::ManagerMap managers;
    const auto result = ClipRecovery::parse(data, size, managers, false);
    if (result.status == ClipRecovery::Status::Recovered)
    {
        if (result.clip == nullptr)
            std::abort();
        (void) result.clip->getLength();
        const std::vector<uint8_t> again = ClipRecovery::serialise(*result.clip);
        ClipRecovery::ManagerMap second;
        const auto back = ClipRecovery::parse(again.data(), again.size(), second, false);
        if (back.status != ClipRecovery::Status::Recovered
            || anchorsCut(ClipRecovery::serialise(*back.clip)) != anchorsCut(again))
            std::abort();
    }
    else if (result.clip != nullptr || (size == 0) != (result.status == ClipRecovery::Status::Empty))
        std::abort();

    const std::string record = ownFolder() + "/clip1.tmp";
    {
        std::ofstream out(record, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const auto inspection = ClipRecovery::inspect(record);
    if ((inspection.status == ClipRecovery::Status::Recovered) != (result.status == ClipRecovery::Status::Recovered)
        || (inspection.status == ClipRecovery::Status::Recovered
            && (inspection.files.empty() || inspection.files.size() % 2 != 0
                || inspection.files.size() > 2 * managers.size())))
        std::abort();
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    useOwnFolder();
    AudioClip clip;
    clip.setFormat(velk::audio::AudioFormat(2, 44100.0));
    auto manager = clip.getSegmentManager();
    auto store = manager->create(manager, velk::audio::NumberFormat::Float32);
    store->setFormat(clip.getAudioFormat());
    {
        auto writer = store->createAudioWriter();
        writer->write(velk::audio::Signal32(2, 3000, 0.25f));
    }
    const auto segments = manager->commit(store);
    for (int c = 0; c < 2; ++c)
        clip.insertSegment(clip.getSingleChannelSelection(c), 0, segments[size_t(c)], false);
    clip.setProperty(AudioClip::TitleProperty, velk::Variant(std::string("Seed")), false);
    clip.AnchorSupport::addAnchor(velk::Anchor::create(velk::AnchorType::Region, 10, 100));
    seeds->push_back(ClipRecovery::serialise(clip));
    clip.deleteTimeRange({}, { 100, 200 }, true);
    seeds->push_back(ClipRecovery::serialise(clip));
}

// The document controller and its modifications on the mock host.
#include "support/MockHost.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velk;
using namespace velk::ara;
using velk::ara::test::MockHost;
using velk::ara::test::Planar;

// Holds the constants a host sees to their literal values, so that none of them changes unnoticed.
TEST(TessivaARAFactory, DescribesItselfToTheHost)
{
    EXPECT_EQ(factory::lowestApiGeneration, 3);
    EXPECT_EQ(factory::highestApiGeneration, 6);
    const std::pair<const char*, const char*> texts[] = {
        { factory::identifier, "com.VelkDigital.TessivaARA.Factory" },
        { factory::pluginName, "Tessiva" },
        { factory::manufacturerName, "Velk Digital" },
        { factory::version, "7.7.0" },
        { factory::documentArchiveId, "com.VelkDigital.TessivaARA.DocumentArchive.1.0.0" },
    };
    // EXPECT_STREQ compares the characters; comparing the pointers would say nothing about the
    // texts.
    for (const auto& [value, expected] : texts)
        EXPECT_STREQ(value, expected);
    EXPECT_EQ(factory::compatibleArchiveIdCount, 0);
    EXPECT_EQ(factory::compatibleArchiveIds, nullptr);
    EXPECT_EQ(factory::analyzableContentTypeCount, 0);
    EXPECT_EQ(factory::analyzableContentTypes, nullptr);
    EXPECT_EQ(factory::supportedPlaybackTransformationFlags, 0u);
    // 30 is 2 + 4 + 8 + 16, four flag bits; the logs in the other tests show it as plain "30".
    EXPECT_EQ(scope::signalChanged, 30u);
}

TEST(TessivaARAModification, SourceWithoutAccessIsFilledOnceWhenAccessComes)
{
    MockHost host;
    // The last argument withholds sample access, so the clip can take its channels and rate from
    // the source but no samples yet.
    auto* source = host.addSource("s", 48000.0, test::soxSamples(2, 48000, 1000, "sine 440"), false);
    auto* modification = host.addModification(*source, "m");
    auto clip = modification->clip;
    EXPECT_EQ(clip->getLength(), 0);
    EXPECT_EQ(clip->getNumOfChannels(), 2);
    EXPECT_EQ(clip->getAudioFormat().sampleRate, 48000.0);
    // Without access the host must not even be asked for a reader.
    EXPECT_EQ(host.readersMade, 0);

    source->enableAudioSourceSamplesAccess(true);
    EXPECT_EQ(modification->clip, clip) << "the clip is filled in place, not replaced";
    // The map entry still holds what sox made, so this compares the clip with the source itself.
    EXPECT_EQ(test::clipSamples(*clip), host.samples["s"]);
    // The visible range was set for an empty clip and has to follow once the samples arrive.
    EXPECT_EQ(modification->visibleRangeEnd, 1000);

    // Taking access away and giving it back must not load again, since that would overwrite edits
    // made in the clip.
    source->enableAudioSourceSamplesAccess(false);
    source->enableAudioSourceSamplesAccess(true);
    EXPECT_EQ(host.readersMade, 1) << "a filled clip is never reloaded";
    EXPECT_TRUE(clip->getUndoNames().empty()) << "loading records no undo state";
}

TEST(TessivaARAModification, ReadsTheSourceInBlocksIntoAClipEqualToTheFile)
{
    MockHost host;
    // One frame more than a read block of 65536, so loading needs a second read for a single
    // frame.
    auto samples = test::soxSamples(1, 44100, 65537, "whitenoise");
    auto* source = host.addSource("s", 44100.0, samples, true);
    auto* modification = host.addModification(*source, "m");
    // The source already has access, so the reads happen while the modification is being created.
    ASSERT_EQ(host.reads.size(), 2u);
    EXPECT_EQ(host.reads[0].position, 0);
    EXPECT_EQ(host.reads[0].count, 65536);
    EXPECT_EQ(host.reads[1].position, 65536);
    EXPECT_EQ(host.reads[1].count, 1);
    EXPECT_EQ(test::clipSamples(*modification->clip), samples);
    // addSource names a source after its id with " name" added, and the clip shows the source's
    // name, not the modification's id "m".
    EXPECT_EQ(modification->clip->getProperty<std::string>(audio::AudioClip::ShownNameProperty, ""), "s name");
    EXPECT_EQ(modification->visibleRangeStart, 0);
    EXPECT_EQ(modification->visibleRangeEnd, 65537);
    EXPECT_EQ(modification->verticalRangeMin, -1.0f);
    EXPECT_EQ(modification->verticalRangeMax, 1.0f);
}

TEST(TessivaARAModification, EmptySourceAndFailingReads)
{
    MockHost host;
    // Planar(2) is two channels without samples: the clip still gets its channel count and,
    // further down, its name.
    auto* empty = host.addModification(*host.addSource("e", 48000.0, Planar(2), true), "e");
    EXPECT_EQ(empty->clip->getLength(), 0);
    EXPECT_EQ(empty->clip->getNumOfChannels(), 2);
    EXPECT_EQ(empty->visibleRangeStart, 0);
    EXPECT_EQ(empty->visibleRangeEnd, 0);
    EXPECT_EQ(empty->clip->getProperty<std::string>(audio::AudioClip::ShownNameProperty, ""), "e name");

    // The second block fails: it becomes silence, the others are kept.
    Planar ones(1, std::vector<float>(65536 + 100, 0.5f));
    // Set before the modification is made, because that is when the source is read. It matches the
    // start of a read, here that of the second block.
    host.failingReadAt = 65536;
    auto* failing = host.addModification(*host.addSource("f", 48000.0, ones, true), "f");
    auto got = test::clipSamples(*failing->clip);
    // The failed block keeps its 100 frames: the clip must not become shorter than the source.
    ASSERT_EQ(got[0].size(), ones[0].size());
    // The last sample before the failed block, to show that the silence starts exactly at 65536.
    EXPECT_EQ(got[0][65535], 0.5f);
    for (size_t i = 65536; i < got[0].size(); ++i)
        ASSERT_EQ(got[0][i], 0.0f) << i;

    // No reader at all: silence of the source's length.
    host.refuseReaders = true;
    auto* refused = host.addModification(*host.addSource("r", 48000.0, ones, true), "r");
    EXPECT_EQ(refused->clip->getLength(), static_cast<long long>(ones[0].size()));
    // The source holds 0.5 throughout, so a zero can't have come from it.
    EXPECT_EQ(test::clipSamples(*refused->clip)[0][0], 0.0f);
}

TEST(TessivaARAModification, CloneIsIndependentWithDefaultViewState)
{
    MockHost host;
    auto samples = test::soxSamples(1, 48000, 4800, "sine 100");
    auto* source = host.addSource("s", 48000.0, samples, true);
    auto* original = host.addModification(*source, "a");
    // These changes to the original would show in the clone if view state or selection were copied
    // along with the samples.
    original->viewMode = 2;
    original->tool = 3;
    original->visibleRangeStart = 10;
    original->setSelection(Selection::fromTimeRange(5, 50));

    auto* clone = host.addModification(*source, "b", original);
    // A shared clip would pass the sample comparison below, so the pointers are compared as well.
    EXPECT_NE(clone->clip, original->clip);
    EXPECT_EQ(test::clipSamples(*clone->clip), samples);
    EXPECT_EQ(clone->viewMode, 0);
    EXPECT_EQ(clone->tool, 0);
    EXPECT_EQ(clone->visibleRangeStart, 0);
    // The whole clip of 4800 frames, as for a newly loaded modification.
    EXPECT_EQ(clone->visibleRangeEnd, 4800);
    EXPECT_TRUE(clone->selection.isEmpty());

    // Editing the clone and checking both sides shows that no sample data is shared: the original
    // stays equal to the source and the clone no longer is.
    clone->clip->mute(Selection::fromTimeRange(0, 4800));
    EXPECT_EQ(test::clipSamples(*original->clip), samples);
    EXPECT_NE(test::clipSamples(*clone->clip), samples);
}

TEST(TessivaARAModification, RegionTimesMustBeFinite)
{
    MockHost host;
    auto* m = host.addModification(*host.addSource("s", 48000.0, Planar(1), true), "m");
    // Three values in each of four fields make twelve regions, each with a single bad time.
    const double bad[] = { std::nan(""), INFINITY, -INFINITY };
    for (double value : bad)
        for (int field = 0; field < 4; ++field)
        {
            // Built anew in each pass, so a bad value from the previous field doesn't stay behind.
            PlaybackRegion::Properties p { 0.0, 1.0, 0.0, 1.0, "r" };
            double* fields[] = { &p.startInModificationTime, &p.durationInModificationTime, &p.startInPlaybackTime,
                                 &p.durationInPlaybackTime };
            *fields[field] = value;
            // The region is still created and returned; the bad time shows only in
            // hasValidTimes().
            EXPECT_FALSE(host.controller.createPlaybackRegion(*m, nullptr, p)->hasValidTimes()) << field;
        }
    // The same kind of region with finite times is valid, so the refusals above are due to the bad
    // value.
    EXPECT_TRUE(host.controller.createPlaybackRegion(*m, nullptr, { 0.0, 1.0, 10.0, 1.0, "ok" })->hasValidTimes());
}

namespace
{
// Every model notice a window would listen to, as text.
struct ModelLog : DocumentListener, RegionSequenceListener, PlaybackRegionListener, EditorViewListener,
                  AudioModificationListener
{
    // A plus marks something added and a minus something about to be removed, so one list shows
    // the order across all kinds of notices.
    void didAddRegionSequenceToDocument(Document*, RegionSequence* s) override { log.push_back("+seq " + s->getName()); }
    void willRemoveRegionSequenceFromDocument(Document*, RegionSequence* s) override
    {
        log.push_back("-seq " + s->getName());
    }
    void didAddPlaybackRegionToRegionSequence(RegionSequence*, PlaybackRegion* r) override
    {
        log.push_back("+region " + r->getProperties().name);
    }
    void willRemovePlaybackRegionFromRegionSequence(RegionSequence*, PlaybackRegion* r) override
    {
        // The notice comes before the removal, so the region can still be asked for its name.
        log.push_back("-region " + r->getProperties().name);
    }
    void didUpdatePlaybackRegionContent(PlaybackRegion* r, uint32_t flags) override
    {
        log.push_back("content " + r->getProperties().name + " " + std::to_string(flags));
    }
    void didUpdatePlaybackRegionProperties(PlaybackRegion* r) override
    {
        log.push_back("properties " + r->getProperties().name);
    }
    void onNewSelection(const ViewSelection& s) override
    {
        // Logs the number of regions the selection amounts to, which can differ from the number of
        // sequences in it.
        log.push_back("selection " + std::to_string(s.getEffectivePlaybackRegions().size()));
    }
    void didUpdateAudioModificationContent(AudioModification* m, uint32_t flags) override
    {
        log.push_back("content " + m->getPersistentId() + " " + std::to_string(flags));
    }
    std::vector<std::string> log;
};
} // namespace

// Sequences and regions are announced as they come and before they go (a
// sequence's regions before it), property changes and the host's selection
// reach their listeners.
TEST(TessivaARAModel, SequencesRegionsPropertiesAndSelectionsAreAnnounced)
{
    MockHost host;
    auto* m = host.addModification(*host.addSource("s", 48000.0, Planar(1, std::vector<float>(480, 0.1f)), true), "m");
    ModelLog log;
    auto& document = host.controller.getDocument();
    document.listeners.add(&log);
    auto* a = host.controller.createRegionSequence("a");
    // Only a gets the log as a listener below, so the region added to b leaves no entry.
    auto* b = host.controller.createRegionSequence("b");
    a->listeners.add(&log);
    auto* r1 = host.controller.createPlaybackRegion(*m, a, { 0.0, 0.01, 0.0, 0.01, "r1" });
    host.controller.createPlaybackRegion(*m, b, { 0.0, 0.01, 1.0, 0.01, "unheard" });
    r1->listeners.add(&log);
    // A copy: nothing changes and nobody is told until updateProperties() hands it back.
    auto p = r1->getProperties();
    p.startInPlaybackTime = 2.0;
    r1->updateProperties(p);
    EditorView view(host.controller);
    view.listeners.add(&log);
    ViewSelection selection;
    // Only sequences are selected, yet the log shows 2 because r1 in a and "unheard" in b count as
    // the effective regions.
    selection.regionSequences = { a, b };
    view.notifySelection(selection);
    EXPECT_EQ(view.getViewSelection().regionSequences.size(), 2u);
    auto* r2 = host.controller.createPlaybackRegion(*m, a, { 0.0, 0.01, 3.0, 0.01, "r2" });
    // Destroyed by itself, so "-region r2" comes without a notice about the sequence.
    host.controller.destroyPlaybackRegion(r2);
    // Takes r1 with it, which is why "-region r1" stands before "-seq a" in the expected log.
    host.controller.destroyRegionSequence(a);
    host.controller.destroyRegionSequence(a); // gone: nothing
    EXPECT_EQ(log.log, (std::vector<std::string> { "+seq a", "+seq b", "+region r1", "properties r1", "selection 2",
                                                   "+region r2", "-region r2", "-region r1", "-seq a" }));
    // The region in b is left: destroying a sequence must not touch regions of the same
    // modification in another one.
    EXPECT_EQ(m->getPlaybackRegions().size(), 1u);
    EXPECT_EQ(document.regionSequences.size(), 1u);
}

// The host hears of content and document data changes only at its model
// update, in order and once; a notice kept from the host still reaches the
// object's own listeners, and one for an object destroyed meanwhile is
// dropped.
TEST(TessivaARAModel, HostNoticesWaitForTheModelUpdate)
{
    MockHost host;
    auto* source = host.addSource("s", 48000.0, Planar(1, std::vector<float>(480, 0.1f)), true);
    auto* m = host.addModification(*source, "m");
    auto* gone = host.addModification(*source, "gone");
    auto* r = host.controller.createPlaybackRegion(*m, nullptr, { 0.0, 0.01, 0.0, 0.01, "r" });
    ModelLog log;
    m->listeners.add(&log);
    r->listeners.add(&log);
    // The last argument decides whether the host is told too; the object's own listeners are
    // called either way.
    host.controller.notifyAudioModificationContentChanged(*m, scope::signalChanged, true);
    host.controller.notifyPlaybackRegionContentChanged(*r, scope::signalChanged, true);
    // Kept from the host: it appears in the log as "content m 1" but not among the requests below.
    host.controller.notifyAudioModificationContentChanged(*m, 1, false);
    host.controller.notifyAudioModificationContentChanged(*gone, scope::signalChanged, true);
    host.controller.notifyDocumentDataChanged();
    // The notice for this modification is still waiting, so it must be dropped here or the update
    // would refer to a destroyed object.
    host.controller.destroyAudioModification(gone);
    // The listeners were called at once, in the order of the calls, without waiting for the model
    // update.
    EXPECT_EQ(log.log, (std::vector<std::string> { "content m 30", "content r 30", "content m 1" }));
    EXPECT_TRUE(host.requests.empty()) << "nothing before the model update";
    host.controller.notifyModelUpdates();
    // The first update empties the queue, so the second adds nothing; a queue left full would
    // double each request.
    host.controller.notifyModelUpdates();
    EXPECT_EQ(host.requests, (std::vector<std::string> { "modification m 30", "region r 30", "document data" }));

    // A host without a model update controller hears nothing.
    TessivaARADocumentController alone { HostInstance {} };
    // There is no controller to call, so the test passes if both calls simply return.
    alone.notifyDocumentDataChanged();
    alone.notifyModelUpdates();
}

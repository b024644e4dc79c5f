// Saves a session of 100 tracks x 50 clips over and over, alternating two
// states, until it is killed: `session_save_loop file <folder> <clip.wav>`
// saves <folder>/loop.session through the session saver;
// `session_save_loop recovery <folder> <clip.wav>` commits edits so that the
// recovery copy is rewritten. Before the loop it writes the bytes of both
// states to <folder>/state0 and state1, then "ready" (with the recovery
// copy's path) to <folder>/ready.

#include "core/LanguageCode.h"
#include "core/files/MemoryStream.h"
#include "multitrack/model/SessionFiles.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TimelineCodec.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

using namespace velk;
using namespace velk::editing;

namespace
{
void setState(Timeline& session, int state)
{
    session.setProperty(Timeline::tempo, state == 0 ? 120.0f : 96.0f, true);
    session.getTrack(0)->setProperty(TimelineTrack::trackName, std::string(state == 0 ? "First" : "Second"), true);
}

std::string encoded(Timeline& session)
{
    auto memory = std::make_shared<files::MemoryStream>();
    if (!TimelineCodec::encode(&session, memory))
        return {};
    const auto bytes = memory->toVector();
    return std::string(bytes.begin(), bytes.end());
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string mode = argv[1], folder = argv[2], clipFile = argv[3];
    // The copies a killed run leaves stay in the test's folder.
    editing::properties::_gPropertiesContainer.setProperty(0, folder, false);
    auto session = std::make_shared<Timeline>();
    session->setAudioRenderFormat(audio::AudioFormat(2, 48000.0));
    session->setProperty(Timeline::sessionFolder, folder, true);
    for (int t = 0; t < 100; ++t)
    {
        session->addTrack();
        for (int c = 0; c < 50; ++c)
        {
            auto clip = std::make_shared<TimelineClip>(t, int64_t(c) * 4800, files::File(clipFile),
                                                       files::File(clipFile + ".peaks"), audio::AudioFormat(2, 48000.0),
                                                       4800, nullptr);
            session->insertClip(clip, false);
        }
    }
    const std::string target = folder + "/loop.session";
    session->setProperty(Timeline::sessionFilename, std::string("loop.session"), true);
    for (int state : {0, 1})
    {
        setState(*session, state);
        writeText(folder + "/state" + std::to_string(state), encoded(*session));
    }
    if (mode == "file")
    {
        if (!session_files::saveSession(*session, target).ok)
            return 1;
        writeText(folder + "/ready", target);
        for (int i = 0;; ++i)
        {
            setState(*session, i % 2);
            const auto outcome = session_files::saveSession(*session, target);
            if (!outcome.ok)
            {
                std::fprintf(stderr, "%s: %s\n", outcome.message.c_str(), outcome.reason.c_str());
                return 1;
            }
        }
    }
    if (mode == "recovery")
    {
        session_files::enableRecovery(*session);
        session->initChange(true, "Rename");
        setState(*session, 1);
        session->commitChange();
        session->settleRecovery();
        writeText(folder + "/ready", session->getRecoveryFile().getFullPath());
        for (int i = 0;; ++i)
        {
            session->initChange(true, "Rename");
            setState(*session, i % 2);
            session->commitChange();
        }
    }
    return 2;
}

#include "server/class_table.h"

#include <iterator>

#include "fileobject/audio_file3.h"
#include "information/audio_file_information3.h"
#include "information/audio_info.h"

namespace velmora3::server {
namespace {

// FactoryFor in server/class_factory.cpp finds a factory by position here and builds exactly
// three, so a class added to this table needs a factory there too.
const ClassEntry kClasses[] = {
    {&CLSID_AudioInfo, "AudioInfo", "Velmora3.AudioInfo.1", "Velmora3.AudioInfo",
     "AudioInfo Class", &IID_IAudioInfo, &CreateAudioInfoObject},
    {&CLSID_AudioFile3, "AudioFile3", "Velmora3.AudioFile3.1", "Velmora3.AudioFile3",
     "AudioFile3 Class", &IID_IAudioFile3, &CreateAudioFile3Object},
    {&CLSID_AudioFileInformation3, "AudioFileInformation3", "Velmora3.AudioFileInformation3.1",
     "Velmora3.AudioFileInformation3", "AudioFileInformation3 Class",
     &IID_IAudioFileInformation3, &CreateAudioFileInformation3Object},
};

}  // namespace

// Holds the fixed table of served classes, which registration walks and class lookup searches, and
// the one lock count that the whole module shares.
const ClassEntry* Classes(unsigned* count) {
  *count = static_cast<unsigned>(std::size(kClasses));
  return kClasses;
}

const ClassEntry* FindClass(REFCLSID clsid) {
  for (const ClassEntry& c : kClasses)
    if (*c.clsid == clsid) return &c;
  return nullptr;
}

// Returns the same object on each call; CanUnloadNow reads its count and LockServer changes it.
ModuleLock& ServerLock() {
  static ModuleLock lock;
  return lock;
}

}  // namespace velmora3::server

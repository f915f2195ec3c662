/*
 * Asks for a class factory through the engine's entry point, creates objects from it and watches
 * EngineCanUnloadNow to see what holds the module in memory. The answer comes from a count outside
 * the objects, so every reference taken has to be released before S_OK can be expected again, and
 * a leak in one test would spoil the next.
 */
#include "engine/engine_classes.h"

#include <gtest/gtest.h>

#include <velmora3/velmora3.h>

namespace velmora3::engine {
namespace {

TEST(EngineClasses, ServesTheEngineAndTheFormatObjects) {
  const struct {
    const char* name;
    const CLSID& clsid;
    const IID& iid;
  } cases[] = {
      {"engine", CLSID_ConversionEngine, IID_IConversionEngine},
      {"format", CLSID_AudioFormat, IID_IAudioFormat},
      {"MP3 format", CLSID_AudioFormatMP3, IID_IAudioFormatMP3},
      {"AAC format", CLSID_AudioFormatAAC, IID_IAudioFormatAAC},
      {"FLAC format", CLSID_AudioFormatFLAC, IID_IAudioFormatFLAC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(EngineGetClassObject(c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // The factory is still referenced here, so a factory reference alone does not hold the module.
    EXPECT_EQ(EngineCanUnloadNow(), S_OK);
    IUnknown* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, c.iid, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_EQ(EngineCanUnloadNow(), S_FALSE);
    IDispatch* dispatch = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    dispatch->Release();
    object->Release();
    EXPECT_EQ(EngineCanUnloadNow(), S_OK);
    // No object is alive now, so the S_FALSE that follows comes from the lock alone, and the
    // matching FALSE call must undo it.
    factory->LockServer(TRUE);
    EXPECT_EQ(EngineCanUnloadNow(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(EngineCanUnloadNow(), S_OK);
    factory->Release();
  }
  void* p = nullptr;
  EXPECT_EQ(EngineGetClassObject(CLSID_AudioFile3, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(EngineGetClassObject(CLSID_AudioFormat, IID_IClassFactory, nullptr), E_POINTER);
}

// Objects the engine hands out itself keep the module loaded as long as they live.
TEST(EngineClasses, HandedOutObjectsCountAsLiveObjects) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(EngineGetClassObject(CLSID_ConversionEngine, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  IConversionEngine* e = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IConversionEngine, reinterpret_cast<void**>(&e)), S_OK);
  factory->Release();
  IOutputStreamInfo* info = nullptr;
  ASSERT_EQ(e->GetOutputInfo(&info), S_OK);
  // The engine goes before info, so the S_FALSE below can only come from the stream info object.
  e->Release();
  EXPECT_EQ(EngineCanUnloadNow(), S_FALSE);
  info->Release();
  EXPECT_EQ(EngineCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace velmora3::engine

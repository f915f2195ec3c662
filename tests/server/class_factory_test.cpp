// The module's class objects and its lock count, through the exported entry
// points as the component runtime calls them.
#include "server/class_factory.h"

#include <gtest/gtest.h>

#include "platform/com_base.h"
#include "server/class_table.h"
#include "support/test_support.h"

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
extern "C" HRESULT DllCanUnloadNow();

namespace velmora3::server {
namespace {

// An object of this module, counted as the classes' creators count theirs.
class Counted : public ComObject<Counted, ObjectWithSite<Counted>> {};

IClassFactory* FactoryOf(REFCLSID clsid) {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  return factory;
}

TEST(ClassFactoryTest, ServesTheThreeClassesInTableOrder) {
  unsigned count = 0;
  const ClassEntry* classes = Classes(&count);
  ASSERT_EQ(count, 3u);
  const CLSID* order[] = {&CLSID_AudioInfo, &CLSID_AudioFile3, &CLSID_AudioFileInformation3};
  for (unsigned i = 0; i < count; ++i) {
    SCOPED_TRACE(classes[i].name);
    EXPECT_EQ(*classes[i].clsid, *order[i]);
    IClassFactory* factory = FactoryOf(*classes[i].clsid);
    ASSERT_NE(factory, nullptr);
    // The class object is made once and kept.
    IClassFactory* again = FactoryOf(*classes[i].clsid);
    EXPECT_EQ(again, factory);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(factory));
    void* other = &other;
    EXPECT_EQ(factory->QueryInterface(*classes[i].default_iid, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // Aggregation hands out the inner unknown only.
    Counted outer_holder;
    void* object = &object;
    EXPECT_EQ(factory->CreateInstance(static_cast<IObjectWithSite*>(&outer_holder),
                                      *classes[i].default_iid, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, *classes[i].default_iid, nullptr), E_POINTER);
    unknown->Release();
    again->Release();
    factory->Release();
  }
}

TEST(ClassFactoryTest, UnknownClassesAndNullPointers) {
  const CLSID other{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  void* object = &object;
  EXPECT_EQ(DllGetClassObject(other, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  // The engine's classes are served by the engine's module, not this one.
  EXPECT_EQ(DllGetClassObject(CLSID_AudioFormat, IID_IClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(DllGetClassObject(CLSID_AudioFile3, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(DllGetClassObject(CLSID_AudioFile3, IID_IAudioFile3, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
}

TEST(ClassFactoryTest, CanUnloadOnlyWithoutLiveObjectsOrLocks) {
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  IClassFactory* factory = FactoryOf(CLSID_AudioFile3);
  ASSERT_NE(factory, nullptr);
  // Holding a class object alone keeps nothing loaded; a server lock does.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  // A live object keeps the module; an unlock without a lock does not take
  // its count away.
  IObjectWithSite* object = nullptr;
  ASSERT_EQ(CreateComObject<Counted>(nullptr, IID_IObjectWithSite, reinterpret_cast<void**>(&object),
                                     &ServerLock()),
            S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  object->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  factory->Release();
}

// Objects made by the class object count as live, aggregated ones too.
TEST(ClassFactoryTest, CreatedObjectsKeepTheModuleLoaded) {
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  IClassFactory* factory = FactoryOf(CLSID_AudioInfo);
  ASSERT_NE(factory, nullptr);
  IAudioInfo* info = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAudioInfo, reinterpret_cast<void**>(&info)), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  LONG rate = -1;
  EXPECT_EQ(info->get_SampleRate(&rate), S_OK);
  EXPECT_EQ(rate, 0);
  info->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  Counted outer;
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(static_cast<IObjectWithSite*>(&outer), IID_IUnknown,
                                    reinterpret_cast<void**>(&inner)),
            S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  IUnknown* same = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&same)), S_OK);
  EXPECT_EQ(same, inner);  // the inner unknown does not delegate
  same->Release();
  inner->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  factory->Release();
}

}  // namespace
}  // namespace velmora3::server

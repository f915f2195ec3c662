#include "engine/engine_classes.h"

#include "engine/com_holder.h"
#include "engine/conversion_engine.h"
#include "engine/format_objects.h"
#include "platform/com_base.h"

namespace velmora3::engine {
namespace {

using Creator = HRESULT (*)(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);

ModuleLock& Lock() { return *EngineModuleLock(); }

class ClassFactory : public ComObject<ClassFactory, IClassFactory> {
 public:
  void set_creator(Creator c) { creator_ = c; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    return creator_(outer, riid, object, &Lock());
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ++Lock().count;
    else
      --Lock().count;
    return S_OK;
  }

 private:
  Creator creator_ = nullptr;
};

struct ClassEntry {
  const CLSID& clsid;
  Creator create;
};

const ClassEntry kClasses[] = {
    {CLSID_ConversionEngine, &CreateConversionEngine},
    {CLSID_AudioFormat, &CreateAudioFormat},
    {CLSID_AudioFormatMP3, &CreateAudioFormatMP3},
    {CLSID_AudioFormatAAC, &CreateAudioFormatAAC},
};

}  // namespace

ModuleLock* EngineModuleLock() {
  static ModuleLock lock;
  return &lock;
}

HRESULT EngineGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (const auto& entry : kClasses) {
    if (entry.clsid != clsid) continue;
    ComRef<IClassFactory> factory;
    HRESULT hr = CreateComObject<ClassFactory>(nullptr, IID_IClassFactory, factory.out_void());
    if (FAILED(hr)) return hr;
    static_cast<ClassFactory*>(factory.get())->set_creator(entry.create);
    return factory->QueryInterface(riid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT EngineCanUnloadNow() { return Lock().count.load() == 0 ? S_OK : S_FALSE; }

}  // namespace velmora3::engine

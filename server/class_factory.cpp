#include "server/class_factory.h"

#include <atomic>
#include <iterator>

namespace velmora3::server {
namespace {

// A class object has the module's lifetime: it holds no state but its class
// entry, so reference counting on it has nothing to free.
class ClassFactory final : public IClassFactory {
 public:
  explicit constexpr ClassFactory(const ClassEntry* entry) : entry_(entry) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An aggregating outer object holds the inner unknown and nothing else.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return entry_->create(outer, riid, object, &ServerLock());
  }
  HRESULT LockServer(BOOL lock) override {
    static std::atomic<long> held{0};  // server locks among the module's count
    if (lock) {
      ++held;
      ++ServerLock().count;
      return S_OK;
    }
    // An unlock without a lock is ignored: taking it off the count would let
    // the module be unloaded under live objects.
    long seen = held.load();
    while (seen > 0 && !held.compare_exchange_weak(seen, seen - 1)) {
    }
    if (seen > 0) --ServerLock().count;
    return S_OK;
  }

 private:
  const ClassEntry* entry_;
};

ClassFactory* FactoryFor(const ClassEntry* entry) {
  unsigned count = 0;
  const ClassEntry* classes = Classes(&count);
  static ClassFactory factories[] = {ClassFactory(&classes[0]), ClassFactory(&classes[1]),
                                     ClassFactory(&classes[2])};
  const auto index = static_cast<std::size_t>(entry - classes);
  return index < count && index < std::size(factories) ? &factories[index] : nullptr;
}

}  // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  const ClassEntry* entry = FindClass(clsid);
  ClassFactory* factory = entry ? FactoryFor(entry) : nullptr;
  if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
  return factory->QueryInterface(riid, object);
}

HRESULT CanUnloadNow() { return ServerLock().count.load() == 0 ? S_OK : S_FALSE; }

}  // namespace velmora3::server

// A module's class objects from a table of rows (class identity → creator):
// what DllGetClassObject of each of the project's modules answers.
//   const ClassRow kClasses[] = {{CLSID_X, &CreateX}, ...};
//   return ClassTableGetClassObject(kClasses, &lock, clsid, riid, object);
#pragma once

#include <iterator>

#include <velmora3/velmora3.h>

#include "platform/com_base.h"

namespace velmora3 {

// Makes one object of a class; `module` is the lock count it joins.
using ClassCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** object, ModuleLock* module);

struct ClassRow {
  const CLSID& clsid;
  ClassCreator create;
};

// The class factory of one row; it and its objects count in `lock`.
class TableClassFactory : public ComObject<TableClassFactory, IClassFactory> {
 public:
  void set(ClassCreator c, ModuleLock* lock) {
    creator_ = c;
    lock_ = lock;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    return creator_(outer, riid, object, lock_);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ++lock_->count;
    else
      --lock_->count;
    return S_OK;
  }

 private:
  ClassCreator creator_ = nullptr;
  ModuleLock* lock_ = nullptr;
};

// The class object of `clsid` from `rows`; CLASS_E_CLASSNOTAVAILABLE for
// classes the table does not list.
template <std::size_t N>
HRESULT ClassTableGetClassObject(const ClassRow (&rows)[N], ModuleLock* lock, REFCLSID clsid, REFIID riid,
                                 void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (const ClassRow& row : rows) {
    if (row.clsid != clsid) continue;
    IClassFactory* factory = nullptr;
    HRESULT hr = CreateComObject<TableClassFactory>(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    static_cast<TableClassFactory*>(factory)->set(row.create, lock);
    hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace velmora3

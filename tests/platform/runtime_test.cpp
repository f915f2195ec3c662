/*
 * Tests how the runtime finds and creates classes, and how apartments nest on a thread. Creation
 * is tried against class objects registered in the process, then registry entries, then the
 * project modules that lie beside the runtime. Objects answer Module() with their origin, which is
 * how the tests see which source served them; reference and live counts show that nothing is left
 * held. The last group runs a probe program in a folder of its own, because the modules beside the
 * runtime depend on where the runtime was loaded from.
 */
#include <velmora3/velmora3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/data/lookup_module.h"
#include "platform/module_table.h"
#include "platform/registry.h"
#include "platform/scoped_env.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using velmora3::platform::RegSetValue;
using velmora3::test::BuildDir;
using velmora3::test::RunCommand;
using velmora3::test::TempDir;

std::string GuidText(REFGUID g) {
  OLECHAR w[39];
  StringFromGUID2(g, w, 39);
  // Copies the 38 characters without the terminator. Narrowing each to char loses nothing, as the
  // text is only hex digits, dashes and braces.
  return std::string(w, w + 38);
}

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + GuidText(clsid); }

std::string LookupModule() { return BuildDir() + "/lib/libv3lookupmodule.so"; }

// An object made by the in-process factory: says it came from there.
class Local final : public ILookupWho {
 public:
  // The count of references starts at 0, so the creator must take one before any call that could
  // release the object. live_ belongs to the factory, which has to outlive its objects.
  explicit Local(IUnknown* outer, std::atomic<int>* live) : outer_(outer), live_(live) { ++*live_; }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_ILookupWho) {
      *object = static_cast<ILookupWho*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because the members are gone after delete.
    ULONG r = --refs_;
    if (r == 0) {
      --*live_;
      delete this;
    }
    return r;
  }
  const char* Module() override { return "registered"; }
  // Hands out the pointer as it was received, without adding a reference, so the caller must not
  // release it.
  IUnknown* Outer() override { return outer_; }

 private:
  std::atomic<ULONG> refs_{0};
  IUnknown* outer_;
  std::atomic<int>* live_;
};

// Lives on the test's stack: refs starts at 1 for the test itself, and Release only counts and
// never deletes. A test can therefore check that refs is back to 1 once the runtime has let go,
// and that live is 0 once all created objects are gone.
class LocalFactory : public IClassFactory {
 public:
  std::atomic<ULONG> refs{1};
  std::atomic<int> live{0};
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    Local* l = new Local(outer, &live);
    // The temporary reference covers the query. On success the count goes 1, 2, 1 and the caller
    // owns what is left; on an unknown interface it goes 1, 0 and the object deletes itself.
    l->AddRef();
    HRESULT hr = l->QueryInterface(riid, object);
    l->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Each test gets an empty registry of its own.
class Lookup : public ::testing::Test {
 protected:
  // Creates the class and tells which module served it ("" on failure).
  std::string Served(REFCLSID clsid, HRESULT* hr_out = nullptr) {
    ILookupWho* who = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ILookupWho,
                                  reinterpret_cast<void**>(&who));
    if (hr_out) *hr_out = hr;
    if (FAILED(hr) || !who) return "";
    // Copied before Release, after which the object and its text may be gone.
    std::string m = who->Module();
    who->Release();
    return m;
  }
  // Declared in the order of their use: the path comes from dir_ and the variable from the path.
  TempDir dir_;
  std::string registry_ = dir_.File("registry");
  velmora3::test::ScopedEnv env_{"VELMORA3_REGISTRY", registry_.c_str()};
};

TEST(Apartment, NestsPerThreadAndClosesWithTheLastUninitialize) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  HRESULT other = E_FAIL;
  std::thread t([&] {
    other = CoInitialize(nullptr);
    CoUninitialize();
  });
  t.join();
  EXPECT_EQ(other, S_OK) << "another thread is an apartment of its own";

  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  IErrorInfo* info = nullptr;
  create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
  // info holds a reference of its own by now, so the creating interface can go.
  create->Release();
  SetErrorInfo(0, info);
  info->Release();
  CoUninitialize();  // still one level open: the error stays
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  // GetErrorInfo takes the error away from the thread, so it is put back; otherwise the check
  // after the last CoUninitialize would pass even if closing dropped nothing.
  SetErrorInfo(0, got);
  got->Release();
  CoUninitialize();  // the apartment closes and drops its error
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
  CoUninitialize();  // unbalanced: harmless
  // S_OK and not S_FALSE shows that the surplus call did not push the count below zero or leave a
  // level open.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

TEST_F(Lookup, RefusesBadCallsAndUnknownClasses) {
  // A value that is not null, so the check below proves that a failed creation clears the output.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_LookupAlways, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr),
            E_POINTER);
  EXPECT_EQ(CoGetClassObject(CLSID_LookupAlways, CLSCTX_ALL, nullptr, IID_IClassFactory, nullptr),
            E_POINTER);
  const CLSID unknown{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  LocalFactory f;
  DWORD cookie = 0;
  EXPECT_EQ(CoRegisterClassObject(unknown, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            E_INVALIDARG);
  ASSERT_EQ(CoRegisterClassObject(unknown, &f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  // The class is registered at this point, so only the requested context can be the reason for the
  // refusal.
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG) << "only in-process servers are served";
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // A cookie is good for one revocation.
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  EXPECT_EQ(f.refs, 1u) << "revoking releases the runtime's reference";
}

TEST_F(Lookup, RegisteredClassObjectsComeFirstAndGoWhenRevoked) {
  // Both sources know the class here, which makes the order between them visible: the class object
  // answers until it is revoked, then the module does.
  ASSERT_EQ(RegSetValue(ClassKey(CLSID_LookupAlways) + "\\InprocServer32", "", LookupModule()), S_OK);
  LocalFactory f;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_LookupAlways, &f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(Served(CLSID_LookupAlways), "registered");
  // The second call shows that a multiple-use registration is not used up by the first.
  EXPECT_EQ(Served(CLSID_LookupAlways), "registered");
  EXPECT_EQ(f.live, 0) << "the created objects were released";
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(Served(CLSID_LookupAlways), LookupModule()) << "then the registry's module";
}

TEST_F(Lookup, SingleUseClassObjectServesOnce) {
  LocalFactory f;
  DWORD cookie = 0;
  const CLSID once{0x0badf00d, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(CoRegisterClassObject(once, &f, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie), S_OK);
  HRESULT hr = S_OK;
  EXPECT_EQ(Served(once, &hr), "registered");
  // The name is ignored; hr tells that the first creation used the registration up. The cookie
  // stays valid all the same and is still revoked below.
  Served(once, &hr);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(Lookup, AggregationHandsTheOuterObjectOn) {
  LocalFactory f;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_LookupAlways, &f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie), S_OK);
  LocalFactory outer;  // any object serves as the outer one here
  IUnknown* inner = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_LookupAlways, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)), S_OK);
  // The cast is valid because Local answers IID_IUnknown with its ILookupWho pointer.
  EXPECT_EQ(static_cast<ILookupWho*>(inner)->Outer(), &outer);
  inner->Release();
  void* p = nullptr;
  // An aggregated object may be asked only for IUnknown at creation. LocalFactory does not check
  // this and would have succeeded, so the refusal comes from the runtime.
  EXPECT_EQ(CoCreateInstance(CLSID_LookupAlways, &outer, CLSCTX_INPROC_SERVER, IID_ILookupWho, &p),
            CLASS_E_NOAGGREGATION);
  CoRevokeClassObject(cookie);
}

TEST_F(Lookup, RegistryEntryDecidesAndCanHideAClass) {
  const std::string inproc = ClassKey(CLSID_LookupAlways) + "\\InprocServer32";
  struct Case { const char* what; std::string module; HRESULT hr; };
  // The bare name is that of a library that exists, but only a path may name a server, so it must
  // fail like an absent file. The module without the entry point is the runtime's own library: it
  // loads, and therefore gets a different status.
  const Case cases[] = {
      {"the named module", LookupModule(), S_OK},
      {"a module that is not there", dir_.File("missing.so"), CO_E_DLLNOTFOUND},
      {"a bare name the loader would search for", "libv3lookupmodule.so", CO_E_DLLNOTFOUND},
      {"a module without the entry point", BuildDir() + "/lib/libv3platform.so", CO_E_ERRORINDLL},
      {"no module named", "", CO_E_DLLNOTFOUND},
  };
  for (const Case& c : cases) {
    // Each round overwrites the same value, so a lookup must follow the present entry and not the
    // module that served the round before.
    ASSERT_EQ(RegSetValue(inproc, "", c.module), S_OK);
    HRESULT hr = E_FAIL;
    std::string served = Served(CLSID_LookupAlways, &hr);
    EXPECT_EQ(hr, c.hr) << c.what;
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(served, LookupModule()) << c.what;
    }
  }
  // A class key without a server, and a module that does not serve the class.
  ASSERT_EQ(velmora3::platform::RegCreateKey(ClassKey(CLSID_LookupEngineOnly)), S_OK);
  // With only the class key present the status is that of an unknown class, not of a missing
  // library: no module was named that could be absent.
  HRESULT hr = S_OK;
  Served(CLSID_LookupEngineOnly, &hr);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  // The library loads but declines this class under its present name; the Beside tests get the
  // class from a copy called libvelmora3engine.so.
  ASSERT_EQ(RegSetValue(ClassKey(CLSID_LookupEngineOnly) + "\\InprocServer32", "", LookupModule()), S_OK);
  Served(CLSID_LookupEngineOnly, &hr);
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
}

// A module is loaded by the first creation that needs it and kept; a module
// that cannot be used fails every creation with the same status.
TEST_F(Lookup, ModulesLoadOnceAndFailuresRepeat) {
  const std::string inproc = ClassKey(CLSID_LookupAlways) + "\\InprocServer32";
  const std::string copy = dir_.File("libv3lookupcopy.so");  // loaded by no other test
  fs::copy_file(LookupModule(), copy);
  ASSERT_EQ(RegSetValue(inproc, "", copy), S_OK);
  // Other tests in the same process may have loaded modules already, so only the difference
  // counts.
  const std::size_t before = velmora3::platform::LoadedModuleCount();
  EXPECT_EQ(Served(CLSID_LookupAlways), copy);
  EXPECT_EQ(Served(CLSID_LookupAlways), copy);
  EXPECT_EQ(velmora3::platform::LoadedModuleCount(), before + 1);

  struct Case { const char* what; std::string module; HRESULT hr; };
  const Case cases[] = {
      {"a module that is not there", dir_.File("missing.so"), CO_E_DLLNOTFOUND},
      {"a module without the entry point", BuildDir() + "/lib/libv3platform.so", CO_E_ERRORINDLL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(RegSetValue(inproc, "", c.module), S_OK);
    // The first try meets the failure fresh, and the next two must report it unchanged, whether or
    // not it was remembered. hr starts as S_OK each time, so an old status cannot pass for a new
    // one.
    for (int i = 0; i < 3; ++i) {
      HRESULT hr = S_OK;
      EXPECT_EQ(Served(CLSID_LookupAlways, &hr), "");
      EXPECT_EQ(hr, c.hr);
    }
  }
}

TEST_F(Lookup, DamagedRegistryFailsTheLookup) {
  // A key header without its closing bracket. The lookup must pass on the read failure and not
  // report the class as merely unregistered.
  ASSERT_TRUE(velmora3::test::WriteAll(registry_, {'[', 'x', '\n'}));
  HRESULT hr = S_OK;
  Served(CLSID_LookupAlways, &hr);
  EXPECT_EQ(hr, REGDB_E_READREGDB);
}

TEST_F(Lookup, ObjectsAreCreatedOnSeveralThreadsAtOnce) {
  ASSERT_EQ(RegSetValue(ClassKey(CLSID_LookupAlways) + "\\InprocServer32", "", LookupModule()), S_OK);
  LocalFactory f;
  const CLSID mine{0x7e57c1a5, 3, 4, {1, 1, 2, 3, 5, 8, 13, 21}};
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(mine, &f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  constexpr int kThreads = 4, kEach = 100;
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      CoInitialize(nullptr);
      for (int i = 0; i < kEach; ++i) {
        ILookupWho* who = nullptr;
        REFCLSID clsid = (t % 2 == 0) ? mine : CLSID_LookupAlways;
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ILookupWho,
                                    reinterpret_cast<void**>(&who)))) {
          // Failures are counted and checked once after the join, so one bad creation does not
          // stop the thread.
          ++failures;
          continue;
        }
        who->Release();
      }
      CoUninitialize();
    });
  // Meanwhile the table changes under them.
  std::thread churn([&] {
    // Outlives every registration made in the loop, since each successful one is revoked in the
    // same round.
    LocalFactory other;
    const CLSID passing{0x0c0ffee0, 5, 6, {9, 9, 9, 9, 9, 9, 9, 9}};
    while (!stop) {
      DWORD c = 0;
      if (SUCCEEDED(CoRegisterClassObject(passing, &other, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &c)))
        CoRevokeClassObject(c);
    }
  });
  for (auto& th : threads) th.join();
  // Set only after the workers have finished, so the table keeps changing for as long as they
  // create.
  stop = true;
  churn.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(f.live, 0);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // All creations together must leave the factory with just the test's own reference.
  EXPECT_EQ(f.refs, 1u);
}

// The project's modules beside the runtime: a copy of the runtime is laid out
// in a folder with copies of the lookup module under the project's names, and
// a probe asks it for classes.
class Beside : public Lookup {
 protected:
  void SetUp() override {
    // The base fixture's registry serves here too: the probe inherits VELMORA3_REGISTRY, so
    // entries a test sets in this process reach it through the file.
    Lookup::SetUp();
    folder_ = dir_.File("lib");
    fs::create_directories(folder_);
    fs::copy_file(BuildDir() + "/bin/v3_lookup_probe", folder_ + "/probe");
    fs::copy_file(fs::canonical(BuildDir() + "/lib/libv3platform.so"), folder_ + "/libv3platform.so.0");
    // One library goes in under both names, and its answers differ with the file name. That lets
    // the tests tell which of the two was asked.
    fs::copy_file(LookupModule(), folder_ + "/libvelmora3.so");
    fs::copy_file(LookupModule(), folder_ + "/libvelmora3engine.so");
  }
  // One line per class: "<status> <module>".
  std::vector<std::string> Probe(const std::vector<CLSID>& classes) {
    std::string command = folder_ + "/probe";
    // The quotes keep the braces as plain text should a shell read the command; the GUID text
    // itself contains no quote.
    for (const CLSID& c : classes) command += " '" + GuidText(c) + "'";
    std::string out;
    // The probe ends with 0 even when a class is not found; such a class is reported in its line
    // as a status and a dash.
    EXPECT_EQ(RunCommand(command, &out), 0) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string folder_;
};

TEST_F(Beside, UnregisteredClassesComeFromTheProjectModulesInOrder) {
  const CLSID unknown{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  std::vector<std::string> lines = Probe({CLSID_LookupAlways, CLSID_LookupEngineOnly, unknown});
  // Both copies can serve the first class, so its path shows that libvelmora3.so is asked first.
  // That one declines the second class, and the search goes on to the engine module. 80040154 is
  // REGDB_E_CLASSNOTREG, for the class neither of them has.
  std::vector<std::string> want = {"00000000 " + folder_ + "/libvelmora3.so",
                                   "00000000 " + folder_ + "/libvelmora3engine.so",
                                   "80040154 -"};
  EXPECT_EQ(lines, want);
}

TEST_F(Beside, RegistryEntryOverridesTheModulesBeside) {
  ASSERT_EQ(RegSetValue(ClassKey(CLSID_LookupAlways) + "\\InprocServer32", "",
                        folder_ + "/libvelmora3engine.so"), S_OK);
  // This folder does not exist. 800401F8 below is CO_E_DLLNOTFOUND: an entry that names an absent
  // module ends the search, although the engine module beside the runtime could serve the class.
  ASSERT_EQ(RegSetValue(ClassKey(CLSID_LookupEngineOnly) + "\\InprocServer32", "",
                        dir_.File("uninstalled/libvelmora3engine.so")), S_OK);
  std::vector<std::string> lines = Probe({CLSID_LookupAlways, CLSID_LookupEngineOnly});
  std::vector<std::string> want = {"00000000 " + folder_ + "/libvelmora3engine.so",
                                   "800401F8 -"};  // hidden: no fall-back to the module beside
  EXPECT_EQ(lines, want);
}

}  // namespace

// The type library record in the registry:
//
//   TypeLib\{lib}\1.0           @ = help text, Name, Locale, Imports
//   TypeLib\{lib}\1.0\0\linux   @ = the module that serves the library
//   TypeLib\{lib}\1.0\FLAGS     @ = "0"
//   TypeLib\{lib}\1.0\HELPDIR   @ = the module's folder
//   TypeLib\{lib}\1.0\Types\N   @ = name; Kind, GUID, HelpString (, DefaultInterface)
//   TypeLib\{lib}\1.0\Types\N\Members   "NN Name" = "<id> <kind> Name(<params>): <help>"
//   Interface\{iid}             @ = name; TypeLib\ @ = {lib}, Version = 1.0
#include "server/type_library.h"

#include <cstdio>

#include "platform/registry.h"
#include "server/registry_steps.h"

namespace velmora3::server {
namespace {

using platform::InterfaceDesc;
using platform::MemberDesc;
using platform::ParamDesc;

// Gives one char per UTF-16 unit, so a character outside ASCII becomes "?" and one stored as a
// surrogate pair becomes two.
std::string Narrow(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');  // names are ASCII
  return out;
}

// The key of this version, below the library's GUID. Registration and removal both take it from
// here, so they address the same record.
std::string LibraryKey() { return std::string("TypeLib\\").append(GuidText(LIBID_Velmora3Lib)).append("\\").append(kLibraryVersion); }

std::string TypeName(const ParamDesc& p) {
  switch (p.vt) {
    case VT_I2: return "SHORT";
    case VT_I4: return "LONG";
    case VT_R4: return "FLOAT";
    case VT_R8: return "DOUBLE";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_BSTR: return "BSTR";
    case VT_VARIANT: return "VARIANT";
    case VT_ARRAY | VT_UI1: return "SAFEARRAY(BYTE)";
    case VT_UNKNOWN: return "IUnknown*";
    default: break;
  }
  // Other types are taken as interface pointers and named by their IID; one without a description
  // is shown as the general IDispatch*.
  if (const InterfaceDesc* d = platform::FindInterfaceDesc(p.iid)) return Narrow(d->name) + "*";
  return "IDispatch*";
}

std::string DefaultText(const ParamDesc& p) {
  char buf[32];
  switch (p.def.kind) {
    case platform::DefaultValue::kLong: std::snprintf(buf, sizeof buf, "%d", p.def.l); return buf;
    case platform::DefaultValue::kFloat: std::snprintf(buf, sizeof buf, "%g", p.def.f); return buf;
    // The quotes keep an empty string default visible as "".
    case platform::DefaultValue::kString: return std::string("\"").append(Narrow(p.def.s)).append("\"");
    case platform::DefaultValue::kNone: break;
  }
  return "";
}

// "0x16 method SetFormatPCM([in, optional] LONG SampleRate = 8000, ...): method SetFormatPCM"
std::string MemberText(const MemberDesc& m) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%X", static_cast<unsigned>(m.id));
  // Anything that is neither a method nor a property read is written as propput.
  const char* kind = m.kind == DISPATCH_METHOD        ? "method"
                     : m.kind == DISPATCH_PROPERTYGET ? "propget"
                                                      : "propput";
  std::string text = std::string(id) + " " + kind + " " + Narrow(m.name) + "(";
  for (unsigned k = 0; k < m.param_count; ++k) {
    const ParamDesc& p = m.params[k];
    if (k) text += ", ";
    // The tests run from the most specific mark to the least, so a return value that is also an
    // output parameter is shown as retval.
    text += (p.flags & platform::kParamRetval) ? "[out, retval] "
            : p.out()                          ? "[out] "
            : p.optional()                     ? "[in, optional] "
                                               : "[in] ";
    text += TypeName(p);
    text += " ";
    text += Narrow(p.name);
    if (p.optional()) text.append(" = ").append(DefaultText(p));
  }
  return text + "): " + Narrow(platform::MemberHelp(m));
}

std::string MemberKey(unsigned index, const MemberDesc& m) {
  char n[16];
  // Two digits make the names sort in table order up to 99, and the number keeps each name unique
  // within the key. Member 3, a property read called Name, becomes "03 get Name".
  std::snprintf(n, sizeof n, "%02u", index);
  const char* prefix = m.kind == DISPATCH_PROPERTYGET ? "get " : m.kind == DISPATCH_PROPERTYPUT ? "put " : "";
  return std::string(n) + " " + prefix + Narrow(m.name);
}

// Cuts before the last slash: "/opt/lib/a.so" gives "/opt/lib", and a bare file name gives ".".
std::string Folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::string GuidText(const GUID& guid) {
  OLECHAR text[40];
  // The braced form has 38 characters plus the terminator, so 40 units are enough. Failure gives
  // an empty string.
  if (StringFromGUID2(guid, text, 40) <= 0) return {};
  return Narrow(text);
}

// An entry with a coclass describes that class; one without describes the interface. help and guid
// choose the same way, and iface must be set in either case where it is the one read.
std::string LibraryType::name() const {
  return coclass ? std::string(coclass->name) : Narrow(iface->name);
}
std::string LibraryType::help() const {
  return coclass ? std::string(coclass->description) : Narrow(platform::InterfaceHelp(*iface));
}
const GUID& LibraryType::guid() const { return coclass ? *coclass->clsid : *iface->iid; }

// Fills types in the order that gives each entry its number N under Types\N, so moving an entry
// changes the registry layout.
bool LibraryTypes(LibraryType (&types)[kLibraryTypeCount]) {
  const ClassEntry* file = FindClass(CLSID_AudioFile3);
  const ClassEntry* info = FindClass(CLSID_AudioInfo);
  const ClassEntry* information = FindClass(CLSID_AudioFileInformation3);
  const LibraryType list[kLibraryTypeCount] = {
      {file, platform::FindInterfaceDesc(IID_IAudioFile3)},
      {nullptr, platform::FindInterfaceDesc(IID_IAudioFile3)},
      {nullptr, platform::FindInterfaceDesc(IID_IAudioInfo)},
      {nullptr, platform::FindInterfaceDesc(IID_IAudioFormatMP3)},
      {nullptr, platform::FindInterfaceDesc(IID_IAudioFormat)},
      {nullptr, platform::FindInterfaceDesc(IID_IAudioFormatAAC)},
      {nullptr, platform::FindInterfaceDesc(IID_IAudioFormatWMA)},
      {info, platform::FindInterfaceDesc(IID_IAudioInfo)},
      {information, platform::FindInterfaceDesc(IID_IAudioFileInformation3)},
      {nullptr, platform::FindInterfaceDesc(IID_IAudioFileInformation3)},
      {nullptr, platform::FindInterfaceDesc(IID_IAudioFormatFLAC)},
      {nullptr, platform::FindInterfaceDesc(IID_IAudioFormatOpus)},
  };
  for (unsigned i = 0; i < kLibraryTypeCount; ++i) {
    // Each entry needs an interface description, and exactly positions 0, 7 and 8 need a class. A
    // failed lookup gives false, possibly with types partly filled, so callers must not use it
    // then.
    if (!list[i].iface || (i == 0 || i == 7 || i == 8) != (list[i].coclass != nullptr)) return false;
    types[i] = list[i];
  }
  return true;
}

HRESULT RegisterTypeLibrary(const std::string& module_path) {
  LibraryType types[kLibraryTypeCount];
  // Checked before the old record is deleted, so an incomplete table changes nothing in the
  // registry.
  if (!LibraryTypes(types)) return E_UNEXPECTED;
  const std::string lib = LibraryKey();
  const std::string lib_guid = GuidText(LIBID_Velmora3Lib);
  RegistrySteps steps;
  // A record left by an earlier registration is replaced as a whole.
  steps.Delete(lib);
  // No delete or key creation follows, so all the values from here on stay pending and are written
  // as one change by Finish.
  steps.Set(lib, "", kLibraryHelp);
  steps.Set(lib, "Name", kLibraryName);
  steps.Set(lib, "Locale", "0");
  steps.Set(lib, "Imports", "stdole2");
  steps.Set(lib + "\\0\\linux", "", module_path);
  steps.Set(lib + "\\FLAGS", "", "0");
  steps.Set(lib + "\\HELPDIR", "", Folder(module_path));
  for (unsigned i = 0; i < kLibraryTypeCount; ++i) {
    const LibraryType& t = types[i];
    const std::string key = lib + "\\Types\\" + std::to_string(i);
    steps.Set(key, "", t.name());
    steps.Set(key, "Kind", t.coclass ? "coclass" : "dispatch, dual");
    steps.Set(key, "GUID", GuidText(t.guid()));
    steps.Set(key, "HelpString", t.help());
    if (t.coclass) {
      steps.Set(key, "DefaultInterface", Narrow(t.iface->name));
      // A class entry only names its default interface. The members and the Interface key are
      // written by that interface's own entry.
      continue;
    }
    for (unsigned m = 0; m < t.iface->member_count; ++m)
      steps.Set(key + "\\Members", MemberKey(m, t.iface->members[m]), MemberText(t.iface->members[m]));
    const std::string iface = std::string("Interface\\").append(GuidText(*t.iface->iid));
    steps.Set(iface, "", Narrow(t.iface->name));
    steps.Set(iface + "\\TypeLib", "", lib_guid);
    steps.Set(iface + "\\TypeLib", "Version", kLibraryVersion);
  }
  // Without this call the values set above would be dropped with steps.
  return steps.Finish();
}

// Removes the Interface keys first, then this version's key, then the library's root if it is
// empty. The first failure ends the removal and is returned; keys already deleted stay deleted.
HRESULT UnregisterTypeLibrary() {
  LibraryType types[kLibraryTypeCount];
  if (!LibraryTypes(types)) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  for (const LibraryType& t : types) {
    // Class entries have no Interface key; their CLSID keys are removed by UnregisterServer.
    if (t.coclass) continue;
    hr = platform::RegDeleteTree(std::string("Interface\\").append(GuidText(*t.iface->iid)));
    if (FAILED(hr)) return hr;
  }
  hr = platform::RegDeleteTree(LibraryKey());
  if (FAILED(hr)) return hr;
  // The library's own key goes when no other version is left under it.
  const std::string root = std::string("TypeLib\\").append(GuidText(LIBID_Velmora3Lib));
  // A subkey still present, such as another version's, keeps the root, and the result is then S_OK
  // from the delete above.
  if (platform::RegSubKeys(root).empty()) hr = platform::RegDeleteTree(root);
  return hr;
}

}  // namespace velmora3::server

#include "engine/codec_loader.h"

#include <dlfcn.h>

namespace velmora3::engine {

std::string EngineModuleFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&EngineModuleFolder), &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

const CodecBackend* LoadCodecBackendFrom(const std::string& folder, HRESULT* status) {
  HRESULT local = S_OK;
  if (!status) status = &local;
  *status = kEngineBackendMissing;
  if (folder.empty()) return nullptr;
  std::string path = folder + "/" + kCodecBackendModule;
  // RTLD_NODELETE: the codec libraries stay mapped once loaded, so the next
  // engine finds them at no cost and no codec code is unmapped under an object.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return nullptr;
  using Entry = const CodecBackend* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, kCodecBackendSymbol));
  const CodecBackend* backend = entry ? entry() : nullptr;
  // The loader's reference goes; RTLD_NODELETE keeps the module in place.
  dlclose(handle);
  if (!backend || backend->version != kCodecBackendVersion || !backend->CreateDecoder ||
      !backend->CreateEncoder)
    return nullptr;
  *status = S_OK;
  return backend;
}

BackendLoader DefaultBackendLoader() {
  return [](HRESULT* status) { return LoadCodecBackendFrom(EngineModuleFolder(), status); };
}

const CodecBackend* BackendSlot::Get(HRESULT* status) {
  *status = S_OK;
  if (backend_) return backend_;
  backend_ = loader_ ? loader_(status) : nullptr;
  if (!backend_ && SUCCEEDED(*status)) *status = kEngineBackendMissing;
  return backend_;
}

}  // namespace velmora3::engine

// Finds and loads the codec back-end module. The engine asks for it only when a
// conversion needs a codec, so creating an engine never loads libavcodec.
#pragma once

#include <functional>
#include <string>

#include <velmora3/types.h>

#include "engine/codec_backend.h"

namespace velmora3::engine {

// The engine's own statuses (the codec back-end's decoders and encoders use
// 0x80040350-0x80040362; "no encoder" and "no decoder" are in
// codec_backend.h, one status each for both sides).
// Status of a back-end module that is missing, does not load, lacks its entry
// point or has another contract version.
inline constexpr HRESULT kEngineBackendMissing = static_cast<HRESULT>(0x80040370);

// How an engine gets its back-end: nullptr with *status set when it cannot.
using BackendLoader = std::function<const CodecBackend*(HRESULT* status)>;

// The folder that holds the code of the engine (the shared object, or the
// executable it was linked into).
std::string EngineModuleFolder();

// Loads kCodecBackendModule from `folder` (kept loaded for the process once
// loaded) and returns its table.
const CodecBackend* LoadCodecBackendFrom(const std::string& folder, HRESULT* status);

// The loader engines use: the module beside the engine's own code.
BackendLoader DefaultBackendLoader();

// The back-end one engine uses: loaded through its loader on first need, then
// kept (the module stays loaded for the process).
class BackendSlot {
 public:
  BackendSlot() : loader_(DefaultBackendLoader()) {}

  // Replaces how the back-end is found (tests hand in a fake one).
  void set_loader(BackendLoader loader) { loader_ = std::move(loader); }
  // The back-end, or nullptr with *status saying why.
  const CodecBackend* Get(HRESULT* status);

 private:
  BackendLoader loader_;
  const CodecBackend* backend_ = nullptr;
};

}  // namespace velmora3::engine

// The entry point of libvelmora3codecs.so.
#include "engine/codecs/codecs.h"

#include "platform/platform_api.h"

extern "C" V3_PLATFORM_API const velmora3::engine::CodecBackend* Velmora3CodecBackend() {
  static const velmora3::engine::CodecBackend backend{
      velmora3::engine::kCodecBackendVersion, &velmora3::engine::CreateDecoderFor,
      &velmora3::engine::CreateEncoderFor};
  return &backend;
}

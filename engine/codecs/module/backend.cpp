// The entry point of libvelmora3codecs.so.
extern "C" {
#include <libavutil/log.h>
}

#include "engine/codecs/codecs.h"

#include "platform/platform_api.h"

namespace {

velmora3::engine::CodecBackend MakeBackend() {
  // The library prints nothing: FFmpeg's own messages stay off.
  av_log_set_level(AV_LOG_QUIET);
  return {velmora3::engine::kCodecBackendVersion, &velmora3::engine::CreateDecoderFor,
          &velmora3::engine::CreateEncoderFor};
}

}  // namespace

extern "C" V3_PLATFORM_API const velmora3::engine::CodecBackend* Velmora3CodecBackend() {
  static const velmora3::engine::CodecBackend backend = MakeBackend();
  return &backend;
}

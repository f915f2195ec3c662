/*
 * Finds the real rate and channel count of a stream by letting the conversion engine decode its
 * first bytes. DecodedShape does the exchange: it sends the stored format with the bytes as one
 * array, then reads back and checks the format record. The movie and ADTS paths both go through it
 * and change their caller's figures only when it succeeds.
 */
#include "information/decoded_shape.h"

#include <algorithm>
#include <vector>

#include "platform/audio_array.h"
#include "platform/variant.h"
#include "support/numeric_clamps.h"

namespace velmora3 {

bool DecodedShape(IConversionEngine* engine, const WaveFormat& stored, const std::uint8_t* first, std::size_t size,
                  WaveFormat* decoded) {
  if (!engine || !first || size == 0) return false;
  VariantValue probe;
  probe.value.parray = NewAudioArray(stored, first, size);
  if (!probe.value.parray) return false;
  // The type is set only once the array exists, so a failed allocation never labels a null pointer
  // as an array.
  probe.value.vt = VT_ARRAY | VT_UI1;
  BSTR action = SysAllocString(u"ProbeDecoder");
  BSTR result = SysAllocString(u"ProbedFormat");
  VariantValue answer;
  // The order matters: setting the first parameter makes the engine decode, and the second one
  // reads that result. The type test comes last and guards the use of parray below.
  const bool probed = action && result && engine->SetParam(action, probe.value) == S_OK &&
                      engine->GetParam(result, &answer.value) == S_OK && answer.value.vt == (VT_ARRAY | VT_UI1);
  SysFreeString(action);
  SysFreeString(result);
  if (!probed) return false;
  ByteArrayView bytes(answer.value.parray);
  WaveFormat f;
  if (!bytes.valid() || !WaveFormat::Parse(bytes.data(), bytes.size(), f) || f.samplesPerSec == 0 || f.channels == 0)
    return false;
  *decoded = f;
  return true;
}

ComPtr<IConversionEngine> NewProbeEngine() {
  ComPtr<IConversionEngine> engine;
  if (FAILED(CoCreateInstance(CLSID_ConversionEngine, nullptr, CLSCTX_ALL, IID_IConversionEngine,
                              engine.OutVoid())))
    engine.Reset();
  return engine;
}

void ProbeMovieTrackShape(CMovFile& movie, int index, IConversionEngine* engine) {
  if (index < 0 || index >= movie.track_count() || !movie.track(index).shapeFromDecoder) return;
  ComPtr<IConversionEngine> made;
  if (!engine) {
    // The local pointer owns the new engine until the function ends. If none could be made, engine
    // stays null and DecodedShape returns false.
    made = NewProbeEngine();
    engine = made.get();
  }
  std::vector<std::uint8_t> first;
  movie.PeekFirstUnits(index, 2, &first);
  WaveFormat decoded;
  if (DecodedShape(engine, movie.track(index).format, first.data(), first.size(), &decoded))
    movie.SetDecodedShape(index, decoded.samplesPerSec, decoded.channels);
}

bool MayCarryImplicitExtension(const CAacInfo& aac) { return aac.profile() == 1 && aac.sample_rate() <= 24000; }

bool AdtsDecodedShape(IConversionEngine* engine, const CAacInfo& aac, const std::uint8_t* first, std::size_t size,
                      WaveFormat* decoded, std::uint64_t* samples) {
  if (!MayCarryImplicitExtension(aac)) return false;
  const WaveFormat stored = aac.Format();
  WaveFormat f;
  if (!DecodedShape(engine, stored, first, size, &f)) return false;
  // An unchanged shape counts as nothing found, so the caller keeps the header's figures.
  if (f.samplesPerSec == stored.samplesPerSec && f.channels == stored.channels) return false;
  const std::uint64_t per_frame =
      CAacInfo::kSamplesPerFrame * f.samplesPerSec / std::max<std::uint32_t>(stored.samplesPerSec, 1);
  *samples = static_cast<std::uint64_t>(ClampToInt64(static_cast<__int128>(aac.frame_count()) * per_frame));
  *decoded = f;
  return true;
}

void DescribeDecodedShape(const WaveFormat& decoded, std::uint64_t samples, AudioInfoRecord& r) {
  r.SampleRate = static_cast<std::int32_t>(decoded.samplesPerSec);
  r.Samples = ClampToInt64(samples);
  if (decoded.channels == r.Channels) return;
  r.Channels = decoded.channels;
  r.ChannelsMask = decoded.channels <= 2 ? 0x3 : decoded.ChannelMask();
}

}  // namespace velmora3

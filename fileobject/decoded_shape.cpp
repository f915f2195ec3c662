/*
 * Wraps the stored format and the first bytes in one byte array, gives it to the engine as a
 * parameter, reads the answer back as another and parses that into a WaveFormat.
 */
#include "fileobject/decoded_shape.h"

#include "platform/audio_array.h"
#include "platform/variant.h"

namespace velmora3 {

bool DecodedShape(IConversionEngine* engine, const WaveFormat& stored, const std::uint8_t* first, std::size_t size,
                  WaveFormat* decoded) {
  if (!engine || !first || size == 0) return false;
  VariantValue probe;
  probe.value.parray = NewAudioArray(stored, first, size);
  if (!probe.value.parray) return false;
  probe.value.vt = VT_ARRAY | VT_UI1;
  BSTR action = SysAllocString(u"ProbeDecoder");
  BSTR result = SysAllocString(u"ProbedFormat");
  VariantValue answer;
  const bool probed = action && result && engine->SetParam(action, probe.value) == S_OK &&
                      engine->GetParam(result, &answer.value) == S_OK && answer.value.vt == (VT_ARRAY | VT_UI1);
  // Both names are freed on success and failure alike; SysFreeString accepts null, so a failed
  // allocation needs no branch of its own.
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

}  // namespace velmora3

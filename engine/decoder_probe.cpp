#include "engine/decoder_probe.h"

#include <memory>
#include <vector>

#include "platform/audio_array.h"

namespace velmora3::engine {

EngineStatus ProbeDecodedFormat(BackendSlot* backend, const Params& params, const std::uint8_t* array,
                                std::size_t size, WaveFormat* decoded) {
  WaveFormat stored;
  const std::uint8_t* data = nullptr;
  std::size_t data_size = 0;
  if (!array || !SplitAudioArray(array, size, &stored, &data, &data_size))
    return Failure(E_INVALIDARG, u"The audio array is shorter than its format header.");
  if (stored.IsPcmOrFloat()) {
    *decoded = stored;
    return {};
  }
  HRESULT hr = E_FAIL;
  const CodecBackend* codecs = backend->Get(&hr);
  if (!codecs) return Failure(hr, u"The codec back-end cannot be loaded.");
  hr = E_FAIL;
  std::unique_ptr<Decoder> decoder(codecs->CreateDecoder(stored, params, &hr));
  if (!decoder) return Failure(FAILED(hr) ? hr : kEngineNoDecoder, u"No decoder reads the stored format.");
  std::vector<std::uint8_t> padded(data, data + data_size);
  padded.resize(data_size + kDecoderInputPadding, 0);
  std::vector<std::uint8_t> pcm;
  // A damaged first packet is no answer, but no failure either: the caller
  // keeps what the stored record says.
  if (FAILED(decoder->Decode(padded.data(), data_size, pcm))) return {S_FALSE, nullptr};
  // A parser holds its last frame until the next one starts.
  if (pcm.empty() && FAILED(decoder->Flush(pcm))) return {S_FALSE, nullptr};
  if (pcm.empty()) return {S_FALSE, nullptr};
  const WaveFormat out = decoder->PcmFormat();
  if (out.channels == 0 || out.samplesPerSec == 0) return {S_FALSE, nullptr};
  *decoded = out;
  return {};
}

}  // namespace velmora3::engine

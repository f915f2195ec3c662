// The decoders of the codec back-end. Each factory checks the stored record,
// opens its codec and returns nullptr with *status set when it cannot.
#pragma once

#include <memory>

#include "engine/codec_backend.h"

namespace velmora3::engine {

// Status of a stored format that no decoder here handles: the engine's own.
inline constexpr HRESULT kDecoderMissing = kEngineNoDecoder;
// Status of a codec library that would not open or decode.
inline constexpr HRESULT kDecoderFailed = static_cast<HRESULT>(0x80040361);
// Status of a stored record whose figures a decoder cannot work with (no
// channels, no block alignment, an unknown sample size).
inline constexpr HRESULT kDecoderBadFormat = static_cast<HRESULT>(0x80040362);

// Ogg Vorbis: the raw Ogg pages of the file from its first byte. The audio
// decodes through libavcodec, or with `libvorbisOnly` through libvorbis's
// own synthesis (what serves when libavcodec refuses the headers).
std::unique_ptr<Decoder> MakeVorbisDecoder(const WaveFormat& stored, HRESULT* status,
                                           bool libvorbisOnly = false);
// Ogg Opus: the raw Ogg pages of the file from its first byte, decoded at
// 48 kHz with the pre-skip and the end trimmed.
std::unique_ptr<Decoder> MakeOpusDecoder(const WaveFormat& stored, HRESULT* status);
// FLAC: the raw file from "fLaC" (frames alone are decoded too).
std::unique_ptr<Decoder> MakeFlacDecoder(const WaveFormat& stored, HRESULT* status);
// A QuickTime codec without a tag (kWaveTagQtCodec): ALAC and Opus, one
// movie sample per block, configured from the sample description the record
// carries (containers/mov_sound_format.h).
std::unique_ptr<Decoder> MakeQtCodecDecoder(const WaveFormat& stored, HRESULT* status);
// Musepack SV7 and SV8 from the stream header.
std::unique_ptr<Decoder> MakeMpcDecoder(const WaveFormat& stored, HRESULT* status);

}  // namespace velmora3::engine

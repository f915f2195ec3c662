// Sound descriptions of QuickTime-family tracks: completing the packet fields
// of a track's first sample description, turning it into the track's wave
// format, reading the MPEG-4 elementary stream descriptor ("esds") and
// building the ADTS header put in front of every AAC access unit.
#pragma once

#include <cstdint>
#include <vector>

#include "containers/mov_track.h"
#include "support/wave_format_tag.h"

namespace velmora3 {

inline constexpr std::size_t kMovMaxFormatExtra = 194;
inline constexpr std::uint32_t kAdtsHeaderSize = 7;

// The elementary stream descriptor of an "mp4a" description; zero when none.
struct MovEsds {
  std::uint32_t versionFlags = 0;
  std::uint16_t esId = 0;
  std::uint8_t esFlags = 0;
  std::uint8_t decoderConfig[5] = {};  // objectTypeIndication, stream type, 3-byte buffer size
  std::uint32_t maxBitrate = 0;
  std::uint32_t avgBitrate = 0;
  std::vector<std::uint8_t> decoderSpecific;  // the AudioSpecificConfig
};

// Completes the packet fields of the track's first description when
// samplesPerPacket is 0.
void FillPacketDefaults(MovTrack& track);
// Fills track.format and track.swapWidth from the first description.
void BuildSoundFormat(MovTrack& track);
// Whether the track's wave format (BuildSoundFormat) is of a codec whose
// frames vary in size or whose bit rate its description need not state: its
// bit rate then follows from its bytes over its media time, never from its
// frame size and rate as PCM's does.
bool HasCodedFrames(const MovTrack& track);
// Reads the "esds" in the first description's extension; a "QLCM"
// decoder-specific information renames the description's format "qclp".
MovEsds ParseEsds(MovSampleDescription& description);
// 7 bytes at destination: the ADTS header of an access unit of payload_size
// bytes of the AAC format record `format`.
void WriteAdtsHeader(const WaveFormat& format, std::uint8_t* destination, std::uint32_t payload_size);
// The "stsd" entry written for a track (format code, sound part, packet
// fields and codec atoms chosen by its wave format tag and the brand kind);
// decoder_specific is the AudioSpecificConfig of an AAC track.
std::vector<std::uint8_t> BuildSampleDescription(const MovWrittenTrack& track, int brand_kind,
                                                 const std::vector<std::uint8_t>& decoder_specific);
// The 2-byte AudioSpecificConfig that an ADTS header describes; empty when
// the bytes are no ADTS header.
// Frames per block of a block-coded wave format (MS and IMA ADPCM, GSM 6.10:
// the first two extra bytes); 0 when the format does not say.
std::uint32_t WaveBlockFrames(const WaveFormat& f);
std::vector<std::uint8_t> AdtsToAudioSpecificConfig(const std::uint8_t* header, std::size_t size);
// The ADTS sampling frequency index nearest to a rate.
unsigned AdtsFrequencyIndex(std::uint32_t rate);

}  // namespace velmora3

// The wave format records that describe each output selection of the engine:
// what heads every converted audio array and what a container stores as the
// stream's format. Pure functions of the selection's parameters; each returns
// false (leaving *out untouched) for parameters no record can carry.
#pragma once

#include <cstdint>

#include "support/wave_format.h"
#include "support/wave_format_tag.h"

namespace velmora3::engine {

// IMA ADPCM flavours of SetFormatIMAADPCM's Platform parameter.
inline constexpr long kImaPlatformQuickTime = 1;
inline constexpr long kImaPlatformMicrosoft = 2;

// A bit rate argument in kbps; values above 8000 are taken as bits per second.
long NormaliseKbps(long value);

// Integer PCM of 8, 16, 24 or 32 bits: tag 1 (no extra bytes) for one or two
// channels of 8 or 16 bits on their usual speakers (mask 0, mono 0x1 or 0x4,
// stereo 0x3); the extensible record carrying `mask` otherwise.
bool PcmRecord(long rate, long channels, long bits, std::uint32_t mask, WaveFormat* out);
bool AlawRecord(long rate, long channels, WaveFormat* out);
bool UlawRecord(long rate, long channels, WaveFormat* out);
// GSM 6.10 in Microsoft framing: 320 samples in 65-byte blocks, mono.
bool GsmRecord(long rate, WaveFormat* out);
// Blocks of 256 bytes per channel up to 11025 Hz, doubling with the rate; the
// seven standard coefficient pairs.
bool MsAdpcmRecord(long rate, long channels, WaveFormat* out);
// Microsoft flavour (tag 0x11) or the QuickTime one (tag 3017, 34-byte packets
// per channel).
bool ImaAdpcmRecord(long rate, long channels, long platform, WaveFormat* out);
bool VorbisRecord(long rate, long channels, long nominalKbps, long quality, WaveFormat* out);
// G.721 (4 bits), G.723 (3 or 5 bits) and G.726 (2 to 5 bits) ADPCM, mono.
bool G72xRecord(std::uint16_t tag, long rate, long bits, WaveFormat* out);
bool G729Record(long rate, WaveFormat* out);
bool VoxRecord(long rate, WaveFormat* out);
// MPEG-1/2 layer 2 with its MPEG1WAVEFORMAT extra bytes (22).
bool Mp2Record(long rate, long kbps, long channels, WaveFormat* out);
// MPEG layer 3 with its MPEGLAYER3WAVEFORMAT extra bytes (12).
bool Mp3Record(long rate, long kbps, long channels, WaveFormat* out);
bool MpcRecord(long rate, long channels, float quality, WaveFormat* out);
bool Ac3Record(long rate, long kbps, long channels, WaveFormat* out);
// The AAC record: tag 0xA106, 15 extra bytes (mask, 0, 0, ADTS profile, then a
// 7-byte ADTS header with frame length 0). `objectType` is 1-based (1 Main,
// 2 LC, 3 SSR, 4 LTP).
bool AacRecord(long rate, long channels, long kbps, std::uint32_t mask, long objectType,
               WaveFormat* out);
// AMR narrow band (rate up to 12000: 8000 Hz, modes 0-7) or wide band (16000 Hz,
// modes 0-8); the mode is clamped to the band's and stored as u16 extra.
bool AmrRecord(long rate, long mode, WaveFormat* out);
// The AMR mode actually used for a requested one.
long AmrMode(long rate, long mode);

// FLAC at 8 to 24 bits (the record a FLAC file's reader gives: block
// alignment 1); the byte rate is an estimate of half the PCM's.
bool FlacRecord(long rate, long channels, long bits, WaveFormat* out);

// Ogg Opus: 48 kHz whatever the input's rate (Opus decodes at 48 kHz), 1 to
// 8 channels, 6 to 512 kbps.
bool OpusRecord(long channels, long kbps, WaveFormat* out);

// The ADTS sampling-frequency index of a rate, or -1.
int AdtsRateIndex(long rate);

// The output kind that encodes records of `tag` (PCM and float: 20), 0 when no
// kind does.
long KindForTag(std::uint16_t tag);

}  // namespace velmora3::engine

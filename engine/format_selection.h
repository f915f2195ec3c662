// The selected output format: what each SetFormat call asks for, checked and
// turned into the record that describes it, and what a conversion of a given
// kind runs with. Starts as PCM, 44,100 Hz, stereo, 16 bits.
#pragma once

#include <cstdint>
#include <string>

#include <velmora3/velmora3.h>

#include "engine/codec_backend.h"
#include "engine/engine_status.h"
#include "outside/conversion_engine.h"
#include "support/wave_format.h"

namespace velmora3::engine {

// What a selection asks for: the output kind it records, the record that
// describes it, its parameters by name (for the encoder) and its speaker mask.
struct Selection {
  LONG kind = kKindPcm;
  WaveFormat record;
  Params settings;
  std::uint32_t mask = 0;
};

// The speaker mask a record carries itself (extensible PCM, the AAC record); 0
// for the others.
std::uint32_t RecordMask(const WaveFormat& f);

// The format text of a record with the speaker mask `mask`.
std::u16string FormatTextOf(const WaveFormat& f, std::uint32_t mask);

class FormatSelection {
 public:
  FormatSelection();

  const Selection& current() const { return current_; }

  // One per SetFormat call, with its parameters. A failure leaves the
  // selection as it was.
  EngineStatus Pcm(LONG rate, LONG channels, LONG bits, LONG mask);
  EngineStatus Gsm(LONG rate);
  EngineStatus MsAdpcm(LONG rate, LONG channels);
  EngineStatus ImaAdpcm(LONG rate, LONG channels, LONG platform);
  EngineStatus Alaw(LONG rate, LONG channels);
  EngineStatus Ulaw(LONG rate, LONG channels);
  EngineStatus Dsp();
  EngineStatus OggVorbis(LONG rate, LONG channels, LONG nominal, LONG min, LONG max, LONG quality);
  EngineStatus G721(LONG rate);
  EngineStatus G723(LONG rate, LONG bits);
  EngineStatus G726(LONG rate, LONG bits);
  EngineStatus G729(LONG rate);
  EngineStatus Vox(LONG rate);
  EngineStatus Mp2(LONG rate, LONG kbps, LONG channels);
  EngineStatus Mp3(LONG rate, LONG kbps, LONG channels);
  EngineStatus Mp3(IAudioFormatMP3* format);
  EngineStatus Mpc(LONG rate, LONG channels, float quality);
  EngineStatus Ac3(LONG rate, LONG kbps, LONG channels, LONG mask);
  EngineStatus Aac(IAudioFormatAAC* format);
  EngineStatus Amr(LONG rate, LONG mode);
  EngineStatus Flac(IAudioFormatFLAC* format);
  EngineStatus Opus(IAudioFormatOpus* format);
  // A format object: IAudioFormat (its record, taken as it stands), or the
  // MP3, AAC, FLAC or Opus settings objects.
  EngineStatus FromObject(IUnknown* format);

  // A parameter that refines the selection (the AAC and AC-3 masks); other
  // names change nothing.
  void TakeParam(const std::u16string& key, const VARIANT& value);

  // What a conversion of `kind` runs with: the selection itself for its own
  // kind, for kind 1 and for the kind that encodes a record taken from a
  // format object; else the kind's own defaults at the selected rate and
  // channel count. False for a kind with no selection of its own.
  bool ForKind(LONG kind, Selection* out) const;

 private:
  EngineStatus Choose(LONG kind, bool ok, WaveFormat record, Params settings, std::uint32_t mask);
  // The selection a settings object makes: its settings read by `read`, its
  // record made by `record`. `missing` and `unreadable` are the messages of a
  // null object and of one whose settings cannot be read.
  template <class Object>
  EngineStatus FromSettings(LONG kind, Object* format, bool (*read)(Object*, Params*),
                            bool (*record)(const Params&, WaveFormat*), const char16_t* missing,
                            const char16_t* unreadable);

  Selection current_;
};

}  // namespace velmora3::engine

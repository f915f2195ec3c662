// The information object's measuring functions: one per file kind, each
// opening its container or stream class for reading, filling the stream
// record from it and closing it again within the call.
#pragma once

#include <cstdint>
#include <string>

#include "containers/audio_error.h"
#include "information/audio_info_record.h"
#include "support/audio_tags.h"

struct IWmaInfoComponent;

namespace velmora3 {

// What one examination of a file works on. The measurer fills `record`; the
// kinds whose reader takes the tags in the same pass (Ogg Vorbis, FLAC,
// QuickTime) also fill `tags`. The other fields are outputs that only some
// kinds set.
struct InfoExamination {
  const std::string& path;
  bool fast_analysis;  // MPEG audio: the fast pass only
  AudioInfoRecord& record;
  AudioTags& tags;
  std::int64_t pts_start = 0;  // DVD-Audio presentation time stamps
  std::int64_t pts_end = 0;
  int type_extension = 0;      // nonzero: the kind number shown instead of the file's kind
  int type_multimedia = 1;     // 1 audio only, 2 with video
  IWmaInfoComponent* wma = nullptr;  // WMA: the held component, not owned
};

// The outcome of a measurer: the file was measured; or it was not (the call
// succeeds with a result of 0); or `error` is the failure to report.
struct Measured {
  bool ok = false;
  AudioErrorCode error = kAudioOk;
};

using InfoMeasurer = Measured (*)(InfoExamination& exam);

Measured MeasureWave(InfoExamination& exam);
Measured MeasureAiff(InfoExamination& exam);  // AIFF, AIFF-C and AU
Measured MeasureAvi(InfoExamination& exam);   // the first audio stream
Measured MeasureOgg(InfoExamination& exam);
Measured MeasureFlac(InfoExamination& exam);
Measured MeasureOpus(InfoExamination& exam);
Measured MeasureWavPack(InfoExamination& exam);
Measured MeasureMpeg(InfoExamination& exam);
Measured MeasureMusepack(InfoExamination& exam);
Measured MeasureAc3(InfoExamination& exam);
Measured MeasureAac(InfoExamination& exam);
Measured MeasureAmr(InfoExamination& exam);  // a file it cannot read is a format error
Measured MeasureDvdAudio(InfoExamination& exam);
// The first sound track; type_extension becomes 250 + the file's brand.
Measured MeasureQuickTime(InfoExamination& exam);
// Headerless raw by name: a QCELP file is measured as the file object does;
// anything else as MeasureNothing.
Measured MeasureRaw(InfoExamination& exam);
// Kinds without a reader: the record stays zero, but the file must be there.
Measured MeasureNothing(InfoExamination& exam);

}  // namespace velmora3

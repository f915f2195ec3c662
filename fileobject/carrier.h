// The carrier of the file object: the one object that stores or delivers the
// current file's data bytes. Every container object the file object owns has
// an adapter here; the file object holds a pointer to the adapter of the file
// it has open, so reading, writing, seeking and closing never ask which
// container it is.
//
// Positions and sizes count bytes of the carried data (the data chunk's
// payload, a track's read units), not file offsets, unless an adapter says
// otherwise. The adapters refer to container objects owned by the file
// object; they own nothing.
#pragma once

#include <cstdint>

#include <velmora3/velmora3.h>

#include "containers/aiff_file.h"
#include "containers/aob_file.h"
#include "containers/avi_audio_file.h"
#include "containers/qcelp_file.h"
#include "containers/raw_file.h"
#include "containers/riff_file.h"
#include "containers/tmp_file.h"
#include "fileobject/file_kind.h"
#include "information/audio_info_record.h"
#include "streams/flac_info.h"
#include "support/wave_format.h"

namespace velmora3 {

// The stream's stored bytes per second: its average bit rate, else its
// nominal one; below 1 when it has neither.
std::int64_t StoredBytesPerSecond(const AudioInfoRecord& record);

class Carrier {
 public:
  virtual ~Carrier() = default;

  virtual ContainerKind kind() const = 0;
  // True when positions and sizes count bytes of the PCM the carrier hands
  // out rather than stored bytes (the stored format is then that PCM).
  virtual bool DeliversPcm() const { return false; }

  // Data bytes from the position to the end (may be negative when a reader
  // stopped past its size; callers clamp).
  virtual std::int64_t Remaining() { return 0; }
  // The bytes the next read should ask for, given that the caller wants
  // `count`: containers that deliver whole units answer the unit's size.
  virtual std::int64_t ReadCount(std::int64_t count) { return count; }
  // Reads at most `size` bytes into `buffer`; returns the bytes read.
  virtual std::int32_t Read(void* /*buffer*/, std::int32_t /*size*/) { return 0; }
  // Stores `size` bytes of `format` data; `samples` is the frames the block
  // adds. A created container writes its header before the first block.
  // Returns an AudioErrorCode; carriers that store nothing refuse.
  virtual int Write(const std::uint8_t* data, std::int32_t size, const WaveFormat& format,
                    std::int64_t samples);
  // Moves to `position` from `origin` (kSeekData...); a refused seek keeps
  // the position.
  virtual void Seek(std::int64_t /*position*/, LONG /*origin*/) {}
  // Containers that seek by sample frame themselves: moves and sets
  // *reached to the frame reached. False when the carrier seeks by bytes.
  virtual bool SeekSample(std::int64_t /*sample*/, LONG /*origin*/, std::int64_t* /*reached*/) {
    return false;
  }
  virtual std::int64_t Position() { return 0; }
  virtual std::int64_t Size() { return 0; }
  // Completes a created file and closes; `samples` is the frames written.
  // False when the file could not be completed or closed (a full disk): it
  // is then not the file the writes asked for. Closed either way.
  virtual bool Close(std::int64_t samples) = 0;
};

// Headerless data and every stream kind read through the plain file: the
// data begins at the reader's data offset.
class RawCarrier final : public Carrier {
 public:
  explicit RawCarrier(CRawFile& file) : file_(file) {}
  ContainerKind kind() const override { return kCarrierRaw; }
  std::int64_t Remaining() override { return file_.file_size() - file_.position() - file_.data_offset(); }
  std::int32_t Read(void* buffer, std::int32_t size) override { return file_.Read(buffer, size); }
  int Write(const std::uint8_t* data, std::int32_t size, const WaveFormat& format, std::int64_t samples) override;
  void Seek(std::int64_t position, LONG origin) override { file_.Seek(position, origin); }
  std::int64_t Position() override { return file_.position(); }
  std::int64_t Size() override { return file_.file_size() - file_.data_offset(); }
  bool Close(std::int64_t) override { return file_.Close(); }

 private:
  CRawFile& file_;
};

// Containers that carry a data area of their own: the position and size
// count bytes of that area.
template <class File, ContainerKind Kind>
class DataAreaCarrier : public Carrier {
 public:
  explicit DataAreaCarrier(File& file) : file_(file) {}
  ContainerKind kind() const override { return Kind; }
  std::int64_t Remaining() override { return std::int64_t{file_.data_size()} - file_.position(); }
  std::int32_t Read(void* buffer, std::int32_t size) override { return file_.Read(buffer, size); }
  void Seek(std::int64_t position, LONG origin) override { file_.Seek(position, origin); }
  std::int64_t Position() override { return file_.position(); }
  std::int64_t Size() override { return file_.data_size(); }

 protected:
  File& file_;
};

class RiffCarrier final : public DataAreaCarrier<CRiffFile, kCarrierRiff> {
 public:
  using DataAreaCarrier::DataAreaCarrier;
  int Write(const std::uint8_t* data, std::int32_t size, const WaveFormat& format, std::int64_t samples) override;
  bool Close(std::int64_t samples) override {
    return file_.Close(samples > 0 ? static_cast<std::uint64_t>(samples) : 0);
  }
};

// AIFF, AIFF-C and AU.
class AiffCarrier final : public DataAreaCarrier<CAiffFile, kCarrierAiff> {
 public:
  using DataAreaCarrier::DataAreaCarrier;
  int Write(const std::uint8_t* data, std::int32_t size, const WaveFormat& format, std::int64_t samples) override;
  bool Close(std::int64_t) override { return file_.Close(); }
};

// The first audio stream of an AVI file (read only).
class AviCarrier final : public DataAreaCarrier<CAviAudioFile, kCarrierAvi> {
 public:
  using DataAreaCarrier::DataAreaCarrier;
  bool Close(std::int64_t) override {
    file_.Close();
    return true;
  }
};

// The format-header file (written only): position and size are file bytes.
class TmpCarrier final : public Carrier {
 public:
  explicit TmpCarrier(CTmpFile& file) : file_(file) {}
  ContainerKind kind() const override { return kCarrierTmp; }
  int Write(const std::uint8_t* data, std::int32_t size, const WaveFormat& format, std::int64_t samples) override;
  std::int64_t Position() override { return file_.position(); }
  std::int64_t Size() override { return file_.file_size(); }
  bool Close(std::int64_t) override { return file_.Close(); }

 private:
  CTmpFile& file_;
};

class QcelpCarrier final : public DataAreaCarrier<CQcelpFile, kCarrierQcelp> {
 public:
  using DataAreaCarrier::DataAreaCarrier;
  bool Close(std::int64_t) override {
    file_.Close();
    return true;
  }
};

// FLAC read as stored bytes: position and size are file bytes; the reader
// seeks by sample frame itself.
class FlacCarrier final : public Carrier {
 public:
  explicit FlacCarrier(CFlacInfo& file) : file_(file) {}
  ContainerKind kind() const override { return kCarrierFlac; }
  std::int64_t Remaining() override { return file_.file_size() - file_.position(); }
  std::int32_t Read(void* buffer, std::int32_t size) override { return file_.Read(buffer, size); }
  void Seek(std::int64_t position, LONG origin) override { file_.Seek(position, origin); }
  bool SeekSample(std::int64_t sample, LONG origin, std::int64_t* reached) override {
    *reached = file_.SeekSample(sample, origin);
    return true;
  }
  std::int64_t Position() override { return file_.position(); }
  std::int64_t Size() override { return file_.file_size(); }
  bool Close(std::int64_t) override {
    file_.Close();
    return true;
  }

 private:
  CFlacInfo& file_;
};

// DVD-Audio LPCM: the audio bytes of the packs, read or taken by the writer.
class AobCarrier final : public DataAreaCarrier<CAOBFile, kCarrierAob> {
 public:
  using DataAreaCarrier::DataAreaCarrier;
  int Write(const std::uint8_t* data, std::int32_t size, const WaveFormat& format, std::int64_t samples) override;
  bool Close(std::int64_t) override { return file_.Close(); }
};

}  // namespace velmora3

// A hybrid WavPack file read together with its correction file: libwavpack
// combines the lossy blocks of the .wv with the correction blocks of the .wvc
// into the lossless stream, which the carrier hands out as PCM (the stored
// format is then that PCM; positions and sizes are bytes of it). A hybrid
// file without its correction file is read through the raw carrier and
// decoded lossy by the engine, as every other WavPack file is.
//
// libwavpack, rather than the engine's decoder, because the engine takes one
// stream of stored bytes and FFmpeg's decoder ignores correction blocks:
// handing it a second stream would mean a byte layout that is no file's;
// libwavpack matches the two files' blocks, checks them and seeks in both.
#pragma once

#include <cstdint>
#include <string>

#include "fileobject/carrier.h"
#include "platform/file.h"
#include "support/wave_format.h"

struct WavpackContext;

namespace velmora3 {

class CWavPackCorrected {
 public:
  CWavPackCorrected() = default;
  ~CWavPackCorrected() { Close(); }
  CWavPackCorrected(const CWavPackCorrected&) = delete;
  CWavPackCorrected& operator=(const CWavPackCorrected&) = delete;

  // True when `path` (opened with `access` and `share`, platform::File's
  // encoding) is a hybrid file whose correction file `correction` opens and
  // that libwavpack decodes with it; else nothing stays open.
  bool Open(const std::string& path, const std::string& correction, int access, int share);
  void Close();

  // The PCM handed out: integer samples of the stored size (8-bit unsigned),
  // or 32-bit float; extensible with the file's mask for more than two
  // channels or more than 16 bits.
  const WaveFormat& format() const { return format_; }
  std::int64_t total_samples() const { return total_samples_; }  // frames
  std::int64_t sample_index() const { return index_; }            // the next frame read
  std::int64_t correction_size() const { return correction_size_; }  // bytes of the .wvc

  // Whole frames of PCM, at most `size` bytes; 0 at the end.
  std::int32_t Read(void* buffer, std::int32_t size);
  // Moves to frame `sample` (clamped to the stream); false when libwavpack
  // cannot, which leaves the position unknown until the next seek.
  bool SeekSample(std::int64_t sample);

 private:
  platform::File wv_;
  platform::File wvc_;
  WavpackContext* context_ = nullptr;
  WaveFormat format_;
  int bytes_per_sample_ = 0;
  std::int64_t total_samples_ = 0;
  std::int64_t index_ = 0;
  std::int64_t correction_size_ = 0;
};

class WavPackCarrier final : public Carrier {
 public:
  explicit WavPackCarrier(CWavPackCorrected& file) : file_(file) {}
  ContainerKind kind() const override { return kCarrierWavPack; }
  bool DeliversPcm() const override { return true; }
  std::int64_t Remaining() override { return Size() - Position(); }
  std::int32_t Read(void* buffer, std::int32_t size) override { return file_.Read(buffer, size); }
  void Seek(std::int64_t position, LONG origin) override;
  std::int64_t Position() override { return file_.sample_index() * file_.format().blockAlign; }
  std::int64_t Size() override { return file_.total_samples() * file_.format().blockAlign; }
  bool Close(std::int64_t) override {
    file_.Close();
    return true;
  }

 private:
  CWavPackCorrected& file_;
};

}  // namespace velmora3

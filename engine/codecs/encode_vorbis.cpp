// Ogg Vorbis encoding with libvorbisenc: managed bit rate (nominal, minimum,
// maximum) or quality-based VBR; the output is a complete Ogg stream whose
// first pages carry the three header packets.
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/codecs/encode.h"

namespace velmora3::engine {
namespace {

// Samples go through the analysis state vd_, then block vb_, then Ogg stream os_, and leave as
// pages appended to the caller's buffer. Open must succeed before Encode or Flush, since both use
// these states.
class VorbisEncoder : public Encoder {
 public:
  ~VorbisEncoder() override {
    // Release runs backwards through the setup, because the block refers to the analysis state and
    // that refers to vi_. The flags cover an Open that stopped halfway; vi_ and vc_ need none, as
    // they start out zeroed.
    if (stream_init_) ogg_stream_clear(&os_);
    if (block_init_) vorbis_block_clear(&vb_);
    if (dsp_init_) vorbis_dsp_clear(&vd_);
    vorbis_comment_clear(&vc_);
    vorbis_info_clear(&vi_);
  }

  HRESULT Open(const EncoderRequest& r) {
    vorbis_info_init(&vi_);
    vorbis_comment_init(&vc_);
    rate_ = static_cast<int>(std::clamp<long>(RequestRate(r, 44100), 8000, 192000));
    channels_ = static_cast<int>(std::clamp<long>(RequestChannels(r, 2), 1, 8));
    long quality = Setting(r, "Quality", -1);
    long nominal = RequestKbps(r, "NominalBitrate", 128);
    long minRate = RequestKbps(r, "MinBitrate", 0);
    long maxRate = RequestKbps(r, "MaxBitrate", 0);
    int rc;
    // Any quality from 0 up selects VBR and ignores the bit rate settings. Values are capped at 10
    // and scaled to the library's range, so 5 becomes 0.5.
    if (quality >= 0) {
      rc = vorbis_encode_init_vbr(&vi_, channels_, rate_, static_cast<float>(std::min<long>(quality, 10)) / 10.0f);
      nominal_kbps_ = 0;
    } else {
      long n = nominal > 0 ? nominal : -1;
      // The library takes bits per second in the order maximum, nominal, minimum, and -1 leaves a
      // value unset. With default settings the call gets -1, 128000, -1.
      rc = vorbis_encode_init(&vi_, channels_, rate_, maxRate > 0 ? maxRate * 1000 : -1, n > 0 ? n * 1000 : -1,
                              minRate > 0 ? minRate * 1000 : -1);
      nominal_kbps_ = n > 0 ? n : 0;
    }
    if (rc != 0) return kEncoderBadParameters;
    vorbis_comment_add_tag(&vc_, "ENCODER", "Velmora3");
    if (vorbis_analysis_init(&vd_, &vi_) != 0) return kEncoderFailed;
    dsp_init_ = true;
    vorbis_block_init(&vd_, &vb_);
    block_init_ = true;
    std::random_device rd;
    // The serial number identifies a logical stream within Ogg data. A random one makes a clash
    // unlikely when streams are joined, and the mask keeps it non-negative.
    ogg_stream_init(&os_, static_cast<int>(rd() & 0x7FFFFFFF));
    stream_init_ = true;

    output_ = r.output.tag == kWaveTagOggVorbis ? r.output : WaveFormat{};
    output_.tag = kWaveTagOggVorbis;
    output_.channels = static_cast<std::uint16_t>(channels_);
    output_.samplesPerSec = static_cast<std::uint32_t>(rate_);
    // The library's own nominal rate is preferred, since it is also the one estimate there is in
    // quality mode.
    long avg = vi_.bitrate_nominal > 0 ? vi_.bitrate_nominal : nominal_kbps_ * 1000;
    output_.avgBytesPerSec = static_cast<std::uint32_t>(std::max<long>(avg, 0) / 8);
    output_.blockAlign = 1;
    output_.bitsPerSample = 0;
    return S_OK;
  }

  WaveFormat InputFormat() const override {
    return WaveFormat::Pcm(static_cast<std::uint32_t>(rate_), static_cast<std::uint16_t>(channels_), 32, 0, true);
  }
  WaveFormat OutputFormat() const override { return output_; }
  std::int64_t Samples() const override { return samples_; }

  HRESULT Encode(const std::uint8_t* pcm, std::size_t size, std::vector<std::uint8_t>& out) override {
    if (size && !pcm) return E_POINTER;
    // Headers must precede audio, so they are written even when this call brings no complete
    // frame.
    WriteHeaders(out);
    pending_.insert(pending_.end(), pcm, pcm + size);
    const std::size_t frameBytes = static_cast<std::size_t>(channels_) * 4;
    std::size_t frames = pending_.size() / frameBytes;
    std::size_t done = 0;
    while (done < frames) {
      int n = static_cast<int>(std::min<std::size_t>(4096, frames - done));
      // The library owns this buffer, with one array per channel, and it has to be requested anew
      // for each piece before vorbis_analysis_wrote.
      float** buffer = vorbis_analysis_buffer(&vd_, n);
      const std::uint8_t* src = pending_.data() + done * frameBytes;
      for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < channels_; ++ch) {
          float v;
          // Input is interleaved and output is planar. With two channels, frame 3 of channel 1 is
          // read from byte (3 * 2 + 1) * 4 = 28 and stored at buffer[1][3].
          std::memcpy(&v, src + (static_cast<std::size_t>(i) * channels_ + ch) * 4, 4);
          buffer[ch][i] = v;
        }
      vorbis_analysis_wrote(&vd_, n);
      samples_ += n;
      Drain(out, false);
      done += static_cast<std::size_t>(n);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frames * frameBytes));
    return S_OK;
  }

  HRESULT Flush(std::vector<std::uint8_t>& out) override {
    if (finished_) return S_OK;
    WriteHeaders(out);
    pending_.clear();
    // A count of zero tells the library that the input has ended, so it can finish the last blocks
    // and mark the final packet. finished_ keeps this from being signalled twice.
    vorbis_analysis_wrote(&vd_, 0);
    Drain(out, true);
    finished_ = true;
    return S_OK;
  }

 private:
  // Runs once, from whichever of Encode or Flush comes first, so an empty input still yields the
  // headers. Flushing the pages makes audio start on a fresh page, as Vorbis in Ogg requires.
  void WriteHeaders(std::vector<std::uint8_t>& out) {
    if (headers_done_) return;
    ogg_packet id, comment, code;
    vorbis_analysis_headerout(&vd_, &vc_, &id, &comment, &code);
    ogg_stream_packetin(&os_, &id);
    ogg_stream_packetin(&os_, &comment);
    ogg_stream_packetin(&os_, &code);
    ogg_page page;
    // The identification header alone on the first page, as the format asks.
    while (ogg_stream_flush(&os_, &page) != 0) AppendPage(page, out);
    headers_done_ = true;
  }

  void Drain(std::vector<std::uint8_t>& out, bool end) {
    while (vorbis_analysis_blockout(&vd_, &vb_) == 1) {
      // No packet is requested here, because the bitrate manager takes the block and may hold it
      // back; finished packets come from vorbis_bitrate_flushpacket.
      vorbis_analysis(&vb_, nullptr);
      vorbis_bitrate_addblock(&vb_);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd_, &packet)) {
        ogg_stream_packetin(&os_, &packet);
        ogg_page page;
        while (ogg_stream_pageout(&os_, &page) != 0) AppendPage(page, out);
      }
    }
    // The loop above emits pages as they fill up, and the rest waits in os_ between calls. At the
    // end that remainder is forced out, however short.
    if (end) {
      ogg_page page;
      while (ogg_stream_flush(&os_, &page) != 0) AppendPage(page, out);
    }
  }

  // The page points into memory owned by the Ogg stream, so it is copied before the next call on
  // that stream can reuse it.
  static void AppendPage(const ogg_page& page, std::vector<std::uint8_t>& out) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  }

  vorbis_info vi_{};
  vorbis_comment vc_{};
  vorbis_dsp_state vd_{};
  vorbis_block vb_{};
  ogg_stream_state os_{};
  bool dsp_init_ = false, block_init_ = false, stream_init_ = false;
  bool headers_done_ = false, finished_ = false;
  int rate_ = 44100;
  int channels_ = 2;
  long nominal_kbps_ = 0;
  // Holds the bytes of a frame split between Encode calls; Flush discards what is left.
  std::vector<std::uint8_t> pending_;
  std::int64_t samples_ = 0;
  WaveFormat output_;
};

}  // namespace

std::unique_ptr<Encoder> MakeVorbisEncoder(const EncoderRequest& request, HRESULT* status) {
  return OpenEncoder<VorbisEncoder>(request, status);
}

}  // namespace velmora3::engine

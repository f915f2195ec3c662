// The raw Ogg pages of a file as they arrive, split anywhere: libogg's sync
// state fed in slices, each complete page handed on (bytes that are no page
// are skipped), and the packets of the followed logical stream handed to the
// codec. Shared by the Ogg Vorbis and Ogg Opus decoders.
#pragma once

#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <velmora3/types.h>

#include "engine/codecs/decode.h"

namespace velmora3::engine {

// The Vorbis channel order (also Opus's mapping family 1) → WAVE order, and
// the WAVE speaker mask, for 1 to 8 channels: out[c] = in[kVorbisOrder[n - 1][c]].
inline constexpr int kVorbisOrder[8][8] = {
    {0}, {0, 1}, {0, 2, 1}, {0, 1, 2, 3}, {0, 2, 1, 3, 4}, {0, 2, 1, 5, 3, 4},
    {0, 2, 1, 6, 5, 3, 4}, {0, 2, 1, 7, 5, 6, 3, 4}};
inline constexpr std::uint32_t kVorbisMask[8] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

class OggPageSync {
 public:
  OggPageSync() { ogg_sync_init(&sync_); }
  ~OggPageSync() { ogg_sync_clear(&sync_); }
  OggPageSync(const OggPageSync&) = delete;
  OggPageSync& operator=(const OggPageSync&) = delete;

  // Takes `size` bytes and calls on_page(ogg_page&) -> HRESULT for every page
  // they complete; stops at the first failure and returns it.
  template <class OnPage>
  HRESULT Feed(const std::uint8_t* data, std::size_t size, OnPage&& on_page) {
    if (size && !data) return E_POINTER;
    while (size > 0) {
      const std::size_t chunk = size < (1u << 20) ? size : (1u << 20);
      char* buf = ogg_sync_buffer(&sync_, static_cast<long>(chunk));
      if (!buf) return E_OUTOFMEMORY;
      std::memcpy(buf, data, chunk);
      ogg_sync_wrote(&sync_, static_cast<long>(chunk));
      data += chunk;
      size -= chunk;
      ogg_page page;
      for (int r; (r = ogg_sync_pageout(&sync_, &page)) != 0;) {
        if (r < 0) continue;  // bytes skipped to the next page
        const HRESULT hr = on_page(page);
        if (FAILED(hr)) return hr;
      }
    }
    return S_OK;
  }

  // Forgets a partial page (end of stream, or a seek).
  void Reset() { ogg_sync_reset(&sync_); }

 private:
  ogg_sync_state sync_;
};

// Where the decoded frames stand in the followed stream, in its granule units
// (sample frames at the codec's rate).
struct OggPosition {
  std::int64_t next = 0;  // position of the next decoded frame; -1 unknown (after a seek)
  std::int64_t end = -1;  // the stream's length once its last page is seen; -1 before
};

// The packets of one logical stream in raw Ogg pages: the first stream whose
// headers the codec takes, followed by its serial number. A first page starts
// the stream over (chained streams), unless the codec keeps to the followed
// one. Of each page, the header packets still due go to the codec first, then
// the audio packets the page completes. Each page's granule position places
// the position again (the first page after a seek through the codec, by its
// packets); the last page's gives the end.
class OggPacketSource {
 public:
  // What a decoder of one codec does with the packets of its stream.
  class Codec {
   public:
    // True once the stream's headers have opened the decoder.
    virtual bool Opened() const = 0;
    // True while the next packet is one of the stream's headers.
    virtual bool HeaderDue() const = 0;
    // A first page of another stream arrives while this one is followed: true
    // to keep to this one, false to start over on the new one (the next link
    // of a chain). `past_first_page` says whether a page after this stream's
    // first went in.
    virtual bool KeepsStream(bool past_first_page) const = 0;
    // Where the first frame that `audio` decodes to stands, when the position
    // is unknown (the first page after a seek) and the last of these packets
    // ends at `granule`; -1 when the packets do not say.
    virtual std::int64_t FirstFrameAt(std::int64_t granule, const std::vector<ogg_packet>& audio) = 0;
    // Forgets the stream's headers and decoder state: a new stream begins, or
    // the followed one turned out not to be this codec's.
    virtual void StartOver() = 0;
    // The next header packet: S_OK, S_FALSE when the stream is not this
    // codec's (it is dropped until another first page), or a failure.
    virtual HRESULT Header(ogg_packet& packet) = 0;
    // One audio packet of the stream, in order: S_OK or a failure.
    virtual HRESULT Audio(ogg_packet& packet, std::vector<std::uint8_t>& pcm) = 0;

   protected:
    ~Codec() = default;
  };

  OggPacketSource() = default;
  ~OggPacketSource() { Close(); }
  OggPacketSource(const OggPacketSource&) = delete;
  OggPacketSource& operator=(const OggPacketSource&) = delete;

  // Takes `size` bytes of pages and hands the packets they complete to `codec`;
  // stops at the first failure and returns it.
  HRESULT Feed(const std::uint8_t* data, std::size_t size, Codec& codec, std::vector<std::uint8_t>& pcm);

  // Forgets a partial page (end of input).
  void DropPartialPage() { sync_.Reset(); }

  // Forgets the partial page and packet and the position (a seek); the stream
  // stays followed.
  void Reset();

  // Stops following the stream: pages are skipped until a first page.
  void Close();

  OggPosition& position() { return position_; }

 private:
  HRESULT Page(ogg_page& page, Codec& codec, std::vector<std::uint8_t>& pcm);

  OggPageSync sync_;
  ogg_stream_state stream_;
  bool open_ = false;
  bool past_first_page_ = false;  // a page after the stream's first went in
  int serial_ = 0;
  OggPosition position_;
  std::vector<ogg_packet> audio_;  // of the current page; valid until the next page goes in
};

// A decoder of one codec in raw Ogg pages: every complete page goes to the
// source as it arrives, and a partial page at the end is not audio. The codec
// says what a seek (Reset) keeps.
class OggDecoder : public Decoder, protected OggPacketSource::Codec {
 public:
  HRESULT Decode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& pcm) override {
    return source_.Feed(data, size, *this, pcm);
  }

  HRESULT Flush(std::vector<std::uint8_t>&) override {
    source_.DropPartialPage();
    return S_OK;
  }

 protected:
  OggPacketSource source_;
};

}  // namespace velmora3::engine

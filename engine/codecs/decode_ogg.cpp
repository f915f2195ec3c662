#include "engine/codecs/decode_ogg.h"

namespace velmora3::engine {

HRESULT OggPacketSource::Feed(const std::uint8_t* data, std::size_t size, Codec& codec,
                              std::vector<std::uint8_t>& pcm) {
  return sync_.Feed(data, size, [&](ogg_page& page) { return Page(page, codec, pcm); });
}

void OggPacketSource::Reset() {
  sync_.Reset();
  if (open_) ogg_stream_reset(&stream_);
  // Bytes from elsewhere follow: a first page there starts its stream (a
  // seek to a chain link's start), however few pages of this one went in.
  past_first_page_ = true;
  position_.next = -1;
  position_.end = -1;
}

void OggPacketSource::Close() {
  if (open_) ogg_stream_clear(&stream_);
  open_ = false;
}

HRESULT OggPacketSource::Page(ogg_page& page, Codec& codec, std::vector<std::uint8_t>& pcm) {
  const int serial = ogg_page_serialno(&page);
  if (ogg_page_bos(&page)) {
    if (open_ && serial != serial_ && codec.KeepsStream(past_first_page_)) return S_OK;
    // A new stream (or the same one from its start): read its headers.
    codec.StartOver();
    Close();
    if (ogg_stream_init(&stream_, serial) != 0) return E_OUTOFMEMORY;
    open_ = true;
    past_first_page_ = false;
    serial_ = serial;
    position_ = OggPosition{};
  }
  if (!open_ || serial != serial_) return S_OK;
  if (ogg_stream_pagein(&stream_, &page) != 0) return S_OK;
  if (!ogg_page_bos(&page)) past_first_page_ = true;
  // The last page's granule position is the stream's length: what the final
  // packets decode beyond it is padding. Every page's position says where its
  // last packet ends, which places the count again after a seek.
  const std::int64_t granule = ogg_page_granulepos(&page);
  if (ogg_page_eos(&page) && granule >= 0) position_.end = granule;
  audio_.clear();
  ogg_packet packet;
  for (int r; (r = ogg_stream_packetout(&stream_, &packet)) != 0;) {
    if (r < 0) continue;  // a gap in the packets (after a seek)
    if (!codec.HeaderDue()) {
      audio_.push_back(packet);
      continue;
    }
    const HRESULT hr = codec.Header(packet);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) {
      codec.StartOver();  // not this codec's stream: wait for another
      Close();
      return S_OK;
    }
  }
  if (position_.next < 0 && granule >= 0 && !audio_.empty()) position_.next = codec.FirstFrameAt(granule, audio_);
  for (ogg_packet& p : audio_) {
    const HRESULT hr = codec.Audio(p, pcm);
    if (FAILED(hr)) return hr;
  }
  if (granule >= 0 && codec.Opened()) position_.next = granule;
  return S_OK;
}

}  // namespace velmora3::engine

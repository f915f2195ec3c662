// The raw Ogg pages of a file as they arrive, split anywhere: libogg's sync
// state fed in slices, each complete page handed to the decoder (bytes that
// are no page are skipped). Shared by the Ogg Vorbis and Ogg Opus decoders.
#pragma once

#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <velmora3/types.h>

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

}  // namespace velmora3::engine

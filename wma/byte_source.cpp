/*
 * Connects libavformat's I/O callbacks to a ByteSource. MakeIoContext passes the source as the
 * opaque pointer; the callbacks cast it back, forward the request and turn failed reads, writes
 * and seeks into AVERROR codes. FileSource hands requests on to the platform file, while
 * MemorySource keeps its own position in a fixed buffer. The source has to outlive the context
 * that points at it.
 */
#include "wma/byte_source.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace velmora3::wma {
namespace {

constexpr int kIoBufferSize = 64 * 1024;

int ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
  const std::int64_t n = static_cast<ByteSource*>(opaque)->Read(buffer, size);
  if (n < 0) return AVERROR(EIO);
  // libavformat expects AVERROR_EOF rather than 0 at the end of the data.
  return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

int WritePacket(void* opaque, std::uint8_t* data, int size) {
  const std::int64_t n = static_cast<ByteSource*>(opaque)->Write(data, size);
  return n == size ? size : AVERROR(EIO);
}

std::int64_t SeekTo(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<ByteSource*>(opaque);
  // With AVSEEK_SIZE libavformat asks for the total size, and the position must not move.
  if (whence & AVSEEK_SIZE) return source->Size();
  // The flag has to go before whence can be compared with the SEEK_ values.
  whence &= ~AVSEEK_FORCE;
  int origin = whence == SEEK_CUR ? platform::kFromCurrent
               : whence == SEEK_END ? platform::kFromEnd
                                    : platform::kFromStart;
  const std::int64_t at = source->Seek(offset, origin);
  return at < 0 ? AVERROR(EIO) : at;
}

}  // namespace

bool FileSource::Open(const std::string& path, int access) {
  return file_.Open(path, access, platform::kShareCompat, access == platform::kAccessRead);
}
std::int64_t FileSource::Read(std::uint8_t* buffer, std::int64_t size) { return file_.Read(buffer, size); }
std::int64_t FileSource::Write(const std::uint8_t* data, std::int64_t size) { return file_.Write(data, size); }
std::int64_t FileSource::Seek(std::int64_t offset, int origin) { return file_.Seek(offset, origin); }
std::int64_t FileSource::Size() { return file_.Size(); }

std::int64_t MemorySource::Read(std::uint8_t* buffer, std::int64_t size) {
  if (size < 0) return -1;
  // pos_ never exceeds size_, so the subtraction cannot wrap: 10 bytes asked at position 95 of 100
  // give 5, and at 100 give 0.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), size_ - pos_);
  if (n) std::memcpy(buffer, data_ + pos_, n);
  pos_ += n;
  return static_cast<std::int64_t>(n);
}

std::int64_t MemorySource::Seek(std::int64_t offset, int origin) {
  std::int64_t base = origin == platform::kFromCurrent ? static_cast<std::int64_t>(pos_)
                      : origin == platform::kFromEnd   ? static_cast<std::int64_t>(size_)
                                                       : 0;
  if ((offset > 0 && base > INT64_MAX - offset)) return -1;
  const std::int64_t at = base + offset;
  // Position size_ itself is allowed; a rejected seek leaves pos_ unchanged.
  if (at < 0 || at > static_cast<std::int64_t>(size_)) return -1;
  pos_ = static_cast<std::size_t>(at);
  return at;
}

AVIOContext* MakeIoContext(ByteSource* source, bool writable) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (!buffer) return nullptr;
  AVIOContext* io = avio_alloc_context(buffer, kIoBufferSize, writable ? 1 : 0, source,
                                       writable ? nullptr : &ReadPacket,
                                       writable ? &WritePacket : nullptr, &SeekTo);
  // On failure the context has not taken the buffer over, so it is freed here.
  if (!io) av_free(buffer);
  return io;
}

void FreeIoContext(AVIOContext** context) {
  if (!context || !*context) return;
  // avio_context_free leaves the buffer alone, so it is freed first, through the context because
  // libavformat may have replaced the one allocated in MakeIoContext.
  av_freep(&(*context)->buffer);
  avio_context_free(context);
}

}  // namespace velmora3::wma

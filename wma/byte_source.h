// Where the WMA reader and writer get and put their bytes: a file opened
// through the platform layer, or (for tests and fuzzing) a buffer in memory.
// libavformat reaches them through an I/O context made by MakeIoContext.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

struct AVIOContext;

namespace velmora3::wma {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes read into `buffer` (0 at the end), or -1.
  virtual std::int64_t Read(std::uint8_t* buffer, std::int64_t size) = 0;
  // Bytes written, or -1; a source that is only read fails.
  virtual std::int64_t Write(const std::uint8_t* data, std::int64_t size) = 0;
  // New position from the start, or -1.
  virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
  virtual std::int64_t Size() = 0;
};

class FileSource : public ByteSource {
 public:
  // Opens `path` (UTF-8) with a platform access mode; false when it cannot.
  bool Open(const std::string& path, int access);
  std::int64_t Read(std::uint8_t* buffer, std::int64_t size) override;
  std::int64_t Write(const std::uint8_t* data, std::int64_t size) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  std::int64_t Size() override;
  bool Flush() { return file_.Flush(); }

 private:
  platform::File file_;
};

// Reads a buffer it does not own; the buffer outlives the source.
class MemorySource : public ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::int64_t Read(std::uint8_t* buffer, std::int64_t size) override;
  std::int64_t Write(const std::uint8_t*, std::int64_t) override { return -1; }
  std::int64_t Seek(std::int64_t offset, int origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// An I/O context over `source` (not owned) for reading (`writable` false) or
// writing; nullptr when it cannot be made. Free it with FreeIoContext.
AVIOContext* MakeIoContext(ByteSource* source, bool writable);
void FreeIoContext(AVIOContext** context);

}  // namespace velmora3::wma

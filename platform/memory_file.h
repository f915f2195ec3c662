// The memory side of File, inside the platform library: the table of memory
// files and an open of one. File's functions call these when a name or an
// open File is a memory one; nothing here touches the disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace velmora3::platform {

namespace memory {
struct Node;  // one memory file: bytes, read-only attribute, share claims
}  // namespace memory

struct File::MemoryOpen {
  std::shared_ptr<memory::Node> node;
  std::int64_t position = 0;
  bool reads = false;
  bool writes = false;
  bool deny_read = false;
  bool deny_write = false;
};

namespace memory {

// Opens the memory file `name` as File::Open does a path (access and share in
// File's encodings); null when it is missing (or, for kAccessCreate, when its
// folder is), when the share rules or the read-only attribute forbid it.
std::unique_ptr<File::MemoryOpen> Open(const std::string& name, int access, bool deny_read,
                                       bool deny_write);
// Gives up the share claims of `open` (its File is closing).
void Release(File::MemoryOpen& open);

// File's byte operations on an open memory file, with File's contracts.
std::int64_t Read(File::MemoryOpen& open, void* buffer, std::int64_t size);
std::int64_t Write(File::MemoryOpen& open, const void* buffer, std::int64_t size);
std::int64_t Size(const File::MemoryOpen& open);
bool Truncate(File::MemoryOpen& open);  // at the position

bool Exists(const std::string& name);
bool IsReadOnly(const std::string& name);
bool SetReadOnly(const std::string& name, bool read_only);
bool Remove(const std::string& name);
bool Rename(const std::string& from, const std::string& to);
// A new empty file beside `beside`, opened for reading and writing with no
// sharing; its name in *name.
std::unique_ptr<File::MemoryOpen> CreateBeside(const std::string& beside, std::string* name);

}  // namespace memory
}  // namespace velmora3::platform

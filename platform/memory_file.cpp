// Memory files: one table of names, one mutex for the table and every file's
// bytes (memory files serve parsers over small inputs; a finer lock would buy
// nothing). A name is kPrefix, the folder's number, '/', and the leaf.
#include "platform/memory_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace velmora3::platform {
namespace memory {

// Keeps named byte buffers in memory and lets them be opened, shared, renamed and removed like
// files. Names live in a process-wide table and lead to nodes; an open holds its own shared
// pointer to the node plus a position, so a node taken out of the table lives on until its last
// open is gone. Folders are just registered numbers, checked when a name is created or renamed to.
// The public functions take the table's mutex themselves and it isn't recursive, so none may call
// another while holding it; the helpers taking a Table& expect it held.
struct Node {
  std::vector<std::uint8_t> bytes;
  bool read_only = false;
  int readers = 0;
  int writers = 0;
  int deny_read = 0;
  int deny_write = 0;
};

namespace {

// A NUL byte first: no path on disk can begin so.
const std::string kPrefix("\0velmora3-memory/", 17);

struct Table {
  std::mutex mutex;
  std::set<std::uint64_t> folders;
  std::map<std::string, std::shared_ptr<Node>> files;
  // Numbers only go up, so a name left over from a destroyed folder can't land in a later one.
  std::uint64_t next_folder = 1;
  // Shared by all folders, and advanced even when a candidate name turns out to be taken.
  std::uint64_t next_temp = 1;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: Files may close after exit begins
  return *table;
}

// The closing slash keeps folder 1 from matching names of folder 12 in a prefix search.
std::string FolderName(std::uint64_t id) { return kPrefix + std::to_string(id) + "/"; }

// The folder number of a well-formed memory name ("<prefix><id>/<leaf>").
bool Split(const std::string& name, std::uint64_t* id, std::string* leaf) {
  if (name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  std::size_t slash = name.find('/', kPrefix.size());
  // Refuses a missing slash, an empty number and an empty leaf.
  if (slash == std::string::npos || slash == kPrefix.size() || slash + 1 == name.size()) return false;
  std::uint64_t value = 0;
  for (std::size_t i = kPrefix.size(); i < slash; ++i) {
    char c = name[i];
    // The bound is tested before multiplying: a value that passes gives at most value * 10 + 9,
    // which still fits in 64 bits. The outputs are untouched on failure.
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  std::string rest = name.substr(slash + 1);
  if (rest.find('/') != std::string::npos || rest.find('\0') != std::string::npos) return false;
  *id = value;
  *leaf = std::move(rest);
  return true;
}

std::shared_ptr<Node> Find(Table& t, const std::string& name) {
  auto it = t.files.find(name);
  return it == t.files.end() ? nullptr : it->second;
}

// Takes a file's full name, not a folder's; the file itself need not exist.
bool FolderExists(Table& t, const std::string& name) {
  std::uint64_t id = 0;
  std::string leaf;
  return Split(name, &id, &leaf) && t.folders.count(id) != 0;
}

// Takes the claims of a new open of `node`, or refuses when an earlier open
// denies what this one does or this one denies what an earlier one does.
bool Claim(Node& node, File::MemoryOpen& open) {
  // All four conflicts are tested before any count changes, so a refusal leaves nothing to undo.
  // With one reader open, a new open that denies reading is refused, as is a new reader while an
  // earlier open denies reading.
  if ((open.reads && node.deny_read) || (open.writes && node.deny_write) ||
      (open.deny_read && node.readers) || (open.deny_write && node.writers))
    return false;
  node.readers += open.reads;
  node.writers += open.writes;
  node.deny_read += open.deny_read;
  node.deny_write += open.deny_write;
  return true;
}

}  // namespace

std::unique_ptr<File::MemoryOpen> Open(const std::string& name, int access, bool deny_read,
                                       bool deny_write) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto open = std::make_unique<File::MemoryOpen>();
  // A creating open counts as a writer only, so an earlier deny_read doesn't stop it.
  open->reads = access == kAccessRead || access == kAccessReadWrite;
  open->writes = access == kAccessReadWrite || access == kAccessCreate;
  open->deny_read = deny_read;
  open->deny_write = deny_write;
  std::shared_ptr<Node> node = Find(t, name);
  bool created = false;
  if (!node) {
    // Only kAccessCreate may make a missing file, and only in a living folder.
    if (access != kAccessCreate || !FolderExists(t, name)) return nullptr;
    node = std::make_shared<Node>();
    created = true;
  }
  if (open->writes && !created && node->read_only) return nullptr;
  if (!Claim(*node, *open)) return nullptr;
  // Emptied only after the claim succeeds, so a refused open can't wipe a file others are using.
  if (access == kAccessCreate) node->bytes.clear();
  if (created) t.files[name] = node;
  open->node = std::move(node);
  return open;
}

// Subtracts exactly what Claim added, so it must run once for each successful Open; a second call
// would take away other opens' claims. The node stays attached to `open`.
void Release(File::MemoryOpen& open) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  Node& n = *open.node;
  n.readers -= open.reads;
  n.writers -= open.writes;
  n.deny_read -= open.deny_read;
  n.deny_write -= open.deny_write;
}

std::int64_t Read(File::MemoryOpen& open, void* buffer, std::int64_t size) {
  // Every open may read, as every descriptor of a file on disk can.
  if (size < 0 || (size > 0 && !buffer)) return -1;
  if (size == 0) return 0;  // as Write: a null buffer of no bytes is never copied from
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  const auto length = static_cast<std::int64_t>(open.node->bytes.size());
  // The position can lie past the end when another open has truncated the file; that reads as end
  // of file.
  if (open.position >= length) return 0;
  // With 10 bytes and the position at 8, a request for 5 copies 2 and returns 2.
  std::int64_t n = std::min(size, length - open.position);
  std::memcpy(buffer, open.node->bytes.data() + open.position, static_cast<std::size_t>(n));
  open.position += n;
  return n;
}

std::int64_t Write(File::MemoryOpen& open, const void* buffer, std::int64_t size) {
  if (size < 0 || (size > 0 && !buffer) || !open.writes) return -1;
  if (size == 0) return 0;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::vector<std::uint8_t>& bytes = open.node->bytes;
  std::int64_t end = 0;
  // The sum is checked for overflow before it is used as a size.
  if (__builtin_add_overflow(open.position, size, &end) ||
      static_cast<std::uint64_t>(end) > bytes.max_size())
    return -1;
  // Growth fills with zeros: in a 4-byte file, writing 3 bytes at position 6 makes it 9 long, with
  // bytes 4 and 5 zero.
  if (static_cast<std::size_t>(end) > bytes.size()) bytes.resize(static_cast<std::size_t>(end));
  std::memcpy(bytes.data() + open.position, buffer, static_cast<std::size_t>(size));
  open.position = end;
  return size;
}

std::int64_t Size(const File::MemoryOpen& open) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  return static_cast<std::int64_t>(open.node->bytes.size());
}

// Also lengthens the file with zeros when the position is past the end.
bool Truncate(File::MemoryOpen& open) {
  if (!open.writes) return false;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (static_cast<std::uint64_t>(open.position) > open.node->bytes.max_size()) return false;
  open.node->bytes.resize(static_cast<std::size_t>(open.position));
  return true;
}

bool Exists(const std::string& name) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  return Find(t, name) != nullptr;
}

bool IsReadOnly(const std::string& name) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::shared_ptr<Node> node = Find(t, name);
  return node && node->read_only;
}

bool SetReadOnly(const std::string& name, bool read_only) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::shared_ptr<Node> node = Find(t, name);
  if (node) node->read_only = read_only;
  return node != nullptr;
}

// Open files keep their node and go on working without a name.
bool Remove(const std::string& name) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.files.erase(name) != 0;
}

bool Rename(const std::string& from, const std::string& to) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::shared_ptr<Node> node = Find(t, from);
  if (!node || !FolderExists(t, to)) return false;
  // Erasing before storing matters when both names are equal: the other order would delete the
  // file. A file already at `to` is replaced, while its opens keep the old bytes.
  t.files.erase(from);
  t.files[to] = std::move(node);
  return true;
}

std::unique_ptr<File::MemoryOpen> CreateBeside(const std::string& beside, std::string* name) {
  std::uint64_t id = 0;
  std::string leaf;
  if (!Split(beside, &id, &leaf)) return nullptr;
  std::string temp;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.folders.count(id)) return nullptr;
    do {
      // For leaf "a.txt" in folder 3 with next_temp at 5, the name after the prefix is
      // "3/.a.txt.5.tmp".
      temp = FolderName(id) + "." + leaf + "." + std::to_string(t.next_temp++) + ".tmp";
    } while (t.files.count(temp));
    // The empty node reserves the name and gives Open something to find, as kAccessReadWrite
    // doesn't create.
    t.files[temp] = std::make_shared<Node>();
  }
  // Called outside the block above because Open locks the same mutex. In between, the folder may
  // vanish or another open may claim the file, hence the null check.
  std::unique_ptr<File::MemoryOpen> open = Open(temp, kAccessReadWrite, true, true);
  if (!open) {
    Remove(temp);
    return nullptr;
  }
  *name = std::move(temp);
  return open;
}

}  // namespace memory

MemoryFolder::MemoryFolder() {
  memory::Table& t = memory::TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  id_ = t.next_folder++;
  t.folders.insert(id_);
}

MemoryFolder::~MemoryFolder() {
  memory::Table& t = memory::TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.folders.erase(id_);
  const std::string folder = memory::FolderName(id_);
  // Names are sorted, so the folder's files form one run starting at lower_bound.
  for (auto it = t.files.lower_bound(folder); it != t.files.end() && it->first.compare(0, folder.size(), folder) == 0;)
    it = t.files.erase(it);
}

// Returns the full name, or an empty string for a bad leaf or null data with a nonzero size. An
// existing file of that name gets a new node, so its earlier opens still see the old bytes.
std::string MemoryFolder::Add(std::string_view leaf, const void* data, std::size_t size) {
  if (leaf.empty() || leaf.find('/') != std::string_view::npos ||
      leaf.find('\0') != std::string_view::npos || (size > 0 && !data))
    return {};
  std::string name = Name(leaf);
  auto node = std::make_shared<memory::Node>();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  node->bytes.assign(bytes, bytes + size);
  memory::Table& t = memory::TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.files[name] = std::move(node);
  return name;
}

std::string MemoryFolder::Name(std::string_view leaf) const {
  return memory::FolderName(id_) + std::string(leaf);
}

// Copies the bytes under the lock, ignoring share claims and positions.
bool MemoryFolder::Contents(const std::string& name, std::vector<std::uint8_t>* bytes) {
  memory::Table& t = memory::TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::shared_ptr<memory::Node> node = memory::Find(t, name);
  if (!node || !bytes) return false;
  *bytes = node->bytes;
  return true;
}

// Tests the prefix alone; a name that passes may still be refused by Split.
bool IsMemoryName(const std::string& path) {
  return path.compare(0, memory::kPrefix.size(), memory::kPrefix) == 0;
}

}  // namespace velmora3::platform

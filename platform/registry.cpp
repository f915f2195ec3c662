// The registry file. One section per key, its values below it:
//
//   ; Velmora3 registry
//   [CLSID\{158C9D37-3E08-410A-8A12-30969721AA5C}\InprocServer32]
//   @="/usr/lib/libvelmora3.so"
//   "ThreadingModel"="Apartment"
//
// "@" is the default value. Texts are quoted; backslash escapes \\ \" and
// \xHH for control bytes. Readers take the file as it is (saves are atomic
// renames, so a reader sees the old or the new file whole); every change takes
// an exclusive lock on "<file>.lock", reads, changes and saves through a
// temporary file in the same folder.
#include "platform/registry.h"

#include "platform/file_locks.h"
#include "platform/file_rewrite.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmora3::platform {
namespace {

struct Key {
  std::string name;                                          // as written
  std::map<std::string, std::pair<std::string, std::string>> values;  // folded name -> (name, value)
};
using Tree = std::map<std::string, Key>;  // folded path -> key

std::string Fold(const std::string& s) {
  std::string f = s;
  for (char& c : f)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return f;
}

// A key path with its separators checked: no empty parts, no control bytes.
// Surrounding backslashes are dropped. "" is the root.
bool NormalizeKey(const std::string& key, std::string* out) {
  std::size_t b = key.find_first_not_of('\\');
  std::size_t e = key.find_last_not_of('\\');
  std::string k = b == std::string::npos ? std::string() : key.substr(b, e - b + 1);
  for (std::size_t i = 0; i < k.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(k[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == '\\' && i + 1 < k.size() && k[i + 1] == '\\') return false;
  }
  *out = std::move(k);
  return true;
}

std::string Quote(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string q = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      q += '\\';
      q += ch;
    } else if (c < 0x20 || c == 0x7F) {
      q += "\\x";
      q += kHex[c >> 4];
      q += kHex[c & 0xF];
    } else {
      q += ch;
    }
  }
  q += '"';
  return q;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text starting at line[*pos]; leaves *pos after the closing quote.
bool Unquote(const std::string& line, std::size_t* pos, std::string* out) {
  std::size_t i = *pos;
  if (i >= line.size() || line[i] != '"') return false;
  ++i;
  out->clear();
  while (i < line.size()) {
    char c = line[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c != '\\') {
      out->push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= line.size()) return false;
    char n = line[i + 1];
    if (n == '\\' || n == '"') {
      out->push_back(n);
      i += 2;
    } else if (n == 'x' && i + 3 < line.size() && HexDigit(line[i + 2]) >= 0 &&
               HexDigit(line[i + 3]) >= 0) {
      out->push_back(static_cast<char>(HexDigit(line[i + 2]) * 16 + HexDigit(line[i + 3])));
      i += 4;
    } else {
      return false;
    }
  }
  return false;
}

// Adds the key and every parent it lacks; returns the key.
Key& Ensure(Tree* tree, const std::string& path) {
  std::size_t at = 0;
  for (;;) {
    std::size_t sep = path.find('\\', at);
    std::string part = path.substr(0, sep);
    auto [it, added] = tree->try_emplace(Fold(part));
    if (added) it->second.name = part;
    if (sep == std::string::npos) return it->second;
    at = sep + 1;
  }
}

bool Parse(const std::string& text, Tree* tree) {
  Key* current = nullptr;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == ';' || line[b] == '#') continue;
    if (line[b] == '[') {
      std::size_t close = line.rfind(']');
      if (close == std::string::npos || close <= b) return false;
      std::string path;
      if (!NormalizeKey(line.substr(b + 1, close - b - 1), &path) || path.empty()) return false;
      current = &Ensure(tree, path);
      continue;
    }
    if (!current) return false;
    std::string name;
    std::size_t i = b;
    if (line[i] == '@') {
      ++i;
    } else if (!Unquote(line, &i, &name)) {
      return false;
    }
    if (i >= line.size() || line[i] != '=') return false;
    ++i;
    std::string value;
    if (!Unquote(line, &i, &value)) return false;
    if (line.find_first_not_of(" \t", i) != std::string::npos) return false;
    current->values[Fold(name)] = {name, value};
  }
  return true;
}

std::string Serialize(const Tree& tree) {
  std::string out = "; Velmora3 registry: keys in brackets, their values below (@ is the default value)\n";
  for (const auto& [folded, key] : tree) {
    out.append("[").append(key.name).append("]\n");
    for (const auto& [fname, nv] : key.values) {
      out.append(nv.first.empty() ? std::string("@") : Quote(nv.first));
      out.append("=").append(Quote(nv.second)).append("\n");
    }
  }
  return out;
}

// Whole-file read; a missing file is an empty registry. A file that cannot be
// read (no permission, not a regular file) fails a change, which would lose
// it, but reads as an empty registry for a lookup (`lookup`): registration is
// where its state is reported.
HRESULT Load(const std::string& path, Tree* tree, bool lookup = false, struct stat* stat_out = nullptr) {
  tree->clear();
  if (path.empty()) return S_OK;
  const HRESULT unreadable = lookup ? S_OK : REGDB_E_READREGDB;
  // Non-blocking: a pipe in its place must not hang every object creation.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? S_OK : unreadable;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unreadable;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return unreadable;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (stat_out) *stat_out = st;
  return Parse(text, tree) ? S_OK : REGDB_E_READREGDB;
}

// The registry as lookups read it: every object creation asks it, so the
// parsed file is kept and read again only when a stat of its path shows
// another file, size, modification or change time. A file modified less than
// two seconds before it was read is not kept: a change within the same tick
// of the file system's clock could leave every figure of the stat as it was.
std::shared_ptr<const Tree> LookupTree(const std::string& path, HRESULT* hr) {
  static std::mutex mutex;
  static std::string cached_path;
  static struct stat cached_stat {};
  static std::shared_ptr<const Tree> cached;
  struct stat now {};
  const bool stated = !path.empty() && ::stat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (stated && cached && cached_path == path && SameFileState(cached_stat, now)) {
      *hr = S_OK;
      return cached;
    }
  }
  auto tree = std::make_shared<Tree>();
  struct stat read {};
  *hr = Load(path, tree.get(), /*lookup=*/true, &read);
  struct timespec clock {};
  const bool settled = stated && *hr == S_OK && read.st_ino != 0 && SameFileState(read, now) &&
                       ::clock_gettime(CLOCK_REALTIME, &clock) == 0 && read.st_mtim.tv_sec + 2 < clock.tv_sec;
  std::lock_guard<std::mutex> lock(mutex);
  if (settled) {
    cached_path = path;
    cached_stat = read;
    cached = tree;
  } else {
    cached.reset();
  }
  return tree;
}

std::string Folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p for the registry's folder.
bool MakeFolders(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = Folder(folder);
  if (parent != folder && !MakeFolders(parent)) return false;
  return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

HRESULT Save(const std::string& path, const Tree& tree) {
  const std::string text = Serialize(tree);
  const auto size = static_cast<std::int64_t>(text.size());
  return ReplaceFile(path, [&](File& out) { return size == 0 || out.Write(text.data(), size) == size; })
             ? S_OK
             : REGDB_E_WRITEREGDB;
}

// One locked read-modify-write. `change` returns false when it changed nothing.
HRESULT Modify(const std::function<bool(Tree*)>& change) {
  std::string path = RegistryPath();
  if (path.empty() || !MakeFolders(Folder(path))) return REGDB_E_WRITEREGDB;
  std::string lock_path = path + ".lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (lock < 0) return REGDB_E_WRITEREGDB;
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(lock);
      return REGDB_E_WRITEREGDB;
    }
  }
  Tree tree;
  HRESULT hr = Load(path, &tree);  // a damaged file is left as it is
  if (SUCCEEDED(hr) && change(&tree)) hr = Save(path, tree);
  ::close(lock);  // releases the lock
  return hr;
}

}  // namespace

std::string RegistryPath() {
  const char* env = std::getenv("VELMORA3_REGISTRY");
  if (env && *env) return env;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/velmora3/registry";
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  if (h.empty()) {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
      h = found->pw_dir;
  }
  if (h.empty()) return std::string();
  return h + "/.config/velmora3/registry";
}

HRESULT RegCreateKey(const std::string& key) {
  std::string path;
  if (!NormalizeKey(key, &path) || path.empty()) return E_INVALIDARG;
  return Modify([&](Tree* tree) {
    if (tree->count(Fold(path))) return false;
    Ensure(tree, path);
    return true;
  });
}

HRESULT RegSetValue(const std::string& key, const std::string& name, const std::string& value) {
  return RegSetValues({{key, name, value}});
}

HRESULT RegSetValues(const std::vector<RegValue>& values) {
  std::vector<std::string> paths(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!NormalizeKey(values[i].key, &paths[i]) || paths[i].empty()) return E_INVALIDARG;
  return Modify([&](Tree* tree) {
    std::size_t keys = tree->size();
    bool changed = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
      Key& k = Ensure(tree, paths[i]);
      std::pair<std::string, std::string> entry{values[i].name, values[i].value};
      auto [it, added] = k.values.try_emplace(Fold(values[i].name), entry);
      if (!added && it->second == entry) continue;
      it->second = std::move(entry);
      changed = true;
    }
    return changed || tree->size() != keys;
  });
}

namespace {

// RegGetValue over a registry read by LookupTree with status `read`.
HRESULT GetValue(const Tree& tree, HRESULT read, const std::string& key, const std::string& name,
                 std::string* value) {
  if (!value) return E_POINTER;
  std::string path;
  if (!NormalizeKey(key, &path)) return E_INVALIDARG;
  if (FAILED(read)) return read;
  auto k = tree.find(Fold(path));
  if (k == tree.end()) return REGDB_E_KEYMISSING;
  auto v = k->second.values.find(Fold(name));
  if (v == k->second.values.end()) return REGDB_E_KEYMISSING;
  *value = v->second.second;
  return S_OK;
}

// RegKeyExists over a registry read by LookupTree with status `read`.
bool KeyExists(const Tree& tree, HRESULT read, const std::string& key) {
  std::string path;
  if (!NormalizeKey(key, &path)) return false;
  if (path.empty()) return true;
  if (FAILED(read)) return false;
  return tree.count(Fold(path)) != 0;
}

}  // namespace

HRESULT RegGetValue(const std::string& key, const std::string& name, std::string* value) {
  HRESULT read = S_OK;
  const std::shared_ptr<const Tree> tree = LookupTree(RegistryPath(), &read);
  return GetValue(*tree, read, key, name, value);
}

bool RegKeyExists(const std::string& key) {
  HRESULT read = S_OK;
  const std::shared_ptr<const Tree> tree = LookupTree(RegistryPath(), &read);
  return KeyExists(*tree, read, key);
}

HRESULT RegGetValueAndKey(const std::string& key, const std::string& name, std::string* value,
                          const std::string& other_key, bool* other_exists) {
  if (!value) return E_POINTER;
  HRESULT read = S_OK;
  const std::shared_ptr<const Tree> tree = LookupTree(RegistryPath(), &read);
  // Every object creation asks the same few questions of a kept registry:
  // their answers are kept with it, and dropped with it when it is read again.
  struct Answer {
    std::string key, name, other_key;
    HRESULT hr;
    std::string value;
    bool other_exists;
  };
  static std::mutex mutex;
  static std::shared_ptr<const Tree> answered;
  static std::vector<Answer> answers;
  constexpr std::size_t kMaxAnswers = 64;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (answered == tree) {
      for (const Answer& a : answers) {
        if (a.key != key || a.name != name || a.other_key != other_key) continue;
        if (other_exists) *other_exists = a.other_exists;
        if (SUCCEEDED(a.hr)) *value = a.value;
        return a.hr;
      }
    }
  }
  Answer a{key, name, other_key, S_OK, std::string(), KeyExists(*tree, read, other_key)};
  a.hr = GetValue(*tree, read, key, name, &a.value);
  if (other_exists) *other_exists = a.other_exists;
  if (SUCCEEDED(a.hr)) *value = a.value;
  const HRESULT hr = a.hr;
  std::lock_guard<std::mutex> lock(mutex);
  if (answered != tree || answers.size() >= kMaxAnswers) {
    answers.clear();
    answered = tree;
  }
  answers.push_back(std::move(a));
  return hr;
}

HRESULT RegDeleteTree(const std::string& key) {
  std::string path;
  if (!NormalizeKey(key, &path) || path.empty()) return E_INVALIDARG;
  std::string file = RegistryPath();
  if (file.empty() || ::access(file.c_str(), F_OK) != 0) return S_OK;  // nothing to delete
  std::string folded = Fold(path);
  return Modify([&](Tree* tree) {
    bool changed = false;
    for (auto it = tree->lower_bound(folded); it != tree->end();) {
      const std::string& k = it->first;
      if (k.compare(0, folded.size(), folded) != 0) break;
      if (k.size() == folded.size() || k[folded.size()] == '\\') {
        it = tree->erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    return changed;
  });
}

std::vector<std::string> RegSubKeys(const std::string& key) {
  std::vector<std::string> names;
  std::string path;
  if (!NormalizeKey(key, &path)) return names;
  Tree tree;
  if (FAILED(Load(RegistryPath(), &tree))) return names;
  std::string prefix = path.empty() ? std::string() : Fold(path) + "\\";
  for (auto it = tree.lower_bound(prefix); it != tree.end(); ++it) {
    const std::string& k = it->first;
    if (k.compare(0, prefix.size(), prefix) != 0) break;
    if (k.size() > prefix.size() && k.find('\\', prefix.size()) == std::string::npos)
      names.push_back(it->second.name.substr(prefix.size()));
  }
  return names;
}

}  // namespace velmora3::platform

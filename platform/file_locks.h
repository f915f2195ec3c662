// The advisory locks of files on disk, inside the platform library: the share
// bytes that File claims and the one lock that a rewrite holds, so that the
// rewrite service and File agree on them; and the test by which the library's
// caches know a file unchanged.
#pragma once

#include <cstdint>

struct stat;

namespace velmora3::platform {

// Whether two stats of a path agree in every figure that a change of the
// file's bytes, or its replacement, moves: device, inode, size, modification
// and change time.
bool SameFileState(const struct stat& a, const struct stat& b);

enum class FileOperation { kWrite, kSync, kClose, kRename };

// The errno an injected failure gives `operation` on a file on disk (see
// SetFileFaults), 0 for none. For kWrite, *size is cut to what may still be
// written; the result is ENOSPC once nothing may.
int InjectedFault(FileOperation operation, std::int64_t* size = nullptr);

// Takes the rewrite lock on `fd` (a descriptor open for writing): one writer
// per file at a time, across objects and processes, until the descriptor is
// closed. 0 on success; EWOULDBLOCK when another writer holds it; another
// errno on failure. File systems
// without locks pass (as File's share rules do).
int TakeRewriteLock(int fd);

}  // namespace velmora3::platform

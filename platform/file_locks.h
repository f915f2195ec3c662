// The advisory locks of files on disk, inside the platform library: the share
// bytes that File claims and the one lock that a rewrite holds, so that the
// rewrite service and File agree on them.
#pragma once

#include <cstdint>

namespace velmora3::platform {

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

// How the container classes are opened and sought: the access modes of every
// Open and the seek origins the file object passes through.
#pragma once

namespace velmora3 {

// Seek origins of the container classes (the file object passes the host's
// value through): from the current position, from the end of the file, from
// the first byte of the audio data.
enum SeekOrigin : int { kSeekCurrent = 1, kSeekEnd = 2, kSeekData = 3 };

// Access modes of every container Open: read an existing file, read and write
// an existing file, create (truncate) for writing.
enum ContainerAccess : int { kOpenRead = 1, kOpenReadWrite = 2, kOpenCreate = 3 };

}  // namespace velmora3

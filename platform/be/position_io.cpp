/*
 * Builds sequential Read and Write from the ReadAt and WriteAt that a subclass supplies, then
 * seeks on by the count actually moved. After an error or a zero count no Seek is made.
 */
#include "platform/be/position_io.h"

ssize_t BPositionIO::Read(void* buffer, size_t size) {
  off_t position = Position();
  if (position < 0) {
    return static_cast<ssize_t>(position);
  }
  ssize_t got = ReadAt(position, buffer, size);
  if (got > 0) {
    Seek(position + got, SEEK_SET);
  }
  return got;
}

ssize_t BPositionIO::Write(const void* buffer, size_t size) {
  off_t position = Position();
  if (position < 0) {
    return static_cast<ssize_t>(position);
  }
  ssize_t put = WriteAt(position, buffer, size);
  if (put > 0) {
    Seek(position + put, SEEK_SET);
  }
  return put;
}

status_t BPositionIO::SetSize(off_t) { return B_ERROR; }

// size is not written, so callers must check the status before using it.
status_t BPositionIO::GetSize(off_t* size) const { return B_ERROR; }

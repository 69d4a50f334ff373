// A disk that does not keep what it was given, for the tests of reading a
// copy back: loaded into zirn with LD_PRELOAD, it changes the first byte of a
// file whenever its cached pages are dropped (posix_fadvise with
// POSIX_FADV_DONTNEED), which is what a copy is read back after. The file on
// disk then differs from what was written, as on a disk that failed.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static void ChangeFirstByte(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int writable = open(path, O_RDWR | O_CLOEXEC);
  if (writable < 0) return;
  unsigned char byte = 0;
  if (pread(writable, &byte, 1, 0) == 1) {
    byte ^= 0xFF;
    if (pwrite(writable, &byte, 1, 0) == 1) fdatasync(writable);
  }
  close(writable);
}

typedef int (*Fadvise)(int, off_t, off_t, int);

static int Forward(const char* name, int fd, off_t offset, off_t length, int advice) {
  if (advice == POSIX_FADV_DONTNEED) ChangeFirstByte(fd);
  Fadvise real = (Fadvise)dlsym(RTLD_NEXT, name);
  return real != NULL ? real(fd, offset, length, advice) : 0;
}

int posix_fadvise(int fd, off_t offset, off_t length, int advice) {
  return Forward("posix_fadvise", fd, offset, length, advice);
}

int posix_fadvise64(int fd, off_t offset, off_t length, int advice) {
  return Forward("posix_fadvise64", fd, offset, length, advice);
}

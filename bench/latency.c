/* pixdim_latency.so: makes every open of a file in one directory 1 ms slower,
 * as on a file server, to show what opening images from several threads gains.
 *
 *   LD_PRELOAD=/path/pixdim_latency.so PIXDIM_LATENCY_DIR=/abs/GIFS COMMAND...
 *
 * open, open64, openat, openat64 and the fortified __open_2, __open64_2,
 * __openat_2, __openat64_2 sleep PIXDIM_LATENCY_US microseconds (default 1000)
 * before the real call when the directory that holds the named entry is
 * PIXDIM_LATENCY_DIR, whether or not the open then succeeds. The directory is
 * compared by identity (device and inode), so any path to it counts: absolute,
 * relative to the working directory, or relative to a descriptor of it given
 * to openat. The descriptor is looked at (fstat) on every call, so a
 * descriptor number reused for another directory is never taken for it; no
 * per-descriptor state is kept, and nothing is locked, so calls from several
 * threads sleep at the same time.
 *
 * Opens made inside the C library (fopen, opendir, ...) do not pass through
 * these symbols and are not slowed. With PIXDIM_LATENCY_VERBOSE set, the number
 * of slowed opens is written to standard error at exit.
 */
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE /* its inline open wrappers would clash with ours */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef int (*open2_fn)(const char*, int);
typedef int (*openat2_fn)(int, const char*, int);

static int armed;        /* PIXDIM_LATENCY_DIR named an existing directory */
static dev_t target_dev; /* its identity */
static ino_t target_ino;
static long delay_ns = 1000000;
static unsigned long delayed; /* updated atomically */

__attribute__((constructor)) static void setup(void) {
  const char* dir = getenv("PIXDIM_LATENCY_DIR");
  const char* us = getenv("PIXDIM_LATENCY_US");
  struct stat st;
  int saved = errno;
  if (us && *us) delay_ns = atol(us) * 1000L;
  if (dir && *dir && stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) {
    target_dev = st.st_dev;
    target_ino = st.st_ino;
    armed = 1;
  } else if (dir && *dir) {
    fprintf(stderr, "pixdim_latency: %s: not a directory; no open is slowed\n", dir);
  }
  errno = saved;
}

__attribute__((destructor)) static void finish(void) {
  if (getenv("PIXDIM_LATENCY_VERBOSE")) {
    fprintf(stderr, "pixdim_latency: %lu opens slowed\n",
            __atomic_load_n(&delayed, __ATOMIC_RELAXED));
  }
}

/* dlsym is thread-safe; two threads that race here store the same value. */
static void* real(void** slot, const char* name) {
  void* f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (!f) {
    f = dlsym(RTLD_NEXT, name);
    if (!f) {
      fprintf(stderr, "pixdim_latency: %s not found\n", name);
      abort();
    }
    __atomic_store_n(slot, f, __ATOMIC_RELEASE);
  }
  return f;
}

static int same_dir(const struct stat* st) {
  return S_ISDIR(st->st_mode) && st->st_dev == target_dev && st->st_ino == target_ino;
}

/* True when the entry `path` names, relative to `dirfd`, lies directly in the
 * target directory. */
static int in_target(int dirfd, const char* path) {
  if (!armed || !path || !*path) return 0;
  size_t len = strlen(path);
  while (len > 1 && path[len - 1] == '/') --len; /* "dir/" names dir itself */
  size_t cut = len;
  while (cut > 0 && path[cut - 1] != '/') --cut;
  struct stat st;
  if (cut == 0) { /* a bare name: its directory is dirfd, or the working one */
    if (dirfd == AT_FDCWD) return stat(".", &st) == 0 && same_dir(&st);
    return fstat(dirfd, &st) == 0 && same_dir(&st);
  }
  char dir[4096];
  size_t dlen = cut;
  while (dlen > 1 && path[dlen - 1] == '/') --dlen;
  if (dlen >= sizeof dir) return 0;
  memcpy(dir, path, dlen);
  dir[dlen] = '\0';
  return fstatat(path[0] == '/' ? AT_FDCWD : dirfd, dir, &st, 0) == 0 && same_dir(&st);
}

static void maybe_wait(int dirfd, const char* path) {
  int saved = errno;
  if (in_target(dirfd, path)) {
    struct timespec left = {delay_ns / 1000000000L, delay_ns % 1000000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    __atomic_add_fetch(&delayed, 1, __ATOMIC_RELAXED);
  }
  errno = saved;
}

static int needs_mode(int flags) {
#ifdef O_TMPFILE
  if ((flags & O_TMPFILE) == O_TMPFILE) return 1;
#endif
  return (flags & O_CREAT) != 0;
}

#define MODE_ARG(flags, mode)              \
  do {                                     \
    if (needs_mode(flags)) {               \
      va_list ap;                          \
      va_start(ap, flags);                 \
      mode = (mode_t)va_arg(ap, unsigned); \
      va_end(ap);                          \
    }                                      \
  } while (0)

static void *p_open, *p_open64, *p_openat, *p_openat64;
static void *p_open_2, *p_open64_2, *p_openat_2, *p_openat64_2;

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  maybe_wait(AT_FDCWD, path);
  return ((open_fn)real(&p_open, "open"))(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  maybe_wait(AT_FDCWD, path);
  return ((open_fn)real(&p_open64, "open64"))(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  maybe_wait(dirfd, path);
  return ((openat_fn)real(&p_openat, "openat"))(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  MODE_ARG(flags, mode);
  maybe_wait(dirfd, path);
  return ((openat_fn)real(&p_openat64, "openat64"))(dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  maybe_wait(AT_FDCWD, path);
  return ((open2_fn)real(&p_open_2, "__open_2"))(path, flags);
}

int __open64_2(const char* path, int flags) {
  maybe_wait(AT_FDCWD, path);
  return ((open2_fn)real(&p_open64_2, "__open64_2"))(path, flags);
}

int __openat_2(int dirfd, const char* path, int flags) {
  maybe_wait(dirfd, path);
  return ((openat2_fn)real(&p_openat_2, "__openat_2"))(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char* path, int flags) {
  maybe_wait(dirfd, path);
  return ((openat2_fn)real(&p_openat64_2, "__openat64_2"))(dirfd, path, flags);
}

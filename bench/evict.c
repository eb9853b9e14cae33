/* pixdim_evict: drops the page cache of files, and checks that it is gone.
 *
 *   pixdim_evict [-c] PATH...
 *
 * Each PATH is a file, or a directory whose regular files (not its
 * subdirectories) are all taken. Each file is opened and given
 * posix_fadvise(POSIX_FADV_DONTNEED) over its whole length; then mincore on
 * a mapping of it counts the pages still in memory. A file that still has
 * some (dirty pages are not dropped) is flushed with fdatasync and advised
 * again, once. Only the files' data is dropped: their inodes, the directories'
 * entries and blocks stay cached.
 *
 * One line goes to standard output:
 *
 *   files=N pages=P resident_files=F resident_pages=R retried=K
 *
 * R pages of F files were still in memory after all (0 and 0 when the cache
 * was dropped); K files needed the second try. With -c nothing is dropped:
 * the pages in memory are only counted. Exit status 0, or 1 when a path
 * cannot be used.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static long page;
static int count_only;
static unsigned long files, pages, resident_files, resident_pages, retried;
static unsigned char* vec;
static size_t vec_cap;

/* Pages of the open file fd (size bytes) in memory. */
static size_t resident(int fd, size_t size) {
  if (size == 0) return 0;
  size_t n = (size + (size_t)page - 1) / (size_t)page;
  if (n > vec_cap) {
    vec = realloc(vec, n);
    if (!vec) {
      perror("pixdim_evict");
      exit(1);
    }
    vec_cap = n;
  }
  void* map = mmap(NULL, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return 0;
  size_t in = 0;
  if (mincore(map, size, vec) == 0) {
    for (size_t i = 0; i < n; ++i) in += vec[i] & 1;
  }
  munmap(map, size);
  return in;
}

static int evict(int dir, const char* name, const char* shown) {
  int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(shown);
    if (fd >= 0) close(fd);
    return 1;
  }
  if (S_ISREG(st.st_mode)) {
    size_t size = (size_t)st.st_size;
    if (!count_only) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    size_t in = resident(fd, size);
    if (in && !count_only) {
      ++retried;
      fdatasync(fd);
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      in = resident(fd, size);
    }
    ++files;
    pages += (size + (size_t)page - 1) / (size_t)page;
    resident_pages += in;
    resident_files += in > 0;
  }
  close(fd);
  return 0;
}

int main(int argc, char** argv) {
  page = sysconf(_SC_PAGESIZE);
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "-c") == 0) {
    count_only = 1;
    first = 2;
  }
  if (argc <= first) {
    fprintf(stderr, "usage: pixdim_evict [-c] PATH...\n");
    return 2;
  }
  int failed = 0;
  for (int a = first; a < argc; ++a) {
    struct stat st;
    if (stat(argv[a], &st) != 0) {
      perror(argv[a]);
      failed = 1;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      failed |= evict(AT_FDCWD, argv[a], argv[a]);
      continue;
    }
    DIR* d = opendir(argv[a]);
    if (!d) {
      perror(argv[a]);
      failed = 1;
      continue;
    }
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
      if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
      if (e->d_type == DT_UNKNOWN &&
          (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))) {
        continue;
      }
      failed |= evict(dirfd(d), e->d_name, e->d_name);
    }
    closedir(d);
  }
  printf("files=%lu pages=%lu resident_files=%lu resident_pages=%lu retried=%lu\n", files, pages,
         resident_files, resident_pages, retried);
  return failed;
}

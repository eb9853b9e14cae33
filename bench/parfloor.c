/* pixdim_parfloor: the system calls pixdim makes for a run, and nothing
 * more, with N threads for the images: the parallel floor.
 *
 *   pixdim_parfloor [-j N] [-b BYTES] [-s] [-u] [-v] LIST GIFDIR
 *
 * With -j 1 (the default) everything is done by one thread in pixdim's order:
 *
 *  1. the list's directory opened (O_DIRECTORY | O_NOFOLLOW) and fstat-ed; the
 *     list and the backup looked at with fstatat; the backup not being there
 *     under its own name, the directory is listed (openat ".", getdents64)
 *     for a backup in another case;
 *  2. the directory locked: openat ".", flock(LOCK_EX | LOCK_NB);
 *  3. the list opened with openat on the held directory (O_RDWR | O_NOFOLLOW
 *     | O_NONBLOCK | O_NOCTTY), fstat-ed; the image directory opened and
 *     fstat-ed;
 *  4. the list read through in 256 KB blocks for its line ends (an LF alone
 *     is refused), then lseek back;
 *  5. the backup: a temporary file beside the list created O_EXCL, given the
 *     list's owner and mode (fchown, fchmod), the list copied into it in
 *     256 KB blocks, fsync, renameat over LIST's name cut after its first dot
 *     and "LBK", fstat, the directory fsync-ed (openat ".", fsync, close);
 *  6. the new list's temporary file created O_EXCL, fchown, fchmod;
 *  7. the image directory listed once: openat ".", getdents64 with a 32 KB
 *     buffer (as readdir does), close; the names kept, matched without
 *     regard to case;
 *  8. the backup read in 256 KB blocks; for each line whose columns 1-12 hold
 *     a name of the listing (of a regular file, a link or an entry of
 *     unknown type) and whose description (from column 35) holds no "[":
 *     openat on the image directory with the name as listed (O_RDONLY |
 *     O_NOFOLLOW | O_NONBLOCK | O_NOCTTY), fstat (the check that it is a
 *     regular file), an 11-byte read, close; the line written to the new
 *     list (with a tag for a GIF) in 256 KB blocks;
 *  9. the new list fsync-ed and closed, the list closed, fstatat of the list
 *     (the check that it is the file opened), renameat of the new list over
 *     it, the directory fsync-ed.
 *
 * With -j N (N > 1) N threads make the images' calls of step 8 (openat,
 * fstat, read, close): the main thread reads the backup, hands each block's
 * images to the threads at once and writes the lines in order as their images
 * are done. The listing (step 7) is made by one of the threads while the main
 * thread makes steps 4-6 (the two need nothing of each other); -s makes it
 * where pixdim's order puts it, on the main thread, with the threads started
 * after it. The threads are started by one of them, not by the main thread.
 * With -u each thread first gives itself a descriptor table of its own
 * (unshare(CLONE_FILES), one call more a thread), so that the images' opens
 * and closes do not all queue on the lock of the process's table; that is
 * not what pixdim does today, and shows what it would gain.
 *
 * Its output is not pixdim's (no wrapping, no tagline): only its system calls
 * count. But pixdim's list is longer, by its wrapped lines, and writing and
 * flushing more bytes costs more: with -b BYTES the lines are padded with
 * spaces, each as the list is read, so that the new list holds BYTES (the
 * size of pixdim's new list) in the same number of writes pixdim makes.
 * -v prints what it did to standard error. Exit status 0, 1 when a file
 * cannot be used, 2 for a wrong command line.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { kBlock = 256 * 1024, kListingBuffer = 32 * 1024, kDescColumn = 35, kMaxJobs = 4096 };

static const int kImageFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
static const int kTempFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

static void die(const char* what, const char* path) {
  fprintf(stderr, "pixdim_parfloor: %s: %s: %s\n", path, what, strerror(errno));
  exit(1);
}

static void futex_wait(uint32_t* word, uint32_t value) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, NULL, NULL, 0);
}

static void futex_wake(uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, NULL, NULL, 0);
}

static unsigned char fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? (unsigned char)(c + ('a' - 'A')) : c;
}

static uint64_t fold_hash(const char* s, size_t len) {
  uint64_t h = 1469598103934665603ULL;
  for (size_t i = 0; i < len; ++i) h = (h ^ fold((unsigned char)s[i])) * 1099511628211ULL;
  return h;
}

static int equal_folded(const char* a, size_t alen, const char* b, size_t blen) {
  if (alen != blen) return 0;
  for (size_t i = 0; i < alen; ++i) {
    if (fold((unsigned char)a[i]) != fold((unsigned char)b[i])) return 0;
  }
  return 1;
}

/* A directory's listing: its names one after another in an arena, as read,
 * then a table of 8-byte slots (the high half of the name's folded hash and
 * its offset in the arena; 0 is a free slot) built once the whole listing is
 * read, sized to it. Of names that fold alike the first listed is found. */
struct listing {
  char* arena; /* NUL-terminated names from offset 1 on */
  size_t arena_used, arena_cap;
  uint64_t* slots;
  size_t mask, count;
};

static void listing_append(struct listing* l, const char* name, size_t len) {
  if (!l->arena_used) l->arena_used = 1;
  if (l->arena_used + len + 1 > l->arena_cap) {
    l->arena_cap = l->arena_cap ? l->arena_cap * 2 : 1 << 20;
    if (l->arena_cap < l->arena_used + len + 1) l->arena_cap = l->arena_used + len + 1;
    l->arena = realloc(l->arena, l->arena_cap);
    if (!l->arena || l->arena_cap > UINT32_MAX) die("out of memory", "listing");
  }
  memcpy(l->arena + l->arena_used, name, len + 1);
  l->arena_used += len + 1;
  ++l->count;
}

static void listing_build(struct listing* l) {
  size_t size = 1024;
  while (size < l->count * 2) size *= 2;
  l->slots = calloc(size, sizeof *l->slots);
  if (!l->slots) die("out of memory", "listing");
  l->mask = size - 1;
  for (size_t at = 1; at < l->arena_used;) {
    size_t len = strlen(l->arena + at);
    uint64_t hash = fold_hash(l->arena + at, len);
    size_t i = (size_t)hash & l->mask;
    while (l->slots[i]) i = (i + 1) & l->mask;
    l->slots[i] = (hash & 0xFFFFFFFF00000000ULL) | at;
    at += len + 1;
  }
}

/* The listed name that folds like name[0, len), or NULL. */
static const char* listing_find(const struct listing* l, const char* name, size_t len) {
  if (!l->slots) return NULL;
  uint64_t hash = fold_hash(name, len);
  uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
  for (size_t i = (size_t)hash & l->mask; l->slots[i]; i = (i + 1) & l->mask) {
    if ((l->slots[i] & 0xFFFFFFFF00000000ULL) != tag) continue;
    const char* listed = l->arena + (l->slots[i] & 0xFFFFFFFFULL);
    if (equal_folded(listed, strlen(listed), name, len)) return listed;
  }
  return NULL;
}

struct dirent64_head {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[];
};

/* Lists `dir` as readdir does: a descriptor of its own, a 32 KB buffer.
 * Entries that are neither regular files nor links (nor of unknown type) are
 * left out: they are never opened. */
static void list_directory(int dir, const char* path, struct listing* l) {
  char* buf = malloc(kListingBuffer);
  int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || !buf) die("cannot list", path);
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buf, kListingBuffer);
    if (n < 0) die("cannot list", path);
    if (n == 0) break;
    for (long at = 0; at < n;) {
      struct dirent64_head* d = (struct dirent64_head*)(buf + at);
      at += d->reclen;
      if (d->name[0] == '.' && (!d->name[1] || (d->name[1] == '.' && !d->name[2]))) continue;
      if (d->type != DT_REG && d->type != DT_LNK && d->type != DT_UNKNOWN) continue;
      listing_append(l, d->name, strlen(d->name));
    }
  }
  close(fd);
  free(buf);
  listing_build(l);
}

static int create_temporary(int dir, const char* stem, const struct stat* like, char name[300]) {
  static unsigned counter;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned r = (unsigned)getpid() * 2654435761u ^ (unsigned)time(NULL) ^ (++counter * 40503u);
    snprintf(name, 300, ".%s.pixdim-%08x", stem, r);
    int fd = openat(dir, name, kTempFlags, 0600);
    if (fd >= 0) {
      if (fchown(fd, like->st_uid, like->st_gid) != 0) {
        (void)!fchown(fd, (uid_t)-1, like->st_gid);
      }
      if (fchmod(fd, like->st_mode & 0777) != 0) die("cannot fchmod", name);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  die("cannot create", name);
  return -1;
}

static void sync_directory(int dir, const char* path) {
  int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) die("cannot open", path);
  if (fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) die("cannot fsync", path);
  close(fd);
}

static void write_all(int fd, const char* data, size_t size, const char* path) {
  while (size) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) die("cannot write", path);
    data += n;
    size -= (size_t)n;
  }
}

/* --- The new list: lines written in 256 KB blocks. */

static char out_block[kBlock];
static size_t out_used;
static size_t out_total;  /* bytes put, padding included */
static size_t out_target; /* -b: the bytes the new list should end with */
static size_t in_total;   /* the bytes of the backup */
static size_t in_done;    /* of those, the lines emitted */
static int out_fd = -1;
static const char* out_path;

static void out_flush(void) {
  write_all(out_fd, out_block, out_used, out_path);
  out_used = 0;
}

static void out_put(const char* data, size_t size) {
  while (size) {
    if (out_used == kBlock) out_flush();
    size_t n = size < kBlock - out_used ? size : kBlock - out_used;
    memcpy(out_block + out_used, data, n);
    out_used += n;
    out_total += n;
    data += n;
    size -= n;
  }
}

static char* put_decimal(char* p, unsigned v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = digits[--n];
  return p;
}

/* With -b: spaces, until the new list holds as much of BYTES as the lines
 * emitted are of the backup. */
static void pad(void) {
  static char spaces[256];
  if (!out_target || !in_total) return;
  if (!spaces[0]) memset(spaces, ' ', sizeof spaces);
  size_t want = (size_t)((double)out_target * (double)in_done / (double)in_total);
  while (out_total < want) {
    size_t n = want - out_total < sizeof spaces ? want - out_total : sizeof spaces;
    out_put(spaces, n);
  }
}

/* Writes a line (and its CR LF when it had one), tagged when h holds a GIF's
 * first 11 bytes. */
static void emit(const char* line, size_t len, int crlf, const unsigned char* h) {
  in_done += len + (crlf ? 2 : 0);
  if (h && len >= kDescColumn - 1) {
    char tag[40], *t = tag;
    *t++ = '[';
    t = put_decimal(t, (unsigned)(h[6] | h[7] << 8));
    *t++ = 'x';
    t = put_decimal(t, (unsigned)(h[8] | h[9] << 8));
    *t++ = 'x';
    t = put_decimal(t, 2u << (h[10] & 7));
    *t++ = ']';
    *t++ = ' ';
    out_put(line, kDescColumn - 1);
    out_put(tag, (size_t)(t - tag));
    out_put(line + kDescColumn - 1, len - (kDescColumn - 1));
  } else {
    out_put(line, len);
  }
  if (crlf) out_put("\r\n", 2);
  pad();
}

/* --- The images. */

static struct listing images;
static int image_dir = -1;
static const char* image_path;

/* The listed name of the image a line names, or NULL when it is not probed. */
static const char* wanted_image(const char* line, size_t len) {
  if (len >= kDescColumn && memchr(line + kDescColumn - 1, '[', len - (kDescColumn - 1))) {
    return NULL;
  }
  size_t start = 0, end;
  while (start < len && start < 12 && line[start] == ' ') ++start;
  end = start;
  while (end < len && end < 12 && line[end] != ' ') ++end;
  if (end == start) return NULL;
  return listing_find(&images, line + start, end - start);
}

/* openat, fstat, an 11-byte read, close; 1 when the file starts like a GIF. */
static int probe(const char* name, unsigned char h[11]) {
  int fd = openat(image_dir, name, kImageFlags);
  if (fd < 0) return 0;
  struct stat st;
  ssize_t got = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = read(fd, h, 11);
  close(fd);
  return got == 11 && memcmp(h, "GIF", 3) == 0;
}

/* Milliseconds since the start, for -v (clock_gettime makes no system call). */
static struct timespec started;
static double at_listed, at_backup, at_rewritten;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)(t.tv_sec - started.tv_sec) * 1e3 + (double)(t.tv_nsec - started.tv_nsec) / 1e6;
}

/* --- With N threads. */

struct line {
  size_t at;
  uint32_t len;
  uint32_t crlf;
  int64_t image; /* index in jobs, or -1 */
};

struct job {
  const char* name;
  uint32_t done; /* futex word */
  unsigned char gif;
  unsigned char h[11];
};

static int jobs = 1;
static int overlap = 1;
static int own_table;
static struct job* work;   /* the images to probe, in the list's order */
static uint32_t published; /* work[0 .. published) may be taken */
static uint32_t finished;  /* no more will be published */
static uint32_t epoch;     /* futex word: changes with published or finished */
static uint32_t sleepers;  /* threads waiting on epoch */
static uint32_t next_job;  /* the next to take */
static uint32_t main_waits_for = UINT32_MAX;
static uint32_t listing_done; /* futex word */
static pthread_t threads[kMaxJobs];
static pthread_attr_t thread_attr;

static void* worker(void* arg);

static void start_threads(int from, int to) {
  for (int i = from; i < to; ++i) {
    if (pthread_create(&threads[i], &thread_attr, worker, (void*)(intptr_t)i) != 0) {
      die("cannot start a thread", "-j");
    }
  }
}

static void* worker(void* arg) {
  int id = (int)(intptr_t)arg;
  if (own_table && unshare(CLONE_FILES) != 0) die("cannot unshare the descriptor table", "-u");
  if (id == 0 && overlap) {
    list_directory(image_dir, image_path, &images);
    at_listed = now_ms();
    __atomic_store_n(&listing_done, 1, __ATOMIC_SEQ_CST);
    futex_wake(&listing_done);
  }
  if (id == 1) start_threads(2, jobs);
  for (;;) {
    uint32_t i = __atomic_fetch_add(&next_job, 1, __ATOMIC_RELAXED);
    for (;;) {
      __atomic_add_fetch(&sleepers, 1, __ATOMIC_SEQ_CST);
      uint32_t e = __atomic_load_n(&epoch, __ATOMIC_SEQ_CST);
      int ready = i < __atomic_load_n(&published, __ATOMIC_SEQ_CST);
      int over = !ready && __atomic_load_n(&finished, __ATOMIC_SEQ_CST);
      if (!ready && !over) futex_wait(&epoch, e);
      __atomic_sub_fetch(&sleepers, 1, __ATOMIC_SEQ_CST);
      if (over) return NULL;
      if (ready) break;
    }
    struct job* j = &work[i];
    j->gif = (unsigned char)probe(j->name, j->h);
    __atomic_store_n(&j->done, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&main_waits_for, __ATOMIC_SEQ_CST) == i) futex_wake(&j->done);
  }
}

static void publish(uint32_t count, int last) {
  __atomic_store_n(&published, count, __ATOMIC_SEQ_CST);
  if (last) __atomic_store_n(&finished, 1, __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&epoch, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&sleepers, __ATOMIC_SEQ_CST)) futex_wake(&epoch);
}

static void wait_done(struct job* j, uint32_t i) {
  if (__atomic_load_n(&j->done, __ATOMIC_ACQUIRE)) return;
  __atomic_store_n(&main_waits_for, i, __ATOMIC_SEQ_CST);
  while (!__atomic_load_n(&j->done, __ATOMIC_SEQ_CST)) futex_wait(&j->done, 0);
  __atomic_store_n(&main_waits_for, UINT32_MAX, __ATOMIC_SEQ_CST);
}

/* --- The run. */

struct counts {
  size_t lines, probed, gifs;
};

static void serial_line(const char* line, size_t len, int crlf, struct counts* c) {
  const char* name = wanted_image(line, len);
  unsigned char h[11];
  int gif = name && probe(name, h);
  c->probed += name != NULL;
  c->gifs += gif;
  ++c->lines;
  emit(line, len, crlf, gif ? h : NULL);
}

/* Step 8 with one thread: each line as it is read. */
static void rewrite_serial(int in, const char* path, struct counts* c) {
  static char block[kBlock];
  static char carry[kBlock];
  size_t carried = 0;
  for (;;) {
    ssize_t n = read(in, block, sizeof block);
    if (n < 0) die("cannot read", path);
    if (n == 0) break;
    const char *p = block, *end = block + n;
    if (carried && carry[carried - 1] == '\r' && *p == '\n') {
      /* The CR LF was cut by the end of the last block. */
      serial_line(carry, carried - 1, 1, c);
      carried = 0;
      ++p;
    }
    for (;;) {
      const char* cr = memchr(p, '\r', (size_t)(end - p));
      while (cr && cr + 1 < end && cr[1] != '\n') cr = memchr(cr + 1, '\r', (size_t)(end - cr - 1));
      if (!cr || cr + 1 == end) break;
      const char* line = p;
      size_t len = (size_t)(cr - p);
      if (carried) {
        if (carried + len > sizeof carry) die("line too long", path);
        memcpy(carry + carried, p, len);
        line = carry;
        len += carried;
        carried = 0;
      }
      serial_line(line, len, 1, c);
      p = cr + 2;
    }
    size_t rest = (size_t)(end - p);
    if (carried + rest > sizeof carry) die("line too long", path);
    memmove(carry + carried, p, rest);
    carried += rest;
  }
  if (carried) serial_line(carry, carried, 0, c);
}

/* Step 8 with N threads: the backup read whole, block by block; each
 * block's images published to the threads at once, the lines written in
 * order as their images are done. */
static void rewrite_parallel(int in, const char* path, size_t size, struct counts* c) {
  char* text = malloc(size + kBlock);
  /* At most one line in two bytes, and one image in three (a name, CR LF). */
  struct line* lines = malloc((size / 2 + 2) * sizeof *lines);
  work = calloc(size / 3 + 2, sizeof *work);
  if (!text || !lines || !work) die("out of memory", path);
  size_t have = 0, parsed = 0, nlines = 0, emitted = 0;
  uint32_t njobs = 0;
  for (;;) {
    if (have + kBlock > size + kBlock) die("the backup grew", path);
    ssize_t n = read(in, text + have, kBlock);
    if (n < 0) die("cannot read", path);
    have += (size_t)n;
    int last = n == 0;
    for (;;) {
      const char* cr = memchr(text + parsed, '\r', have - parsed);
      while (cr && cr + 1 < text + have && cr[1] != '\n') {
        cr = memchr(cr + 1, '\r', (size_t)(text + have - cr - 1));
      }
      int complete = cr && cr + 1 < text + have;
      if (!complete && !(last && parsed < have)) break;
      size_t len = complete ? (size_t)(cr - (text + parsed)) : have - parsed;
      struct line* l = &lines[nlines++];
      l->at = parsed;
      l->len = (uint32_t)len;
      l->crlf = (uint32_t)complete;
      l->image = -1;
      const char* name = wanted_image(text + parsed, len);
      if (name) {
        work[njobs].name = name;
        l->image = njobs++;
      }
      parsed += len + (complete ? 2 : 0);
    }
    publish(njobs, last);
    /* What is done already is written; the rest after the next block. */
    for (; emitted < nlines; ++emitted) {
      struct line* l = &lines[emitted];
      struct job* j = l->image >= 0 ? &work[l->image] : NULL;
      if (j && !last && !__atomic_load_n(&j->done, __ATOMIC_ACQUIRE)) break;
      if (j) wait_done(j, (uint32_t)l->image);
      emit(text + l->at, l->len, (int)l->crlf, j && j->gif ? j->h : NULL);
      c->gifs += j && j->gif;
    }
    if (last) break;
  }
  c->lines = nlines;
  c->probed = njobs;
  free(lines);
  free(text);
}

int main(int argc, char** argv) {
  clock_gettime(CLOCK_MONOTONIC, &started);
  int verbose = 0, opt;
  while ((opt = getopt(argc, argv, "j:b:suv")) != -1) {
    if (opt == 'j' && atoi(optarg) >= 1 && atoi(optarg) <= kMaxJobs) {
      jobs = atoi(optarg);
    } else if (opt == 'b' && atoll(optarg) >= 0) {
      out_target = (size_t)atoll(optarg);
    } else if (opt == 'u') {
      own_table = 1;
    } else if (opt == 's') {
      overlap = 0;
    } else if (opt == 'v') {
      verbose = 1;
    } else {
      optind = argc + 1;
      break;
    }
  }
  if (argc - optind != 2) {
    fprintf(stderr, "usage: pixdim_parfloor [-j N] [-b BYTES] [-s] [-u] [-v] LIST GIFDIR\n");
    return 2;
  }
  const char* list_path = argv[optind];
  image_path = argv[optind + 1];
  if (jobs == 1) overlap = 0;

  /* Step 1: the list's directory, the list, its backup. */
  char dir_path[4096] = ".";
  const char* list_name = list_path;
  const char* slash = strrchr(list_path, '/');
  if (slash) {
    size_t n = (size_t)(slash - list_path);
    if (n + 1 > sizeof dir_path) die("name too long", list_path);
    memcpy(dir_path, list_path, n);
    dir_path[n ? n : 1] = '\0';
    if (!n) dir_path[0] = '/';
    list_name = slash + 1;
  }
  char backup_name[300];
  const char* dot = strchr(list_name, '.');
  size_t keep = dot ? (size_t)(dot - list_name) + 1 : strlen(list_name);
  if (keep + 5 > sizeof backup_name) die("name too long", list_path);
  memcpy(backup_name, list_name, keep);
  memcpy(backup_name + keep, dot ? "LBK" : ".LBK", dot ? 4 : 5);

  int dir = openat(AT_FDCWD, dir_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) die("cannot open", dir_path);
  struct stat st, list_st;
  if (fstat(dir, &st) != 0) die("cannot fstat", dir_path);
  if (fstatat(dir, list_name, &list_st, AT_SYMLINK_NOFOLLOW) != 0) die("cannot fstatat", list_path);
  if (fstatat(dir, backup_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    struct listing here = {0};
    list_directory(dir, dir_path, &here);
    const char* found = listing_find(&here, backup_name, strlen(backup_name));
    if (found && strlen(found) < sizeof backup_name) strcpy(backup_name, found);
    free(here.arena);
    free(here.slots);
  }

  /* Step 2: the lock. */
  int lock = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) die("cannot lock", dir_path);

  /* Step 3: the list, the image directory. */
  int list = openat(dir, list_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (list < 0) die("cannot open", list_path);
  if (fstat(list, &list_st) != 0 || !S_ISREG(list_st.st_mode)) die("not a regular file", list_path);
  image_dir = openat(AT_FDCWD, image_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (image_dir < 0 || fstat(image_dir, &st) != 0) die("cannot open", image_path);

  if (overlap) {
    pthread_attr_init(&thread_attr);
    pthread_attr_setstacksize(&thread_attr, 256 * 1024);
    start_threads(0, jobs < 2 ? jobs : 2);
  }

  /* Step 4: the line ends. */
  static char block[kBlock];
  int after_cr = 0;
  for (;;) {
    ssize_t n = read(list, block, sizeof block);
    if (n < 0) die("cannot read", list_path);
    if (n == 0) break;
    for (const char* lf = memchr(block, '\n', (size_t)n); lf;
         lf = memchr(lf + 1, '\n', (size_t)(block + n - lf - 1))) {
      if (lf == block ? !after_cr : lf[-1] != '\r') {
        errno = EINVAL;
        die("lines end in LF alone", list_path);
      }
    }
    after_cr = block[n - 1] == '\r';
  }
  if (lseek(list, 0, SEEK_SET) != 0) die("cannot seek", list_path);

  /* Step 5: the backup. */
  char temp[300];
  int backup = create_temporary(dir, backup_name, &list_st, temp);
  for (;;) {
    ssize_t n = read(list, block, sizeof block);
    if (n < 0) die("cannot read", list_path);
    if (n == 0) break;
    write_all(backup, block, (size_t)n, temp);
  }
  if (fsync(backup) != 0) die("cannot fsync", temp);
  if (renameat(dir, temp, dir, backup_name) != 0) die("cannot rename", temp);
  struct stat backup_st;
  if (fstat(backup, &backup_st) != 0) die("cannot fstat", backup_name);
  sync_directory(dir, dir_path);
  if (lseek(backup, 0, SEEK_SET) != 0) die("cannot seek", backup_name);
  in_total = (size_t)backup_st.st_size;
  at_backup = now_ms();

  /* Step 6: the new list's file. */
  char new_name[300];
  out_fd = create_temporary(dir, list_name, &list_st, new_name);
  out_path = new_name;

  /* Step 7: the listing. */
  if (!overlap) {
    list_directory(image_dir, image_path, &images);
    at_listed = now_ms();
  }
  while (overlap && !__atomic_load_n(&listing_done, __ATOMIC_SEQ_CST)) futex_wait(&listing_done, 0);

  /* Step 8: the rewrite. */
  struct counts c = {0, 0, 0};
  if (jobs == 1) {
    rewrite_serial(backup, backup_name, &c);
  } else {
    if (!overlap) {
      pthread_attr_init(&thread_attr);
      pthread_attr_setstacksize(&thread_attr, 256 * 1024);
      start_threads(0, jobs < 2 ? jobs : 2);
    }
    rewrite_parallel(backup, backup_name, (size_t)backup_st.st_size, &c);
    for (int i = 0; i < jobs; ++i) pthread_join(threads[i], NULL);
  }
  out_flush();
  at_rewritten = now_ms();

  /* Step 9: the new list in place. */
  if (fsync(out_fd) != 0) die("cannot fsync", new_name);
  close(out_fd);
  close(list);
  if (fstatat(dir, list_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != list_st.st_ino ||
      st.st_dev != list_st.st_dev) {
    die("the list was replaced", list_path);
  }
  if (renameat(dir, new_name, dir, list_name) != 0) die("cannot rename", new_name);
  sync_directory(dir, dir_path);
  close(backup);
  close(lock);
  close(dir);
  close(image_dir);
  if (verbose) {
    fprintf(stderr,
            "pixdim_parfloor: %zu lines, %zu listed, %zu probed, %zu GIFs, %d thread%s%s%s\n",
            c.lines, images.count, c.probed, c.gifs, jobs, jobs == 1 ? "" : "s",
            jobs == 1 ? "" : (overlap ? ", listing beside the backup" : ", listing after it"),
            own_table && jobs > 1 ? ", a descriptor table each" : "");
    fprintf(stderr,
            "pixdim_parfloor: ms from the start: backup flushed %.1f, listing done %.1f, "
            "new list written %.1f, end %.1f\n",
            at_backup, at_listed, at_rewritten, now_ms());
  }
  return 0;
}

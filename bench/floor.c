/* pixdim_floor: the system calls a pixdim run cannot avoid, and nothing more.
 *
 *   pixdim_floor [-L] [-j J] LIST GIFDIR
 *
 * 1. reads LIST in large blocks;
 * 2. writes the backup (LIST cut after its first dot, then "LBK") in large
 *    blocks and fsyncs it;
 * 3. lists GIFDIR once with getdents64 into a set of case-folded name hashes
 *    (a name that does not match exactly can only be told missing, whatever
 *    its case, from the directory's listing; -L leaves the listing out and
 *    tries to open every name instead, to show what the listing costs);
 * 4. reads the backup back in large blocks and, for every line whose columns
 *    1-12 hold a name that is in the set and whose description (from column
 *    35) holds no "[", opens GIFDIR/name (folded to lower case: the
 *    generator's files are lower case) with one openat relative to the
 *    directory, reads 11 bytes and closes it;
 * 5. writes the new list (each line, with a tag for a GIF) in large blocks and
 *    fsyncs it.
 *
 * With -j J (J > 1) the images of each block of the backup are opened, read
 * and closed by J threads, taking the block's images in turn; the block's
 * lines are then written in order, as with one thread. Everything else is done
 * by the main thread as with -j 1 (the default), which makes the calls above
 * one after another and starts no thread.
 *
 * Its output is not pixdim's (no wrapping, no tagline, names matched by hash
 * only): only its system calls and their sizes matter. Exit status 0, or 1
 * when a list file cannot be used.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { kBlock = 256 * 1024, kDescColumn = 35 };

static char in_block[kBlock];
static char out_block[kBlock + 4096];
static size_t out_used;
static int out_fd = -1;

static void die(const char* what, const char* path) {
  fprintf(stderr, "pixdim_floor: %s: %s\n", path, what);
  exit(1);
}

static void out_flush(void) {
  size_t done = 0;
  while (done < out_used) {
    ssize_t n = write(out_fd, out_block + done, out_used - done);
    if (n <= 0) die("write failed", "new list");
    done += (size_t)n;
  }
  out_used = 0;
}

static void out_put(const char* data, size_t size) {
  if (out_used + size > kBlock) out_flush();
  memcpy(out_block + out_used, data, size);
  out_used += size;
}

/* Reads a whole file in large blocks into a growing buffer. */
static char* read_all(const char* path, size_t* size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open", path);
  size_t cap = 1 << 20, used = 0;
  char* data = malloc(cap);
  for (;;) {
    if (cap - used < kBlock) data = realloc(data, cap *= 2);
    ssize_t n = read(fd, data + used, cap - used);
    if (n < 0) die("read failed", path);
    if (n == 0) break;
    used += (size_t)n;
  }
  close(fd);
  *size = used;
  return data;
}

static void write_all_sync(const char* path, const char* data, size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) die("cannot create", path);
  for (size_t done = 0; done < size;) {
    size_t chunk = size - done < kBlock ? size - done : kBlock;
    ssize_t n = write(fd, data + done, chunk);
    if (n <= 0) die("write failed", path);
    done += (size_t)n;
  }
  if (fsync(fd) != 0) die("fsync failed", path);
  close(fd);
}

/* The folded names of the directory's entries, for telling missing names
 * apart without a system call: an open-addressing set of FNV-1a hashes. */
static unsigned long long* names;
static size_t names_mask;
static size_t names_used;
static int listing_done;

static unsigned long long fold_hash(const char* s, size_t len) {
  unsigned long long h = 1469598103934665603ULL;
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = (unsigned char)s[i];
    if (c >= 'A' && c <= 'Z') c = (unsigned char)(c + ('a' - 'A'));
    h = (h ^ c) * 1099511628211ULL;
  }
  return h | 1; /* 0 marks a free slot */
}

static void names_add(unsigned long long h) {
  if ((names_used + 1) * 2 > names_mask + 1) {
    size_t old_size = names_mask + 1;
    unsigned long long* old = names;
    names_mask = old_size * 2 - 1;
    names = calloc(names_mask + 1, sizeof *names);
    names_used = 0;
    for (size_t i = 0; i < old_size; ++i) {
      if (old[i]) names_add(old[i]);
    }
    free(old);
  }
  size_t i = (size_t)h & names_mask;
  while (names[i] && names[i] != h) i = (i + 1) & names_mask;
  if (!names[i]) {
    names[i] = h;
    ++names_used;
  }
}

static int names_has(unsigned long long h) {
  size_t i = (size_t)h & names_mask;
  while (names[i]) {
    if (names[i] == h) return 1;
    i = (i + 1) & names_mask;
  }
  return 0;
}

struct dirent64_head {
  unsigned long long ino;
  long long off;
  unsigned short reclen;
  unsigned char type;
  char name[];
};

static void list_directory(int dir) {
  static char buf[kBlock];
  names_mask = 1023;
  names = calloc(names_mask + 1, sizeof *names);
  for (;;) {
    long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct dirent64_head* d = (struct dirent64_head*)(buf + at);
      names_add(fold_hash(d->name, strlen(d->name)));
      at += d->reclen;
    }
  }
}

/* Appends the decimal digits of v. */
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

/* The name of a line that is to be probed, folded; 0 when it is not probed. */
static int wants_probe(const char* line, size_t len, char name[13]) {
  size_t nlen = 0;
  for (size_t i = 0; i < len && i < 12; ++i) {
    char c = line[i];
    if (c == ' ') {
      if (nlen) break;
      continue;
    }
    name[nlen++] = (char)(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  name[nlen] = '\0';
  return nlen > 0 &&
         (len < kDescColumn || !memchr(line + kDescColumn - 1, '[', len - (kDescColumn - 1))) &&
         (!listing_done || names_has(fold_hash(name, nlen)));
}

/* One open, one 11-byte read, one close; 1 when the file starts like a GIF. */
static int probe(int dir, const char* name, unsigned char h[11]) {
  int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t got = read(fd, h, 11);
  close(fd);
  return got == 11 && memcmp(h, "GIF", 3) == 0;
}

/* Writes a line, tagged when h holds a GIF's first 11 bytes. */
static void emit(const char* line, size_t len, const unsigned char* h) {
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
  out_put("\r\n", 2);
}

/* One line of the backup (without its CR LF), with one thread. */
static void rewrite_line(int dir, const char* line, size_t len) {
  char name[13];
  unsigned char h[11];
  int gif = wants_probe(line, len, name) && probe(dir, name, h);
  emit(line, len, gif ? h : NULL);
}

/* With J threads: the lines of one block, probed by the workers, then written
 * in order by the main thread. A line points into the block (or the carry
 * buffer), which stays untouched until the batch is written. */
struct job {
  const char* line;
  size_t len;
  char name[13];
  unsigned char wanted;
  unsigned char gif;
  unsigned char h[11];
};

static struct job* batch;
static size_t batch_used, batch_cap;
static int batch_dir;
static size_t batch_next; /* next job to take, atomically */
static int workers_quit;
static pthread_barrier_t batch_start, batch_done;

static void* worker(void* unused) {
  (void)unused;
  for (;;) {
    pthread_barrier_wait(&batch_start);
    if (workers_quit) return NULL;
    for (;;) {
      size_t i = __atomic_fetch_add(&batch_next, 1, __ATOMIC_RELAXED);
      if (i >= batch_used) break;
      struct job* j = &batch[i];
      if (j->wanted) j->gif = (unsigned char)probe(batch_dir, j->name, j->h);
    }
    pthread_barrier_wait(&batch_done);
  }
}

static void batch_add(const char* line, size_t len) {
  if (batch_used == batch_cap) {
    batch_cap = batch_cap ? batch_cap * 2 : 4096;
    batch = realloc(batch, batch_cap * sizeof *batch);
    if (!batch) die("out of memory", "batch");
  }
  struct job* j = &batch[batch_used++];
  j->line = line;
  j->len = len;
  j->wanted = (unsigned char)wants_probe(line, len, j->name);
  j->gif = 0;
}

static void batch_flush(void) {
  int any = 0;
  for (size_t i = 0; i < batch_used && !any; ++i) any = batch[i].wanted;
  if (any) {
    batch_next = 0;
    pthread_barrier_wait(&batch_start);
    pthread_barrier_wait(&batch_done);
  }
  for (size_t i = 0; i < batch_used; ++i) {
    emit(batch[i].line, batch[i].len, batch[i].gif ? batch[i].h : NULL);
  }
  batch_used = 0;
}

static int jobs = 1;

static void line_out(int dir, const char* line, size_t len) {
  if (jobs == 1)
    rewrite_line(dir, line, len);
  else
    batch_add(line, len);
}

int main(int argc, char** argv) {
  int listing = 1;
  int opt;
  while ((opt = getopt(argc, argv, "Lj:")) != -1) {
    if (opt == 'L') {
      listing = 0;
    } else if (opt == 'j' && atoi(optarg) >= 1 && atoi(optarg) <= 1024) {
      jobs = atoi(optarg);
    } else {
      optind = argc + 1;
      break;
    }
  }
  int arg = optind;
  if (argc - arg != 2) {
    fprintf(stderr, "usage: pixdim_floor [-L] [-j J] LIST GIFDIR\n");
    return 2;
  }
  const char* list = argv[arg];
  const char* gifdir = argv[arg + 1];

  char backup[4096];
  const char* dot = strchr(list, '.');
  size_t keep = dot ? (size_t)(dot - list) + 1 : 0;
  if (keep + 4 > sizeof backup) die("name too long", list);
  memcpy(backup, list, keep);
  memcpy(backup + keep, "LBK", 4);

  size_t size = 0;
  char* text = read_all(list, &size);
  write_all_sync(backup, text, size);
  free(text);

  int dir = open(gifdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) die("cannot open", gifdir);
  if (listing) {
    list_directory(dir);
    listing_done = 1;
  }

  pthread_t* threads = NULL;
  if (jobs > 1) {
    batch_dir = dir;
    threads = calloc((size_t)jobs, sizeof *threads);
    pthread_barrier_init(&batch_start, NULL, (unsigned)jobs + 1);
    pthread_barrier_init(&batch_done, NULL, (unsigned)jobs + 1);
    for (int i = 0; i < jobs; ++i) {
      if (pthread_create(&threads[i], NULL, worker, NULL) != 0) die("cannot start a thread", "-j");
    }
  }

  int in = open(backup, O_RDONLY | O_CLOEXEC);
  if (in < 0) die("cannot open", backup);
  out_fd = open(list, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out_fd < 0) die("cannot create", list);

  /* Lines are split at CR LF; a line cut by the end of a block is carried. */
  static char carry[kBlock];
  size_t carried = 0;
  int lf_due = 0; /* the block ended with a CR; an LF may start the next */
  for (;;) {
    ssize_t n = read(in, in_block, sizeof in_block);
    if (n < 0) die("read failed", backup);
    if (n == 0) break;
    const char *p = in_block, *end = in_block + n;
    if (lf_due && *p == '\n') ++p;
    lf_due = 0;
    for (;;) {
      const char* cr = memchr(p, '\r', (size_t)(end - p));
      if (!cr) break;
      if (carried) {
        memcpy(carry + carried, p, (size_t)(cr - p));
        line_out(dir, carry, carried + (size_t)(cr - p));
        carried = 0;
      } else {
        line_out(dir, p, (size_t)(cr - p));
      }
      p = cr + 1;
      if (p == end)
        lf_due = 1;
      else if (*p == '\n')
        ++p;
    }
    if (jobs > 1) batch_flush(); /* before the carry buffer is reused */
    if (p < end) {
      size_t rest = (size_t)(end - p);
      if (carried + rest > sizeof carry) rest = sizeof carry - carried;
      memcpy(carry + carried, p, rest);
      carried += rest;
    }
  }
  if (carried) line_out(dir, carry, carried);
  if (jobs > 1) {
    batch_flush();
    workers_quit = 1;
    pthread_barrier_wait(&batch_start);
    for (int i = 0; i < jobs; ++i) pthread_join(threads[i], NULL);
    free(threads);
  }
  close(in);
  out_flush();
  if (fsync(out_fd) != 0) die("fsync failed", list);
  close(out_fd);
  close(dir);
  return 0;
}

/* pixdim_floor: the system calls a pixdim run cannot avoid, and nothing more.
 *
 *   pixdim_floor [-L] LIST GIFDIR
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
 * Its output is not pixdim's (no wrapping, no tagline, names matched by hash
 * only): only its system calls and their sizes matter. Exit status 0, or 1
 * when a list file cannot be used.
 */
#define _GNU_SOURCE
#include <fcntl.h>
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

static void die(const char *what, const char *path) {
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

static void out_put(const char *data, size_t size) {
  if (out_used + size > kBlock) out_flush();
  memcpy(out_block + out_used, data, size);
  out_used += size;
}

/* Reads a whole file in large blocks into a growing buffer. */
static char *read_all(const char *path, size_t *size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open", path);
  size_t cap = 1 << 20, used = 0;
  char *data = malloc(cap);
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

static void write_all_sync(const char *path, const char *data, size_t size) {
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
static unsigned long long *names;
static size_t names_mask;
static size_t names_used;
static int listing_done;

static unsigned long long fold_hash(const char *s, size_t len) {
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
    unsigned long long *old = names;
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
      struct dirent64_head *d = (struct dirent64_head *)(buf + at);
      names_add(fold_hash(d->name, strlen(d->name)));
      at += d->reclen;
    }
  }
}

/* Appends the decimal digits of v. */
static char *put_decimal(char *p, unsigned v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = digits[--n];
  return p;
}

/* One line of the backup (without its CR LF). */
static void rewrite_line(int dir, const char *line, size_t len) {
  char name[13];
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
  int probe = nlen > 0 &&
              (len < kDescColumn || !memchr(line + kDescColumn - 1, '[', len - (kDescColumn - 1))) &&
              (!listing_done || names_has(fold_hash(name, nlen)));
  if (probe) {
    unsigned char h[11];
    int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t got = read(fd, h, sizeof h);
      close(fd);
      if (got == 11 && memcmp(h, "GIF", 3) == 0 && len >= kDescColumn - 1) {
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
        out_put("\r\n", 2);
        return;
      }
    }
  }
  out_put(line, len);
  out_put("\r\n", 2);
}

int main(int argc, char **argv) {
  int listing = 1;
  int arg = 1;
  if (arg < argc && strcmp(argv[arg], "-L") == 0) {
    listing = 0;
    ++arg;
  }
  if (argc - arg != 2) {
    fprintf(stderr, "usage: pixdim_floor [-L] LIST GIFDIR\n");
    return 2;
  }
  const char *list = argv[arg];
  const char *gifdir = argv[arg + 1];

  char backup[4096];
  const char *dot = strchr(list, '.');
  size_t keep = dot ? (size_t)(dot - list) + 1 : 0;
  if (keep + 4 > sizeof backup) die("name too long", list);
  memcpy(backup, list, keep);
  memcpy(backup + keep, "LBK", 4);

  size_t size = 0;
  char *text = read_all(list, &size);
  write_all_sync(backup, text, size);
  free(text);

  int dir = open(gifdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) die("cannot open", gifdir);
  if (listing) {
    list_directory(dir);
    listing_done = 1;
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
      const char *cr = memchr(p, '\r', (size_t)(end - p));
      if (!cr) break;
      if (carried) {
        memcpy(carry + carried, p, (size_t)(cr - p));
        rewrite_line(dir, carry, carried + (size_t)(cr - p));
        carried = 0;
      } else {
        rewrite_line(dir, p, (size_t)(cr - p));
      }
      p = cr + 1;
      if (p == end) lf_due = 1;
      else if (*p == '\n') ++p;
    }
    if (p < end) {
      size_t rest = (size_t)(end - p);
      if (carried + rest > sizeof carry) rest = sizeof carry - carried;
      memcpy(carry + carried, p, rest);
      carried += rest;
    }
  }
  if (carried) rewrite_line(dir, carry, carried);
  close(in);
  out_flush();
  if (fsync(out_fd) != 0) die("fsync failed", list);
  close(out_fd);
  close(dir);
  return 0;
}

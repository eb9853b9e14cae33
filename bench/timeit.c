/* pixdim_timeit: runs one command and prints its wall time and resources.
 *
 *   pixdim_timeit [-C DIR] [-o FILE] [-t SECONDS] -- COMMAND [ARG...]
 *
 * The command runs in DIR (default: here) with standard input from /dev/null
 * and standard output to FILE (default /dev/null); standard error is kept.
 * One line goes to standard output:
 *
 *   wall=SECONDS user=SECONDS sys=SECONDS maxrss_kb=KB status=N
 *
 * wall is measured from just before fork to the return of wait4; user, sys and
 * maxrss are the child's own (getrusage of the waited-for child via wait4).
 * The exit status is the command's (or 125 when it could not be run). With -t,
 * a command still running after SECONDS is killed (SIGKILL) and the status is
 * 124, as with timeout(1); wall is then the time until it was reaped.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t timed_out;
static pid_t child;

static void on_alarm(int sig) {
  (void)sig;
  timed_out = 1;
  kill(child, SIGKILL);
}

static double seconds(struct timeval tv) { return (double)tv.tv_sec + (double)tv.tv_usec / 1e6; }

int main(int argc, char** argv) {
  const char* dir = NULL;
  const char* out = "/dev/null";
  unsigned limit = 0;
  int i = 1;
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (strcmp(argv[i], "-C") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
      limit = (unsigned)atoi(argv[++i]);
    } else {
      break;
    }
  }
  if (i >= argc) {
    fprintf(stderr, "usage: pixdim_timeit [-C DIR] [-o FILE] [-t SECONDS] -- COMMAND [ARG...]\n");
    return 125;
  }

  struct timespec start, stop;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    perror("pixdim_timeit: fork");
    return 125;
  }
  if (pid == 0) {
    if (dir && chdir(dir) != 0) {
      perror("pixdim_timeit: chdir");
      _exit(125);
    }
    int in = open("/dev/null", O_RDONLY);
    int o = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || o < 0) {
      perror("pixdim_timeit: redirect");
      _exit(125);
    }
    dup2(in, 0);
    dup2(o, 1);
    close(in);
    close(o);
    execvp(argv[i], argv + i);
    perror("pixdim_timeit: exec");
    _exit(125);
  }
  child = pid;
  if (limit) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, NULL);
    alarm(limit);
  }
  int status = 0;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno == EINTR) continue;
    perror("pixdim_timeit: wait4");
    return 125;
  }
  alarm(0);
  clock_gettime(CLOCK_MONOTONIC, &stop);
  double wall = (double)(stop.tv_sec - start.tv_sec) + (double)(stop.tv_nsec - start.tv_nsec) / 1e9;
  int code = timed_out ? 124 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("wall=%.6f user=%.6f sys=%.6f maxrss_kb=%ld status=%d\n", wall, seconds(ru.ru_utime),
         seconds(ru.ru_stime), ru.ru_maxrss, code);
  return code;
}

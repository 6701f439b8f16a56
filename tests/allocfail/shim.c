/* Preloaded into a program by the allocation-failure tests. From the start of main on
 * it numbers every allocation (malloc, calloc, realloc, the aligned ones) and makes
 * the one numbered ZELKORA_FAIL_AT fail with ENOMEM, as memory exhaustion would.
 * The moment it fails that one, it writes "zelkora_alloc_shim: failed allocation N
 * inside SSL_read" (or "outside SSL_read") to standard error, so that a run that has
 * to be killed later still tells where its failure was.
 * When ZELKORA_ALLOC_REPORT names a file, the program's exit writes there
 * "allocations=N first_read=A last_read=B": N numbered allocations in all, and the
 * numbers of the first and the last one made inside SSL_read (0 when none), where
 * libcurl reads an answer and takes the server's TLS session tickets. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* p);

static int s_counting;
static unsigned long s_count;
static unsigned long s_fail_at;
/* Per thread: an allocation of another thread while one is in SSL_read is not inside
 * it. Initial-exec, so that reaching it never allocates. */
static __thread int s_in_read __attribute__((tls_model("initial-exec")));
static unsigned long s_first_read;
static unsigned long s_last_read;

/* Writes the note on the failed allocation with one write(2), from inside an
 * allocation: no stdio, nothing that allocates. */
static void note_failure(unsigned long number, int in_read) {
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = (char)('0' + number % 10);
    number /= 10;
  } while (number != 0);
  char text[96] = "zelkora_alloc_shim: failed allocation ";
  size_t len = strlen(text);
  while (n > 0) text[len++] = digits[--n];
  const char* where = in_read ? " inside SSL_read\n" : " outside SSL_read\n";
  memcpy(text + len, where, strlen(where));
  len += strlen(where);
  if (write(2, text, len) != (ssize_t)len) {
    /* the test then finds no note and fails the run */
  }
}

/* True when this allocation is the one to fail. */
static int fail_now(void) {
  if (!s_counting) return 0;
  ++s_count;
  if (s_in_read > 0) {
    if (s_first_read == 0) s_first_read = s_count;
    s_last_read = s_count;
  }
  if (s_count != s_fail_at) return 0;
  note_failure(s_count, s_in_read > 0);
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return fail_now() ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return fail_now() ? NULL : __libc_calloc(count, size); }
void* realloc(void* p, size_t size) { return fail_now() ? NULL : __libc_realloc(p, size); }
void free(void* p) { __libc_free(p); }
void* memalign(size_t alignment, size_t size) { return fail_now() ? NULL : __libc_memalign(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}

typedef int (*ssl_read_f)(void* ssl, void* buf, int num);

int SSL_read(void* ssl, void* buf, int num) {
  static ssl_read_f real;
  if (real == NULL) real = (ssl_read_f)dlsym(RTLD_NEXT, "SSL_read");
  ++s_in_read;
  const int rc = real(ssl, buf, num);
  --s_in_read;
  return rc;
}

typedef int (*main_f)(int, char**, char**);
typedef int (*start_main_f)(main_f, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

static main_f s_main;

static int counting_main(int argc, char** argv, char** envp) {
  const char* fail_at = getenv("ZELKORA_FAIL_AT");
  s_fail_at = fail_at != NULL ? strtoul(fail_at, NULL, 10) : 0;
  s_counting = 1;
  return s_main(argc, argv, envp);
}

/* The C library's start calls this with the program's main, which is wrapped so that
 * numbering starts with it. */
int __libc_start_main(main_f main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end) {
  const start_main_f real = (start_main_f)dlsym(RTLD_NEXT, "__libc_start_main");
  s_main = main;
  return real(counting_main, argc, argv, init, fini, rtld_fini, stack_end);
}

__attribute__((destructor)) static void report(void) {
  const char* path = getenv("ZELKORA_ALLOC_REPORT");
  if (path == NULL || !s_counting) return;
  s_counting = 0;
  char text[128];
  const int n =
      snprintf(text, sizeof text, "allocations=%lu first_read=%lu last_read=%lu\n", s_count, s_first_read, s_last_read);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  if (write(fd, text, (size_t)n) != n) {
    /* nothing more can be done at exit */
  }
  close(fd);
}

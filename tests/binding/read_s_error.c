/* A C consumer of the shared library, built without position-independent code, that
   reads the per-thread error text through the exported variable itself: it is the
   very storage that GetErrorStr() shows, in each thread its own. */
#include <Zelkora_SDK.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>

extern __thread char s_error[ZELKORA_ERROR_SIZE];

static void* other_thread(void* arg) {
  (void)arg;
  printf("other thread: %s [%s]\n", (const char*)s_error == GetErrorStr() ? "same storage" : "other storage", s_error);
  return NULL;
}

int main(void) {
  errno = 0;
  const int rc = SetCharset("utf8");
  printf("SetCharset(utf8): %d\n", rc);
  printf("main thread: %s [%s]\n", (const char*)s_error == GetErrorStr() ? "same storage" : "other storage", s_error);
  pthread_t thread;
  if (pthread_create(&thread, NULL, other_thread, NULL) != 0 || pthread_join(thread, NULL) != 0) return 1;
  return 0;
}

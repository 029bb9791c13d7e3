// An audit module for the dynamic loader (LD_AUDIT) that makes the libraries
// named in DMT_HIDE_LIBRARIES (sonames, separated by ':') impossible to find,
// as on a machine without their packages: the tool started under it shows
// what a user without them sees.
#define _GNU_SOURCE
#include <link.h>
#include <stdlib.h>
#include <string.h>

unsigned int la_version(unsigned int version) { return version; }

// Whether `name` (a soname, or a path the loader tries) ends in one of the
// hidden sonames, as a whole file name.
static int hidden(const char* name) {
  const char* list = getenv("DMT_HIDE_LIBRARIES");
  if (!list) return 0;
  const char* base = strrchr(name, '/');
  base = base ? base + 1 : name;
  const size_t n = strlen(base);
  for (const char* p = list; *p;) {
    const char* end = strchr(p, ':');
    const size_t len = end ? (size_t)(end - p) : strlen(p);
    if (len == n && strncmp(p, base, n) == 0) return 1;
    p += len;
    if (*p == ':') ++p;
  }
  return 0;
}

char* la_objsearch(const char* name, uintptr_t* cookie, unsigned int flag) {
  (void)cookie;
  (void)flag;
  return hidden(name) ? NULL : (char*)name;
}

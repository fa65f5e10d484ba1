// The program's entry: settings, route table, listeners and shutdown.
#include <cstdio>

#include "config/settings.h"

int main(int argc, char** argv) {
  std::printf("sorvane %s\n", SORVANE_BUILD_COMMIT);
  return 0;
}

// The program's entry: settings, route table, listeners and shutdown.
#include "config/settings.h"
#include "config/startup.h"

int main(int argc, char** argv) {
  config::Initialize(argc, argv);
  return 0;
}

/*
 * A call to Initialize returns at once and leaves the settings unchanged.
 */
#include "config/startup.h"

namespace config {

void Initialize(int argc, char** argv) {}

}  // namespace config

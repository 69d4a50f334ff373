// Writes the simulated camera's demo card into a folder, for the browser test
// and the serve benchmark: write_demo_card FOLDER.
#include <cstdio>

#include "sim/sim_camera.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 64;
  }
  return zirn::sim::WriteDemoCard(argv[1]) ? 0 : 1;
}

#include <iostream>

// Program entry; the run sequence lives in the library so that tests can drive it.
int kovaMain(int argc, char** argv) {
  if (argc < 2) {
    std::cout << "usage: " << argv[0] << " inputfile (wherever it is located) num_threads cuda_devices\n"
              << "example: " << argv[0] << " OPT.txt 4 0,1\n";
    return 1;
  }
  return 0;
}

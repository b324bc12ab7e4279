// kova: reservoir simulation and optimization.
#include "platform/BlasThreads.hpp"
#include "platform/MpiSession.hpp"

int kovaMain(int argc, char** argv);

int main(int argc, char** argv) {
  platform::useSingleThreadedBlas();
  // MPI (started on first use by the multigrid solvers) ends with the run.
  const platform::MpiSession mpi;
  return kovaMain(argc, argv);
}

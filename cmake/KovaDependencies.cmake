# External libraries (Debian packages installed by scripts/install-deps). Each
# is exposed as an imported target named kova::<name>, used in the EXTERNAL
# lists of the folders that call it.

# SuperLU (libsuperlu-dev): sparse LU of the direct linear-solver road.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KOVA_SUPERLU REQUIRED IMPORTED_TARGET superlu)
if(NOT TARGET kova::superlu)
  add_library(kova::superlu INTERFACE IMPORTED)
  target_link_libraries(kova::superlu INTERFACE PkgConfig::KOVA_SUPERLU)
endif()

# UMFPACK (libsuitesparse-dev): the sparse LU behind the PARDISO entry points.
find_path(KOVA_UMFPACK_INCLUDE_DIR umfpack.h PATH_SUFFIXES suitesparse REQUIRED)
find_library(KOVA_UMFPACK_LIBRARY umfpack REQUIRED)
find_library(KOVA_AMD_LIBRARY amd REQUIRED)
find_library(KOVA_SUITESPARSECONFIG_LIBRARY suitesparseconfig REQUIRED)
if(NOT TARGET kova::umfpack)
  add_library(kova::umfpack INTERFACE IMPORTED)
  target_include_directories(kova::umfpack INTERFACE ${KOVA_UMFPACK_INCLUDE_DIR})
  target_link_libraries(kova::umfpack INTERFACE ${KOVA_UMFPACK_LIBRARY} ${KOVA_AMD_LIBRARY}
                        ${KOVA_SUITESPARSECONFIG_LIBRARY})
endif()

# LAPACK (liblapack-dev / libopenblas-dev): dense reference solutions in tests.
find_package(LAPACK REQUIRED)

# OpenMP: the element loops of the solver vectors.
find_package(OpenMP REQUIRED COMPONENTS CXX)

# MPI (libopenmpi-dev): Debian's hypre is built on MPI only. kova runs as one
# process on MPI_COMM_SELF; main owns the initialisation (platform/MpiSession).
find_package(MPI REQUIRED COMPONENTS C)

# hypre (libhypre-dev): BoomerAMG, the algebraic multigrid behind the AMG1R5
# and SAMG entry points. The headers (also the internal ones the hierarchy
# statistics need) are system headers so their warnings stay out of the build.
find_path(KOVA_HYPRE_INCLUDE_DIR HYPRE.h PATH_SUFFIXES hypre REQUIRED)
find_library(KOVA_HYPRE_LIBRARY HYPRE REQUIRED)
if(NOT TARGET kova::hypre)
  add_library(kova::hypre INTERFACE IMPORTED)
  target_include_directories(kova::hypre SYSTEM INTERFACE ${KOVA_HYPRE_INCLUDE_DIR})
  target_link_libraries(kova::hypre INTERFACE ${KOVA_HYPRE_LIBRARY} MPI::MPI_C)
  # Only the C interface of MPI.
  target_compile_definitions(kova::hypre INTERFACE OMPI_SKIP_MPICXX=1 MPICH_SKIP_MPICXX=1)
endif()

# METIS (libmetis-dev): graph partition of the block Jacobi preconditioner.
find_path(KOVA_METIS_INCLUDE_DIR metis.h REQUIRED)
find_library(KOVA_METIS_LIBRARY metis REQUIRED)
if(NOT TARGET kova::metis)
  add_library(kova::metis INTERFACE IMPORTED)
  target_include_directories(kova::metis INTERFACE ${KOVA_METIS_INCLUDE_DIR})
  target_link_libraries(kova::metis INTERFACE ${KOVA_METIS_LIBRARY})
endif()

# HDF5 (libhdf5-dev, serial, 1.10 used with the 1.8 API): the result and
# restart file.
find_package(HDF5 REQUIRED COMPONENTS C)
if(NOT TARGET kova::hdf5)
  add_library(kova::hdf5 INTERFACE IMPORTED)
  target_include_directories(kova::hdf5 INTERFACE ${HDF5_C_INCLUDE_DIRS} ${HDF5_INCLUDE_DIRS})
  target_compile_definitions(kova::hdf5 INTERFACE ${HDF5_C_DEFINITIONS} H5_USE_18_API)
  target_link_libraries(kova::hdf5 INTERFACE ${HDF5_C_LIBRARIES})
endif()
# zlib (zlib1g-dev, the library behind HDF5's deflate filter): the result
# writer deflates a sample of a record to judge whether compressing it pays.
find_package(ZLIB REQUIRED)
target_link_libraries(kova::hdf5 INTERFACE ZLIB::ZLIB)

# IPOPT (coinor-libipopt-dev, built with MUMPS): the interior-point optimizer of
# the optimization runs. Its headers need HAVE_CSTDDEF, which pkg-config gives.
pkg_check_modules(KOVA_IPOPT REQUIRED IMPORTED_TARGET ipopt)
if(NOT TARGET kova::ipopt)
  add_library(kova::ipopt INTERFACE IMPORTED)
  target_link_libraries(kova::ipopt INTERFACE PkgConfig::KOVA_IPOPT)
endif()

# NLopt (libnlopt-cxx-dev; the C++ interface is header-only over the C
# library): the NLopt optimizers and the SQP layer over its SLSQP.
pkg_check_modules(KOVA_NLOPT REQUIRED IMPORTED_TARGET nlopt)
if(NOT TARGET kova::nlopt)
  add_library(kova::nlopt INTERFACE IMPORTED)
  target_link_libraries(kova::nlopt INTERFACE PkgConfig::KOVA_NLOPT)
endif()

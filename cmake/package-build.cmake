# The settings of a build tree that holds only what the Debian package
# installs (the door, the development host, the MRC bridge, the man pages):
# no tests and no benchmarks, so neither GoogleTest, libvterm nor Google
# Benchmark is looked for. `make package` configures its tree with `cmake -C` and this file.
set(BUILD_TESTING OFF CACHE BOOL "Build the tests")
set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON CACHE BOOL "Never look for GoogleTest")
set(CMAKE_DISABLE_FIND_PACKAGE_benchmark ON CACHE BOOL "Never look for Google Benchmark")

# A compiler cache, when the machine has one: a fresh clone on a machine that has built the
# project before recompiles almost nothing. Paths are made relative to the source tree and the
# working directory is left out of the hash, so clones in other folders share the cache.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(VORNHUB_CCACHE ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_CURRENT_LIST_DIR}/..
      CCACHE_NOHASHDIR=1 ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${VORNHUB_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VORNHUB_CCACHE})
endif()

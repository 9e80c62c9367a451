# The fuzz targets in ctest (label fuzz): the clang build as a fixture, then each target for a
# bounded number of runs from its seeds, so that a run of the suite stays short. Longer runs:
# tests/fuzz/run TARGET SECONDS.
set(LUMENWICK_FUZZ_RUN "${CMAKE_CURRENT_LIST_DIR}/run")
set(LUMENWICK_FUZZ_BUILD "${CMAKE_BINARY_DIR}/fuzz")
set(LUMENWICK_FUZZ_RUNS 20000 CACHE STRING "Runs of each fuzz target in ctest")

add_test(NAME fuzz.build
  COMMAND "${LUMENWICK_FUZZ_RUN}" --build-dir "${LUMENWICK_FUZZ_BUILD}" --build)
# It compiles with four jobs (tests/fuzz/run), so it takes four of ctest's slots.
set_tests_properties(fuzz.build PROPERTIES LABELS fuzz FIXTURES_SETUP fuzz_build PROCESSORS 4
  TIMEOUT 1200)

function(lumenwick_fuzz_target name)
  add_test(NAME fuzz.${name}
    COMMAND "${LUMENWICK_FUZZ_RUN}" --build-dir "${LUMENWICK_FUZZ_BUILD}" --no-build
      --runs "${LUMENWICK_FUZZ_RUNS}" ${name})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz FIXTURES_REQUIRED fuzz_build
    TIMEOUT 600)
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/targets.cmake")

# The fuzz targets, one call each: the source is tests/fuzz/<name>.cpp, the seeds are the files in
# tests/fuzz/corpus/<name>/, and DICT names libFuzzer dictionaries in tests/fuzz/dict/ (joined).
# Both the clang build (CMakeLists.txt here) and the main build's tests (ctest.cmake) read this
# list, so adding a target is its source, its seeds and one line here.
lumenwick_fuzz_target(ipc_message DICT json.dict ipc.dict)
lumenwick_fuzz_target(json_value DICT json.dict)
lumenwick_fuzz_target(records DICT json.dict records.dict)
lumenwick_fuzz_target(recovery_key)
lumenwick_fuzz_target(envelope DICT json.dict envelope.dict)
lumenwick_fuzz_target(ical DICT ical.dict)
lumenwick_fuzz_target(sse_stream DICT sse.dict)
lumenwick_fuzz_target(oauth_request DICT http.dict)
lumenwick_fuzz_target(pulled_apply DICT json.dict records.dict LIBS lumenwick_fuzz_database)

# Cython 3.1 caches the code objects it makes for tracebacks by line number
# alone, so two functions of different included files that raise on the same
# line share one cached code object, and the traceback of the second names
# the first (cython/cython#3725). This rewrites the generated module so that
# the cache key holds the source file as well as the line.
#
# cmake -DSOURCE=rorivo.cpp -P traceback_cache_key.cmake

file(READ "${SOURCE}" text)

set(old_key "c_line ? -c_line : py_line")
set(new_key "c_line ? -c_line : __pyx_traceback_cache_key(filename, py_line)")
string(REGEX MATCHALL "c_line \\? -c_line : py_line" uses "${text}")
list(LENGTH uses count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "traceback_cache_key.cmake: expected 4 uses of the code object cache key, "
                      "found ${count}; check the Cython version")
endif()
string(REPLACE "${old_key}" "${new_key}" text "${text}")

# Lines stay below 2^16 and files below 2^15, so every key is a distinct,
# positive int; the C line keys are negative.
set(helper [=[
/* Traceback code objects are cached per source file and line. */
static int __pyx_traceback_cache_key(const char *filename, int py_line) {
    size_t index;
    for (index = 0; index < sizeof(__pyx_f) / sizeof(__pyx_f[0]); ++index) {
        if (__pyx_f[index] == filename) break;
    }
    return (int) ((index + 1) << 16) + (py_line & 0xFFFF);
}

/* CodeObjectCache */]=])
string(FIND "${text}" "/* CodeObjectCache */" at)
if(at EQUAL -1)
  message(FATAL_ERROR "traceback_cache_key.cmake: no code object cache in ${SOURCE}")
endif()
string(REPLACE "/* CodeObjectCache */" "${helper}" text "${text}")

file(WRITE "${SOURCE}" "${text}")

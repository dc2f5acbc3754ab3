# Records the source revision, whether the tree had uncommitted changes, and
# the UTC build time into OUTPUT. Runs at every build; the file is only
# rewritten when its content changes.
execute_process(COMMAND git rev-parse --short=7 HEAD WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE git_hash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR git_hash STREQUAL "")
  set(git_hash "unknown")
endif()
execute_process(COMMAND git status --porcelain --untracked-files=no WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE git_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(rc EQUAL 0 AND NOT git_status STREQUAL "")
  set(git_dirty true)
else()
  set(git_dirty false)
endif()
string(TIMESTAMP build_time "%Y-%m-%dT%H:%M:%SZ" UTC)
if(build_time STREQUAL "")
  set(build_time "unknown")
endif()
file(WRITE ${OUTPUT}.tmp
  "#include \"build_info.hpp\"\nnamespace tarnwick {\n"
  "const BuildInfo& build_info() {\n"
  "  static const BuildInfo info{\"${VERSION}\", \"${git_hash}\", ${git_dirty}, \"${build_time}\"};\n"
  "  return info;\n}\n}  // namespace tarnwick\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

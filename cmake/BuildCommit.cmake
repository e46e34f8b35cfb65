# Writes build_commit.cpp with the commit the sources were built from, at
# every build, and touches it only when the commit changed: a new commit
# recompiles this one small file and relinks, nothing else. A source tree
# without git (a release tarball) gives QZR_BUILD_COMMIT when set, else
# "unbekannt".
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR commit STREQUAL "")
  set(commit "${FALLBACK}")
endif()
if(commit STREQUAL "")
  set(commit "unbekannt")
endif()
set(content "#include \"build_commit.h\"\n\nconst char kBuildCommit[] = \"${commit}\";\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()

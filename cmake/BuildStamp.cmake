# Version, commit and build time, fixed when the build is configured. An unstamped
# build is version "dev"; TESS_VERSION (cache or environment) names a release.
set(stamp_version "${TESS_VERSION}")
if(stamp_version STREQUAL "")
  set(stamp_version "dev")
endif()
execute_process(COMMAND git rev-parse --short=7 HEAD
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE stamp_commit OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE git_failed)
if(git_failed OR stamp_commit STREQUAL "")
  set(stamp_commit "none")
endif()
string(TIMESTAMP stamp_time "%Y-%m-%dT%H:%M:%SZ" UTC)
set(TESS_STAMP_SOURCE ${PROJECT_BINARY_DIR}/build_stamp.cpp)
file(CONFIGURE OUTPUT ${TESS_STAMP_SOURCE} CONTENT
"// Generated when the build is configured.
namespace tess::stamp {
extern const char* const version = \"${stamp_version}\";
extern const char* const commit = \"${stamp_commit}\";
extern const char* const buildTime = \"${stamp_time}\";
}
")

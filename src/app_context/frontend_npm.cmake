# cmake -DACTION=build|test -DFRONTEND_DIR=... [-DDIST_DIR=... -DSTAMP=...] -P frontend_npm.cmake
#
# Runs the front end's npm scripts, installing its packages from the lock file first when they are
# missing or older than the lock file (as scripts/setup.sh does).
find_program(NPM npm REQUIRED)

set(installed "${FRONTEND_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${FRONTEND_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "npm ci failed in ${FRONTEND_DIR}")
  endif()
endif()

if(ACTION STREQUAL "build")
  execute_process(COMMAND "${NPM}" run build -- --outDir "${DIST_DIR}" --emptyOutDir
    WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "The front-end build failed")
  endif()
  file(TOUCH "${STAMP}")
elseif(ACTION STREQUAL "test")
  execute_process(COMMAND "${NPM}" test WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "The front-end tests failed")
  endif()
else()
  message(FATAL_ERROR "ACTION must be build or test")
endif()

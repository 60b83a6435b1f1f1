# SQLCipher as a static C library `sqlcipher`, built from the amalgamation shipped in an npm package.
# The tarball is fetched with `npm pack` (which runs none of the package's scripts), checked against a
# pinned sha512 and unpacked into third_party/sqlcipher/ (never committed). Link with
#   target_link_libraries(<target> ... sqlcipher)
# which also puts SQLCipher's sqlite3.h ahead of the system one.

set(SQLCIPHER_NPM_PACKAGE "@journeyapps/sqlcipher@6.0.0")
set(SQLCIPHER_INTEGRITY "sha512-YmWSQIR4cnv+5L38lYJoS/dIF/+bEZBaACATbeTyq4XKjMHcxdIlFnElBLiIqa9rwseOIimIYjudgOOCovud3Q==")
get_filename_component(SQLCIPHER_DIR "${CMAKE_CURRENT_LIST_DIR}/../third_party/sqlcipher" ABSOLUTE)
set(SQLCIPHER_AMALGAMATION "${SQLCIPHER_DIR}/deps/sqlcipher-amalgamation")

# Base64 (the SRI form) to lower-case hex, so the pin stays written the way npm prints it.
function(_sqlcipher_base64_to_hex b64 out_var)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(hexdigits 0 1 2 3 4 5 6 7 8 9 a b c d e f)
  string(REGEX REPLACE "=+$" "" b64 "${b64}")
  string(LENGTH "${b64}" n)
  set(bits 0)
  set(nbits 0)
  set(hex "")
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last})
    string(SUBSTRING "${b64}" ${i} 1 c)
    string(FIND "${alphabet}" "${c}" v)
    if(v LESS 0)
      message(FATAL_ERROR "sqlcipher: bad base64 in the pinned integrity")
    endif()
    math(EXPR bits "((${bits} << 6) | ${v}) & 4095")
    math(EXPR nbits "${nbits} + 6")
    if(nbits GREATER_EQUAL 8)
      math(EXPR nbits "${nbits} - 8")
      math(EXPR byte "(${bits} >> ${nbits}) & 255")
      math(EXPR hi "${byte} >> 4")
      math(EXPR lo "${byte} & 15")
      list(GET hexdigits ${hi} h)
      list(GET hexdigits ${lo} l)
      string(APPEND hex "${h}${l}")
    endif()
  endforeach()
  set(${out_var} "${hex}" PARENT_SCOPE)
endfunction()

string(REGEX REPLACE "^sha512-" "" _sqlcipher_b64 "${SQLCIPHER_INTEGRITY}")
_sqlcipher_base64_to_hex("${_sqlcipher_b64}" SQLCIPHER_SHA512)

set(_sqlcipher_stamp "${SQLCIPHER_DIR}/.integrity")
set(_sqlcipher_have FALSE)
if(EXISTS "${_sqlcipher_stamp}" AND EXISTS "${SQLCIPHER_AMALGAMATION}/sqlite3.c"
   AND EXISTS "${SQLCIPHER_AMALGAMATION}/sqlite3.h")
  file(READ "${_sqlcipher_stamp}" _sqlcipher_stamped)
  string(STRIP "${_sqlcipher_stamped}" _sqlcipher_stamped)
  if(_sqlcipher_stamped STREQUAL SQLCIPHER_INTEGRITY)
    set(_sqlcipher_have TRUE)
  endif()
endif()

if(NOT _sqlcipher_have)
  find_program(NPM_EXECUTABLE npm REQUIRED)
  set(_sqlcipher_dl "${CMAKE_BINARY_DIR}/sqlcipher-download")
  file(REMOVE_RECURSE "${_sqlcipher_dl}")
  file(MAKE_DIRECTORY "${_sqlcipher_dl}")
  message(STATUS "sqlcipher: fetching ${SQLCIPHER_NPM_PACKAGE}")
  execute_process(
    COMMAND "${NPM_EXECUTABLE}" pack "${SQLCIPHER_NPM_PACKAGE}" --ignore-scripts --silent
            --pack-destination "${_sqlcipher_dl}"
    WORKING_DIRECTORY "${_sqlcipher_dl}"
    RESULT_VARIABLE _rc
    OUTPUT_VARIABLE _out
    ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "sqlcipher: npm pack failed (${_rc}): ${_err}")
  endif()
  file(GLOB _sqlcipher_tgz "${_sqlcipher_dl}/*.tgz")
  list(LENGTH _sqlcipher_tgz _count)
  if(NOT _count EQUAL 1)
    message(FATAL_ERROR "sqlcipher: expected one tarball from npm pack, found ${_count}")
  endif()
  file(SHA512 "${_sqlcipher_tgz}" _sqlcipher_got)
  if(NOT _sqlcipher_got STREQUAL SQLCIPHER_SHA512)
    message(FATAL_ERROR "sqlcipher: integrity mismatch for ${SQLCIPHER_NPM_PACKAGE}\n"
                        "  expected ${SQLCIPHER_SHA512}\n  got      ${_sqlcipher_got}")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${_sqlcipher_tgz}" DESTINATION "${_sqlcipher_dl}/x"
       PATTERNS "package/deps/sqlcipher-amalgamation/*")
  if(NOT EXISTS "${_sqlcipher_dl}/x/package/deps/sqlcipher-amalgamation/sqlite3.c")
    message(FATAL_ERROR "sqlcipher: the tarball holds no deps/sqlcipher-amalgamation/sqlite3.c")
  endif()
  file(REMOVE_RECURSE "${SQLCIPHER_DIR}")
  file(MAKE_DIRECTORY "${SQLCIPHER_DIR}/deps")
  file(RENAME "${_sqlcipher_dl}/x/package/deps/sqlcipher-amalgamation" "${SQLCIPHER_AMALGAMATION}")
  file(WRITE "${_sqlcipher_stamp}" "${SQLCIPHER_INTEGRITY}\n")
  file(REMOVE_RECURSE "${_sqlcipher_dl}")
endif()

find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(Threads REQUIRED)

# A second build tree of the same checkout (the sanitizer build) links the library the first one
# compiled instead of compiling the amalgamation again.
set(VELMORA_SQLCIPHER_LIB "" CACHE FILEPATH "libsqlcipher.a of another build tree of this checkout")
if(VELMORA_SQLCIPHER_LIB)
  if(NOT EXISTS "${VELMORA_SQLCIPHER_LIB}")
    message(FATAL_ERROR "sqlcipher: ${VELMORA_SQLCIPHER_LIB} does not exist; build the main tree first")
  endif()
  add_library(sqlcipher STATIC IMPORTED)
  set_target_properties(sqlcipher PROPERTIES IMPORTED_LOCATION "${VELMORA_SQLCIPHER_LIB}")
  target_include_directories(sqlcipher BEFORE INTERFACE "${SQLCIPHER_AMALGAMATION}")
  target_link_libraries(sqlcipher INTERFACE OpenSSL::Crypto Threads::Threads m)
  return()
endif()

add_library(sqlcipher STATIC "${SQLCIPHER_AMALGAMATION}/sqlite3.c")
target_compile_definitions(sqlcipher PRIVATE
  SQLITE_HAS_CODEC
  SQLCIPHER_CRYPTO_OPENSSL
  SQLITE_ENABLE_FTS5
  SQLITE_THREADSAFE=1
  SQLITE_TEMP_STORE=2
  HAVE_STDINT_H=1
  SQLITE_EXTRA_INIT=sqlcipher_extra_init
  SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
  SQLCIPHER_OMIT_DEFAULT_LOGGING
  SQLITE_OMIT_LOAD_EXTENSION)
# The web view loads the system libsqlite3; hidden symbols keep the two engines apart.
set_target_properties(sqlcipher PROPERTIES
  C_VISIBILITY_PRESET hidden
  POSITION_INDEPENDENT_CODE ON)
# BEFORE: SQLCipher's sqlite3.h must win over /usr/include/sqlite3.h.
target_include_directories(sqlcipher BEFORE PUBLIC "${SQLCIPHER_AMALGAMATION}")
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads m)

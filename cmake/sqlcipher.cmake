# SQLCipher 4 from the amalgamation pinned in third_party/sqlcipher (npm ci installs it). Debian's
# own SQLCipher is too old for version-4 settings. Symbols stay hidden: WebKit loads the system's
# libsqlite3 into the same process, and our copy must neither export nor interpose sqlite3_*.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
set(SQLCIPHER_DIR ${CMAKE_CURRENT_LIST_DIR}/../third_party/sqlcipher/node_modules/@commapp/sqlcipher-amalgamation/src)
if(NOT EXISTS ${SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher amalgamation missing: run scripts/setup.sh (npm ci in third_party/sqlcipher)")
endif()
add_library(sqlcipher STATIC ${SQLCIPHER_DIR}/sqlite3.c)
target_include_directories(sqlcipher SYSTEM PUBLIC ${SQLCIPHER_DIR})
# Without SQLITE_HAS_CODEC in every user of the header, PRAGMA key is silently ignored.
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0 SQLITE_DEFAULT_FILE_PERMISSIONS=0600
          SQLITE_THREADSAFE=1)
set_target_properties(sqlcipher PROPERTIES C_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
# Third-party code; the sanitizer build still instruments it through the global options.
target_compile_options(sqlcipher PRIVATE -w -O2)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS})

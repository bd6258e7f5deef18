# Run by CPack while it packs (CPACK_INSTALL_SCRIPTS): installs the maker's apt repository as the
# package's maintainer scripts add it, the keyring and the source they copy. Here rather than at
# configure time, so that `cpack -D CPACK_VORNHUB_APT_REPOSITORY=… -D CPACK_VORNHUB_APT_KEYRING=…`
# packs one package for another repository without configuring the build again.
if("$ENV{DESTDIR}" STREQUAL "")
  message(FATAL_ERROR "PackageAptSource.cmake installs into CPack's staging folder only")
endif()
set(repository "${CPACK_VORNHUB_APT_REPOSITORY}")
set(keyring "${CPACK_VORNHUB_APT_KEYRING}")
# The address becomes a line of the source: a space or a line break would add fields to it.
if(NOT repository MATCHES "^https?://[^ \t\r\n]+$")
  message(FATAL_ERROR "CPACK_VORNHUB_APT_REPOSITORY is not an http(s) address: '${repository}'")
endif()
if(NOT repository MATCHES "/$")
  string(APPEND repository "/")
endif()
if(NOT EXISTS "${keyring}")
  message(FATAL_ERROR "CPACK_VORNHUB_APT_KEYRING: no such file '${keyring}'")
endif()

set(prefix "${CPACK_PACKAGING_INSTALL_PREFIX}")
set(root "$ENV{DESTDIR}${prefix}")
set(installed_keyring "${prefix}/share/keyrings/vornhub-archive-keyring.gpg")
file(MAKE_DIRECTORY "${root}/share/keyrings" "${root}/share/vornhub")

# apt reads a keyring named *.gpg as binary OpenPGP; an exported (armoured) key is turned into one.
file(READ "${keyring}" head LIMIT 36)
if(head MATCHES "^-----BEGIN PGP PUBLIC KEY BLOCK-----")
  string(RANDOM LENGTH 12 tag)
  set(home "$ENV{DESTDIR}/../gnupg-${tag}")
  file(MAKE_DIRECTORY "${home}")
  execute_process(
    COMMAND gpg --batch --no-options --homedir "${home}" --yes --dearmor
            --output "${root}/share/keyrings/vornhub-archive-keyring.gpg" "${keyring}"
    RESULT_VARIABLE failed ERROR_VARIABLE error)
  file(REMOVE_RECURSE "${home}")
  if(failed)
    message(FATAL_ERROR "gpg --dearmor ${keyring}: ${error}")
  endif()
else()
  file(COPY_FILE "${keyring}" "${root}/share/keyrings/vornhub-archive-keyring.gpg")
endif()

file(WRITE "${root}/share/vornhub/vornhub.sources"
"# VORN Hub from its maker's apt repository, added by the vornhub package (debconf question
# vornhub/add-apt-source; dpkg-reconfigure vornhub) and removed with it.
Types: deb
URIs: ${repository}
Suites: stable
Components: main
Signed-By: ${installed_keyring}
")
file(CHMOD "${root}/share/keyrings/vornhub-archive-keyring.gpg" "${root}/share/vornhub/vornhub.sources"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "Installing: ${installed_keyring} and ${prefix}/share/vornhub/vornhub.sources (${repository})")

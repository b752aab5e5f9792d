# VELMORA_SYSTEMD_UNITDIR: where the systemd units go, relative to the prefix
# or absolute.  Included by docs/man (the pages name the units' place) and
# packaging (which installs them).
#
# systemd's pkg-config file tells where this distribution keeps units; asking
# it with the prefix replaced by a marker gives the part below the prefix.
# The Debian package sets the distribution's own directory instead.
if(NOT DEFINED CACHE{VELMORA_SYSTEMD_UNITDIR})
  set(default_unit_dir lib/systemd/system)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    execute_process(
      COMMAND ${PKG_CONFIG_EXECUTABLE} --define-variable=prefix=/@prefix@
              --define-variable=root_prefix=/@prefix@ --define-variable=rootprefix=/@prefix@
              --variable=systemdsystemunitdir systemd
      OUTPUT_VARIABLE pkg_unit_dir
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE pkg_status
      ERROR_QUIET)
    if(pkg_status EQUAL 0 AND pkg_unit_dir MATCHES "^/@prefix@/(.+)$")
      set(default_unit_dir ${CMAKE_MATCH_1})
    endif()
  endif()
  set(VELMORA_SYSTEMD_UNITDIR ${default_unit_dir}
      CACHE STRING "Where the systemd units go: relative to the prefix, or absolute")
endif()

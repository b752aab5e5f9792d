# Where an install puts what the pages, the rules, the units and the example
# name by absolute path, so that each of them names the files of the install
# that wrote it: the package's /etc and /usr/share, or a source install's
# /usr/local/etc and /usr/local/share.  Used at configure time (the pages in
# the build tree, with the configured prefix) and at install time, by
# install_configured.cmake (with the prefix of that install, which
# cmake --install --prefix may change).

# velmora_install_paths(PREFIX BINDIR SYSCONFDIR DATADIR UNITDIR DOCDIR): sets
# VELMORA_BINDIR, VELMORA_SYSCONFDIR, VELMORA_PKGDATADIR, VELMORA_UNITDIR and
# VELMORA_DOCDIR, absolute, from the GNUInstallDirs values (relative to the
# prefix, or absolute) of an install at PREFIX.
function(velmora_install_paths prefix bindir sysconfdir datadir unitdir docdir)
  foreach(pair "VELMORA_BINDIR;${bindir}" "VELMORA_PKGDATADIR;${datadir}/velmora"
               "VELMORA_UNITDIR;${unitdir}" "VELMORA_DOCDIR;${docdir}")
    list(GET pair 0 name)
    list(GET pair 1 dir)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${prefix}/${dir}")
    endif()
    set(${name} "${dir}" PARENT_SCOPE)
  endforeach()
  # The configuration directory follows the GNU rule: a /usr prefix keeps its
  # configuration in /etc, any other prefix in its own etc.
  if(IS_ABSOLUTE "${sysconfdir}")
    set(VELMORA_SYSCONFDIR "${sysconfdir}" PARENT_SCOPE)
  elseif(prefix STREQUAL "/usr" OR prefix STREQUAL "/")
    set(VELMORA_SYSCONFDIR "/${sysconfdir}" PARENT_SCOPE)
  else()
    set(VELMORA_SYSCONFDIR "${prefix}/${sysconfdir}" PARENT_SCOPE)
  endif()
endfunction()

# velmora_fill(INPUT OUTPUT): writes INPUT with each @VELMORA_...@ path above
# replaced by its value.  Only these five are replaced: the texts hold other
# @ signs (quillane@desk.service), which configure_file could take for
# variables.
function(velmora_fill input output)
  file(READ "${input}" text)
  foreach(name VELMORA_BINDIR VELMORA_SYSCONFDIR VELMORA_PKGDATADIR VELMORA_UNITDIR
               VELMORA_DOCDIR)
    string(REPLACE "@${name}@" "${${name}}" text "${text}")
  endforeach()
  file(WRITE "${output}.tmp" "${text}")
  file(RENAME "${output}.tmp" "${output}")
endfunction()

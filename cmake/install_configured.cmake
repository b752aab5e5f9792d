# Runs at install time, from the install rules in packaging/.  The units, the
# pages, the udev rules and the example configuration name the installed
# programs and the directories of the configuration, the examples and the
# units by absolute path, so they are filled in with the prefix of this
# install (cmake --install --prefix, or the Debian package's /usr) rather
# than the prefix the build was configured with.
#
# Set by the caller: velmora_configured (a list of source;destination pairs,
# each destination relative to the prefix or absolute), velmora_bindir,
# velmora_sysconfdir, velmora_datadir, velmora_unitdir, velmora_docdir, velmora_staging (a
# directory in the build tree).

include("${CMAKE_CURRENT_LIST_DIR}/install_paths.cmake")
velmora_install_paths("${CMAKE_INSTALL_PREFIX}" "${velmora_bindir}" "${velmora_sysconfdir}"
                      "${velmora_datadir}" "${velmora_unitdir}" "${velmora_docdir}")

# Installs may run side by side (tests, package builds), so each prefix and
# DESTDIR gets a staging directory of its own.
string(MD5 install_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(velmora_staging "${velmora_staging}/${install_key}")
file(MAKE_DIRECTORY "${velmora_staging}")

while(velmora_configured)
  list(POP_FRONT velmora_configured source destination)
  get_filename_component(file_name "${source}" NAME)
  string(REGEX REPLACE "\\.in$" "" file_name "${file_name}")
  velmora_fill("${source}" "${velmora_staging}/${file_name}")
  if(IS_ABSOLUTE "${destination}")
    set(target_dir "${destination}")
  else()
    set(target_dir "${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  # file(INSTALL) adds DESTDIR and records the file in the install manifest.
  file(INSTALL DESTINATION "${target_dir}" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${velmora_staging}/${file_name}")
endwhile()

# Runs at install time, from the install rules in packaging/.  The units and
# the example configuration name the installed programs and the configuration
# directory by absolute path, so they are filled in with the prefix of this
# install (cmake --install --prefix, or the package's prefix under cpack)
# rather than the prefix the build was configured with.
#
# Set by the caller: velmora_configured (a list of source;destination pairs,
# each destination relative to the prefix or absolute), velmora_bindir,
# velmora_sysconfdir, velmora_staging (a directory in the build tree).

function(velmora_absolute out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

velmora_absolute(VELMORA_BINDIR "${velmora_bindir}")
# The configuration directory follows the GNU rule: a /usr prefix keeps its
# configuration in /etc, any other prefix in its own etc.
if(IS_ABSOLUTE "${velmora_sysconfdir}")
  set(VELMORA_SYSCONFDIR "${velmora_sysconfdir}")
elseif(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/")
  set(VELMORA_SYSCONFDIR "/${velmora_sysconfdir}")
else()
  set(VELMORA_SYSCONFDIR "${CMAKE_INSTALL_PREFIX}/${velmora_sysconfdir}")
endif()

# Installs may run side by side (tests, cpack), so each prefix and DESTDIR
# gets a staging directory of its own.
string(MD5 install_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(velmora_staging "${velmora_staging}/${install_key}")

while(velmora_configured)
  list(POP_FRONT velmora_configured source destination)
  get_filename_component(file_name "${source}" NAME)
  string(REGEX REPLACE "\\.in$" "" file_name "${file_name}")
  configure_file("${source}" "${velmora_staging}/${file_name}" @ONLY)
  velmora_absolute(target_dir "${destination}")
  # file(INSTALL) adds DESTDIR and records the file in the install manifest.
  file(INSTALL DESTINATION "${target_dir}" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${velmora_staging}/${file_name}")
endwhile()

# cmake -DSCDOC=... -DINPUT=page.scd -DTEMPLATE=page.in -DOUTPUT=page
#       -DPREFIX=... -DBINDIR=... -DSYSCONFDIR=... -DDATADIR=... -DUNITDIR=... -DDOCDIR=...
#       -P run_scdoc.cmake
# scdoc reads standard input and writes standard output; this keeps shell
# redirection out of the build rules.  TEMPLATE keeps the paths as
# @VELMORA_...@ for the install to fill in; OUTPUT has those of PREFIX.  The
# date in the page comes from SOURCE_DATE_EPOCH when it is set, so package
# builds can be reproducible.
execute_process(
  COMMAND ${SCDOC}
  INPUT_FILE ${INPUT}
  OUTPUT_FILE ${TEMPLATE}.tmp
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${TEMPLATE}.tmp)
  message(FATAL_ERROR "scdoc failed on ${INPUT}:\n${errors}")
endif()
file(RENAME ${TEMPLATE}.tmp ${TEMPLATE})
include(${CMAKE_CURRENT_LIST_DIR}/install_paths.cmake)
velmora_install_paths("${PREFIX}" "${BINDIR}" "${SYSCONFDIR}" "${DATADIR}" "${UNITDIR}" "${DOCDIR}")
velmora_fill(${TEMPLATE} ${OUTPUT})

# cmake -DSCDOC=... -DINPUT=page.scd -DOUTPUT=page -P run_scdoc.cmake
# scdoc reads standard input and writes standard output; this keeps shell
# redirection out of the build rules.  The date in the page comes from
# SOURCE_DATE_EPOCH when it is set, so package builds can be reproducible.
execute_process(
  COMMAND ${SCDOC}
  INPUT_FILE ${INPUT}
  OUTPUT_FILE ${OUTPUT}.tmp
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "scdoc failed on ${INPUT}:\n${errors}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})

# cmake -DINPUT=<file> -DOUTPUT=<file.gz> -P gzip_file.cmake
# Compresses as Debian wants manual pages and changelogs: best compression, and no name or time
# in the header, so that the same input always gives the same bytes.
execute_process(COMMAND gzip -9 --no-name --stdout ${INPUT}
                OUTPUT_FILE ${OUTPUT}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "Cannot compress ${INPUT}: gzip ended with ${result}")
endif()

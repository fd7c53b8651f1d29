# Writes the symbols of a linked COFF file as nm prints them, for
# ez80run --symbols: cmake -DNM=nm -DIN=file.coff -DOUT=file.sym -P symbols.cmake
execute_process(COMMAND ${NM} ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} ${IN} failed")
endif()

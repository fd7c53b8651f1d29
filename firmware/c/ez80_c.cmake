# C firmware for ez80run, built with SDCC's eZ80 port and the runtime in
# this directory (crt0.s, runtime.c, ez80.h).
#
#   include(path/to/firmware/c/ez80_c.cmake)   # sets EZ80_SDCC_FOUND
#   if(EZ80_SDCC_FOUND)
#     ez80_c_firmware(blink SOURCES blink.c [more.c ...] [FLASH_END 0xD800])
#   endif()
#
# builds blink.ihx (Intel HEX, which ez80run runs) in the current binary
# directory, as target firmware_c_blink, part of `all`. The link fails when
# code and constants reach FLASH_END (default E000, where the SRAM starts)
# or the data leaves less than 1 KB for the stack.

set(EZ80_C_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(EZ80_C_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/../../include ABSOLUTE)

find_program(EZ80_SDCC sdcc)
find_program(EZ80_SDAS sdasz80)
if(EZ80_SDCC AND EZ80_SDAS)
  set(EZ80_SDCC_FOUND TRUE)
else()
  set(EZ80_SDCC_FOUND FALSE)
endif()

# Where crt0.s puts things; see its memory map.
set(EZ80_C_CODE_LOC 0x0200)
set(EZ80_C_DATA_LOC 0xE100)
set(EZ80_C_CFLAGS -mez80_z80 -I${EZ80_C_DIR} -I${EZ80_C_INCLUDE})
set(EZ80_C_HEADERS ${EZ80_C_DIR}/ez80.h ${EZ80_C_INCLUDE}/perif.h)

# The runtime's objects, once per build tree.
function(ez80_c_runtime)
  if(TARGET ez80_c_runtime)
    return()
  endif()
  set(out ${CMAKE_BINARY_DIR}/firmware/c/runtime)
  file(MAKE_DIRECTORY ${out})
  add_custom_command(
    OUTPUT ${out}/crt0.rel
    COMMAND ${EZ80_SDAS} -plosgffw ${out}/crt0.rel ${EZ80_C_DIR}/crt0.s
    DEPENDS ${EZ80_C_DIR}/crt0.s
    COMMENT "Assembling the C runtime's start-up code"
    VERBATIM)
  add_custom_command(
    OUTPUT ${out}/runtime.rel
    COMMAND ${EZ80_SDCC} ${EZ80_C_CFLAGS} -c ${EZ80_C_DIR}/runtime.c -o ${out}/runtime.rel
    DEPENDS ${EZ80_C_DIR}/runtime.c ${EZ80_C_HEADERS}
    COMMENT "Compiling the C runtime"
    VERBATIM)
  add_custom_target(ez80_c_runtime DEPENDS ${out}/crt0.rel ${out}/runtime.rel)
  set_property(GLOBAL PROPERTY EZ80_C_RUNTIME_RELS ${out}/crt0.rel ${out}/runtime.rel)
endfunction()

function(ez80_c_firmware name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FLASH_END" "SOURCES")
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "ez80_c_firmware(${name}): no SOURCES")
  endif()
  if(NOT arg_FLASH_END)
    set(arg_FLASH_END 0xE000)
  endif()
  ez80_c_runtime()
  get_property(runtime GLOBAL PROPERTY EZ80_C_RUNTIME_RELS)

  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.obj)
  file(MAKE_DIRECTORY ${objdir})
  set(rels)
  foreach(src ${arg_SOURCES})
    get_filename_component(src ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME_WE)
    add_custom_command(
      OUTPUT ${objdir}/${base}.rel
      COMMAND ${EZ80_SDCC} ${EZ80_C_CFLAGS} -c ${src} -o ${objdir}/${base}.rel
      DEPENDS ${src} ${EZ80_C_HEADERS}
      COMMENT "Compiling ${base}.c for the eZ80"
      VERBATIM)
    list(APPEND rels ${objdir}/${base}.rel)
  endforeach()

  # crt0 first: it sets the order of the areas.
  set(ihx ${CMAKE_CURRENT_BINARY_DIR}/${name}.ihx)
  add_custom_command(
    OUTPUT ${ihx}
    COMMAND ${EZ80_SDCC} -mez80_z80 --no-std-crt0 --code-loc ${EZ80_C_CODE_LOC}
            --data-loc ${EZ80_C_DATA_LOC} -o ${objdir}/${name}.ihx ${runtime} ${rels}
    COMMAND ${CMAKE_COMMAND} -DMAP=${objdir}/${name}.map -DFLASH_END=${arg_FLASH_END}
            -P ${EZ80_C_DIR}/check_layout.cmake
    COMMAND ${CMAKE_COMMAND} -E copy ${objdir}/${name}.ihx ${ihx}
    DEPENDS ${runtime} ${rels} ${EZ80_C_DIR}/check_layout.cmake
    COMMENT "Linking ${name}.ihx"
    VERBATIM)
  add_custom_target(firmware_c_${name} ALL DEPENDS ${ihx})
  add_dependencies(firmware_c_${name} ez80_c_runtime)
endfunction()

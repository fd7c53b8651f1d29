# C firmware for ez80run, built with SDCC's eZ80 port and the runtime in
# this directory (crt0.s, runtime.c, ez80.h).
#
#   include(path/to/firmware/c/ez80_c.cmake)   # sets EZ80_SDCC_FOUND
#   if(EZ80_SDCC_FOUND)
#     ez80_c_firmware(blink SOURCES blink.c [more.c ...]
#                     [COMPILE_OPTIONS option ...]
#                     [DEFINES NAME[=VALUE] ...]
#                     [INCLUDE_DIRECTORIES dir ...]
#                     [DEPENDS file ...]
#                     [FLASH_END 0xD800])
#   endif()
#
# builds blink.ihx (Intel HEX, which ez80run runs) in the current binary
# directory, as target firmware_c_blink, part of `all`.
#   COMPILE_OPTIONS  sdcc options for the program's sources and for the
#                    runtime, so that both are compiled alike (calling
#                    convention, code generation); the runtime is built
#                    once for each distinct list
#   DEFINES          -D for the program's sources
#   INCLUDE_DIRECTORIES  -I for the program's sources, before the
#                    runtime's own (relative ones from the current source
#                    directory, as SOURCES and DEPENDS)
#   DEPENDS          files whose change compiles the sources again, besides
#                    the headers they include, which are followed anyway
#   FLASH_END        the link fails when code and constants reach it
#                    (default E000, where the SRAM starts); it also fails
#                    when the data leave less than 1 KB for the stack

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
# What every source is compiled with, after the program's own options.
set(EZ80_C_CFLAGS -mez80_z80 -I${EZ80_C_DIR} -I${EZ80_C_INCLUDE})

# Compiles `src` into `rel` with `flags`; the headers it includes, listed by
# the preprocessor, compile it again when they change.
function(ez80_c_compile src rel comment)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "FLAGS;DEPENDS")
  add_custom_command(
    OUTPUT ${rel}
    COMMAND ${EZ80_SDCC} ${arg_FLAGS} -c ${src} -o ${rel} -Wp,-MMD,${rel}.d,-MT,${rel}
    DEPENDS ${src} ${arg_DEPENDS}
    DEPFILE ${rel}.d
    COMMENT "${comment}"
    VERBATIM)
endfunction()

# The runtime's objects (crt0's first) and their target, for the compile
# options that follow: built once per build tree and list of options.
function(ez80_c_runtime rels_out target_out)
  if(ARGN)
    string(MD5 key "${ARGN}")
    string(SUBSTRING ${key} 0 8 key)
    set(name ez80_c_runtime_${key})
    set(dir ${CMAKE_BINARY_DIR}/firmware/c/runtime-${key})
  else()
    set(name ez80_c_runtime)
    set(dir ${CMAKE_BINARY_DIR}/firmware/c/runtime)
  endif()
  set(rels ${dir}/crt0.rel ${dir}/runtime.rel)
  set(${rels_out} ${rels} PARENT_SCOPE)
  set(${target_out} ${name} PARENT_SCOPE)
  if(TARGET ${name})
    return()
  endif()
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(
    OUTPUT ${dir}/crt0.rel
    COMMAND ${EZ80_SDAS} -plosgffw ${dir}/crt0.rel ${EZ80_C_DIR}/crt0.s
    DEPENDS ${EZ80_C_DIR}/crt0.s
    COMMENT "Assembling the C runtime's start-up code"
    VERBATIM)
  set(comment "Compiling the C runtime")
  if(ARGN)
    string(REPLACE ";" " " shown "${ARGN}")
    set(comment "${comment} (${shown})")
  endif()
  ez80_c_compile(${EZ80_C_DIR}/runtime.c ${dir}/runtime.rel "${comment}" FLAGS ${ARGN} ${EZ80_C_CFLAGS})
  add_custom_target(${name} DEPENDS ${rels})
endfunction()

function(ez80_c_firmware name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FLASH_END"
                        "SOURCES;COMPILE_OPTIONS;DEFINES;INCLUDE_DIRECTORIES;DEPENDS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ez80_c_firmware(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "ez80_c_firmware(${name}): no SOURCES")
  endif()
  if(NOT arg_FLASH_END)
    set(arg_FLASH_END 0xE000)
  endif()
  ez80_c_runtime(runtime runtime_target ${arg_COMPILE_OPTIONS})

  set(flags ${arg_COMPILE_OPTIONS})
  foreach(def ${arg_DEFINES})
    list(APPEND flags -D${def})
  endforeach()
  foreach(dir ${arg_INCLUDE_DIRECTORIES})
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND flags -I${dir})
  endforeach()
  list(APPEND flags ${EZ80_C_CFLAGS})
  set(depends)
  foreach(file ${arg_DEPENDS})
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND depends ${file})
  endforeach()

  set(objdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.obj)
  file(MAKE_DIRECTORY ${objdir})
  set(rels)
  foreach(src ${arg_SOURCES})
    get_filename_component(src ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME_WE)
    ez80_c_compile(${src} ${objdir}/${base}.rel "Compiling ${base}.c for the eZ80 (${name})"
                   FLAGS ${flags} DEPENDS ${depends})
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
  add_dependencies(firmware_c_${name} ${runtime_target})
endfunction()

# Writes a C++ source holding the bytes of IN as ez80run_monitor.
# Usage: cmake -DIN=monitor.bin -DOUT=monitor_image.cpp -P embed.cmake
if(IN)
  file(READ "${IN}" hex HEX)
else()
  set(hex "")
endif()
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}"
  "// Generated from ${IN} at build time.\n"
  "extern const unsigned char ez80run_monitor[] = {\n${bytes}0};\n"
  "extern const unsigned ez80run_monitor_size = ${size};\n")

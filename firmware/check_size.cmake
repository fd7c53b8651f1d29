# cmake -DIMAGE=file -DMAX_SIZE=bytes -P check_size.cmake
# Fails when a firmware image has outgrown its flash block.
file(SIZE ${IMAGE} size)
if(size GREATER MAX_SIZE)
  file(REMOVE ${IMAGE})
  message(FATAL_ERROR "${IMAGE} is ${size} bytes; it must fit in ${MAX_SIZE}")
endif()
